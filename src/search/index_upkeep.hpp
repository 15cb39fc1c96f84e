// Keeping the index in step with the node tree: a node's name row after an insert or rename,
// the rows of a deleted subtree, and the scopes of a moved subtree's notebook-scoped rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "notebook/db.hpp"
#include "notebook/sqlite.hpp"
#include "search/index_row.hpp"

// None of these fails its caller: the command that changed the tree has succeeded whatever the
// index does. Each takes the connection lock itself, once per step, so none may be called
// while the caller holds it. What happened is recorded on "quillstow.search_mutation" (or
// "quillstow.search_mutation_failed"); a read-only notebook gets no writes, only the failure.
namespace quillstow::search_index {

// Makes the node's "node" row match `name` (no row for a blank name), scoped to its notebook.
void index_node(const NotebookConnection& conn, std::string_view node_id, std::string_view name);

// The node and everything below it, taken before the store deletes them; two empty lists when
// the walk cannot run (nothing is reported then).
search::SubtreeIds collect_subtree(const NotebookConnection& conn, std::string_view node_id);

// After the delete: drops the "node" rows of every deleted node and every row scoped to one of
// the deleted pages. Does nothing at all for two empty lists.
void remove_subtree(const NotebookConnection& conn, const search::SubtreeIds& subtree);

// The two steps above for a node delete that runs them inside its own transaction, on the
// connection it holds locked (the store's delete steps): the subtree, taken the same way (two
// empty lists when the walk fails); its rows dropped by one statement (or, for lists too long for
// one, under a savepoint), answering the count, or none when the removal failed and was rolled
// back; and, once the lock is let go, the
// record `remove_subtree` writes for that outcome (nothing for two empty lists).
search::SubtreeIds collect_subtree(const sqlite::Database& db, std::string_view node_id);
std::optional<std::uint64_t> remove_subtree_rows(const sqlite::Database& db,
                                                 const search::SubtreeIds& subtree);
void record_subtree_removal(const search::SubtreeIds& subtree, std::optional<std::uint64_t> removed);

// After a move: the "node", "tag" and "meta" rows of every node of the moved subtree take the
// scope of the notebook the node now sits in. Content rows keep their page scope.
void rescope_subtree(const NotebookConnection& conn, std::string_view node_id);

}  // namespace quillstow::search_index
