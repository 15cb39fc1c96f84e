/*
 * Keeps index rows in step with nodes that are named, deleted or moved, and reports the outcome as
 * audit events instead of returning errors. For a deletion the ids are collected while the tree
 * still holds the nodes, and the rows are removed by those ids afterwards. That pair exists in two
 * forms: one takes a connection and locks for each step, the other runs on a database the caller
 * already holds and leaves the event to record_subtree_removal. A move is handled after the fact,
 * from the tree as it then stands.
 */
#include "search/index_upkeep.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audit/audit_emit.hpp"
#include "notebook/db_step.hpp"
#include "search/extract.hpp"
#include "search/index_write.hpp"
#include "search/tree_walk.hpp"
#include "search/write_transaction.hpp"

namespace quillstow::search_index {

namespace {

// What a subtree deletion names as its source: there is no one node to name.
constexpr std::string_view kSubtree = "<subtree>";

// Why an upkeep step failed; the SQLite text itself stays out of the event.
constexpr std::string_view kResolveNotebookFailed = "resolve_notebook_failed";
constexpr std::string_view kCaptureSubtreeFailed = "capture_subtree_failed";
// Also reported when the connection is read-only and no write was attempted.
constexpr std::string_view kIndexWriteFailed = "index_write_failed";

void record(std::string_view op, std::string_view source_id, std::uint64_t count) {
  audit_emit::emit(audit_emit::search_mutation, op,
                   {{"source_kind", "node"}, {"source_id", source_id}, {"count", count}});
}

void record_failure(std::string_view source_id, std::string_view reason) {
  audit_emit::emit_failed(audit_emit::search_mutation_failed, "search_index_failed",
                          {{"source_kind", "node"}, {"source_id", source_id}, {"reason", reason}});
}

// The scope of a node's own rows: its notebook, or the node itself when no notebook is above
// it any more. None when the walk could not run.
std::optional<std::string> notebook_scope(const NotebookConnection& conn, std::string_view node_id) {
  auto notebook =
      db::under_lock(conn, [&](const sqlite::Database& db) { return search::index::ancestors(db, node_id); });
  if (!notebook) return std::nullopt;
  return notebook->value_or(std::string(node_id));
}

}  // namespace

// The scope is looked up first because the extracted rows carry it. A blank name gives an empty
// list, which still goes to replace_rows instead of ending the work early. The walk and the write
// take the lock separately, so the tree can change between them.
void index_node(const NotebookConnection& conn, std::string_view node_id, std::string_view name) {
  const auto scope = notebook_scope(conn, node_id);
  if (!scope) return record_failure(node_id, kResolveNotebookFailed);
  const auto rows = search::extract::node_name(node_id, *scope, name);
  if (conn.read_only()) return record_failure(node_id, kIndexWriteFailed);
  auto written = db::under_lock(conn, [&](const sqlite::Database& db) {
    return search::index::replace_rows(db, "node", node_id, rows);
  });
  if (!written) return record_failure(node_id, kIndexWriteFailed);
  record("search_indexed", node_id, *written);
}

// Call this before the nodes are deleted, since the walk needs them in the tree. A failed walk
// gives empty lists, which remove_subtree takes as nothing to do, without an event.
search::SubtreeIds collect_subtree(const NotebookConnection& conn, std::string_view node_id) {
  auto subtree = db::under_lock(
      conn, [&](const sqlite::Database& db) { return search::index::descendants(db, node_id); });
  return subtree ? std::move(*subtree) : search::SubtreeIds{};
}

void remove_subtree(const NotebookConnection& conn, const search::SubtreeIds& subtree) {
  // This test precedes the read-only one, so an empty subtree raises no failure event even on a
  // read-only connection.
  if (subtree.node_ids.empty() && subtree.page_ids.empty()) return;
  if (conn.read_only()) return record_failure(kSubtree, kIndexWriteFailed);
  auto deleted = db::under_lock(conn, [&](const sqlite::Database& db) {
    return search::index::delete_by_scope(db, "node", subtree.node_ids, subtree.page_ids);
  });
  record_subtree_removal(subtree, deleted);
}

search::SubtreeIds collect_subtree(const sqlite::Database& db, std::string_view node_id) {
  auto subtree = search::index::descendants(db, node_id);
  return subtree ? std::move(*subtree) : search::SubtreeIds{};
}

// Takes no lock and emits no event; the caller passes the result to record_subtree_removal. Zero
// means that nothing matched or the subtree was empty, while no value means the delete failed, so
// the two must not be merged.
std::optional<std::uint64_t> remove_subtree_rows(const sqlite::Database& db,
                                                 const search::SubtreeIds& subtree) {
  if (subtree.node_ids.empty() && subtree.page_ids.empty()) return 0;
  // One statement for any subtree whose lists fit it (a page's delete): it undoes itself when it
  // fails, as the savepoint does for the statements of a larger one.
  if (subtree.node_ids.size() <= search::index::max_list_values &&
      subtree.page_ids.size() <= search::index::max_list_values) {
    auto deleted = search::index::delete_sources_or_scopes(db, "node", subtree.node_ids, subtree.page_ids);
    if (!deleted) return std::nullopt;
    return *deleted;
  }
  // One list over the limit is enough to come here, even if the other is short. A savepoint can be
  // opened inside a transaction that is already running, where a BEGIN would fail.
  auto deleted = search::index::in_savepoint(db, "search_remove_subtree", [&]() -> search::index::Count {
    return search::index::delete_sources_and_scopes_in(db, "node", subtree.node_ids, subtree.page_ids);
  });
  if (!deleted) return std::nullopt;
  return *deleted;
}

// Repeats the emptiness test of the removal, so the 0 returned for an empty subtree is not logged
// as a removal. A subtree with ids whose delete matched no rows is still recorded, with count 0.
void record_subtree_removal(const search::SubtreeIds& subtree, std::optional<std::uint64_t> removed) {
  if (subtree.node_ids.empty() && subtree.page_ids.empty()) return;
  if (!removed) return record_failure(kSubtree, kIndexWriteFailed);
  record("search_removed", kSubtree, *removed);
}

// Must follow the move, because both the new scope and the ids are read from the tree. Either walk
// failing ends the work before any row is touched.
void rescope_subtree(const NotebookConnection& conn, std::string_view node_id) {
  const auto scope = notebook_scope(conn, node_id);
  if (!scope) return record_failure(node_id, kResolveNotebookFailed);
  const auto subtree = db::under_lock(
      conn, [&](const sqlite::Database& db) { return search::index::descendants(db, node_id); });
  if (!subtree) return record_failure(node_id, kCaptureSubtreeFailed);

  // Failure here does not return, so the tags and metadata below still get their turn. A read-only
  // connection therefore yields two failure events, one for each half.
  if (conn.read_only()) {
    record_failure(node_id, kIndexWriteFailed);
  } else {
    auto updated = db::under_lock(conn, [&](const sqlite::Database& db) {
      // Only node_ids are needed: a scope that is a page's id still names that page after the
      // move.
      return search::index::set_scope_for_ids(db, subtree->node_ids, *scope);
    });
    if (updated) {
      record("search_indexed", node_id, *updated);
    } else {
      record_failure(node_id, kIndexWriteFailed);
    }
  }

  // The tags and metadata of the moved nodes follow them, whatever became of their names.
  std::vector<std::string> item_keys;
  item_keys.reserve(subtree->node_ids.size());
  // The kind is part of the key, so node abc is looked up as node:abc.
  for (const std::string& id : subtree->node_ids) item_keys.push_back("node:" + id);
  if (conn.read_only()) return record_failure(node_id, kIndexWriteFailed);
  auto rescoped = db::under_lock(conn, [&](const sqlite::Database& db) {
    return search::index::rescope_tags_and_meta(db, item_keys, *scope);
  });
  // Success is silent here, so the count in the search_indexed event covers only the update by
  // node ids above.
  if (!rescoped) record_failure(node_id, kIndexWriteFailed);
}

}  // namespace quillstow::search_index
