// The node tree store: the node record, inserting, reading, listing, renaming and deleting
// nodes, the node-name rule, the archived-subtree guard and the hierarchy audit events.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file_errors/file_service_error.hpp"
#include "notebook/db.hpp"
#include "notebook/nodes_position.hpp"
#include "notebook/sqlite.hpp"

namespace quillstow {

enum class NodeKind : std::uint8_t { Notebook, Group, Page };

// "notebook", "group", "page": the stored text and the text of events and errors.
std::string_view node_kind_text(NodeKind kind);
std::optional<NodeKind> node_kind_from_text(std::string_view text);

// One row of `nodes` as every node operation returns it.
struct NodeRow {
  std::string id;
  NodeKind kind = NodeKind::Page;
  std::optional<std::string> parent_id;  // absent for a root node
  std::string name;
  std::string position;  // the key's text form
  std::int64_t child_count = 0;
  bool is_template = false;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  bool is_archived = false;
  std::optional<std::string> settings;

  friend bool operator==(const NodeRow&, const NodeRow&) = default;
};

// What an insert asks for.
struct NewNode {
  NodeKind kind = NodeKind::Page;
  std::optional<std::string> parent_id;
  std::string name;
  NodePosition position;
};

namespace nodes {

inline constexpr std::string_view hierarchy_stream = "quillstow.hierarchy_mutation";
inline constexpr std::string_view hierarchy_failed_stream = "quillstow.hierarchy_mutation_failed";
// Stands for an absent parent in error values.
inline constexpr std::string_view root_parent_label = "<root>";
inline constexpr std::size_t max_name_bytes = 255;
// The guard looks at the node and at most this many ancestors.
inline constexpr int archived_guard_ancestors = 64;
inline constexpr std::uint32_t insert_attempts = 4;

// The columns every row query selects, in `NodeRow` order.
inline constexpr std::string_view row_columns =
    "id, kind, parent_id, name, position, child_count, is_template, created_at, updated_at, is_archived, "
    "settings";

// Reads the current row of a statement that selected `row_columns` first. A kind other than
// the three words is a conversion error of column 1.
sqlite::Result<NodeRow> read_node_row(const sqlite::Statement& stmt);

// Names: 1 to 255 bytes of UTF-8, without NUL, LF or CR. Refusals ("name_empty",
// "name_too_long", "name_contains_control_char") are `InvalidPosition`.
std::expected<void, FileServiceError> check_node_name(std::string_view name);

// Inserts a node at the requested place with a new version-7 id and writes "node_inserted".
// Key collisions are retried with a fresh key up to four attempts in all.
std::expected<NodeRow, FileServiceError> insert_node(const NotebookConnection& conn, const NewNode& node);

// The insert for callers that hold the lock inside their own transaction: one attempt, no
// read-only test, no events (the guard's refusal aside). The caller rolls back on failure.
std::expected<NodeRow, FileServiceError> insert_node_in_tx(const sqlite::Database& db, const NewNode& node);

// One node; nothing when no row has that id.
std::expected<std::optional<NodeRow>, FileServiceError> get_node(const NotebookConnection& conn,
                                                                 std::string_view id);
// The same on the caller's locked connection, with the database error unchanged.
sqlite::Result<std::optional<NodeRow>> get_node_in_tx(const sqlite::Database& db, std::string_view id);

// The children in key order; an absent parent lists the root level; an unknown parent none.
std::expected<std::vector<NodeRow>, FileServiceError> list_children(
    const NotebookConnection& conn, const std::optional<std::string>& parent_id);

// Renames a node and writes "node_renamed".
std::expected<NodeRow, FileServiceError> rename_node(const NotebookConnection& conn, std::string_view id,
                                                     std::string_view name);

// Deletes a node with its whole subtree in one statement and writes one "node_deleted". A
// notebook node goes like any other: the tree's delete of a whole notebook relies on it.
std::expected<void, FileServiceError> delete_node(const NotebookConnection& conn, std::string_view id);

// What a caller runs inside the delete's own transaction, on the connection the delete has locked:
// `before` once the node is found and may be deleted (to gather what the cascade is about to take
// away), `after` once the delete statement has run (to clear what pointed at the deleted rows).
// The delete, the steps and their writes commit together, so the pages they share are written
// once. A step cannot fail the delete: one that may fail keeps its writes under a savepoint of its
// own. Either may be empty.
struct DeleteSteps {
  std::function<void(const sqlite::Database&)> before;
  std::function<void(const sqlite::Database&)> after;
};
std::expected<void, FileServiceError> delete_node(const NotebookConnection& conn, std::string_view id,
                                                  const DeleteSteps& steps);

// On a locked connection: one step up the tree from `id` (its parent, kind and archived flag),
// or nothing when it has no row. The walks up the tree (archived guard, cycle check, a page's
// notebook) take one such step per level through one cached statement, instead of a recursive
// query that would build a temporary table on every call.
struct ChainLink {
  std::optional<std::string> parent_id;
  std::string kind;
  bool is_archived = false;
};
sqlite::Result<std::optional<ChainLink>> chain_link(const sqlite::Database& db, std::string_view id);
// The same step for many nodes at once, by one statement: `found(id, link)` for each of `ids` that
// has a row, in no set order (an id listed twice may be reported twice). A page of search results
// is placed so, without a lookup per result.
sqlite::Result<void> chain_links(const sqlite::Database& db, const std::vector<std::string_view>& ids,
                                 const std::function<void(std::string_view, ChainLink)>& found);

// On a locked connection: refuses with `NodeIsArchived` (and writes the refusal event under
// `op`) when the node or one of its first 64 ancestors is archived; an unknown id passes.
std::expected<void, FileServiceError> archived_ancestor_depth(const sqlite::Database& db, std::string_view id,
                                                              std::string_view op);

// On a locked connection: the row, or the database error unchanged (the no-rows error, code
// SQLITE_DONE, when the id is unknown).
sqlite::Result<NodeRow> query_node_row(const sqlite::Database& db, std::string_view id);

// On a locked connection: the node's kind text, or nothing when it has no row or the read fails.
std::optional<std::string> node_kind_of(const sqlite::Database& db, std::string_view id);

// Success event on the hierarchy stream: node_id, kind, parent_id (empty for a root node).
void emit_mutation(std::string_view op, const NodeRow& row);
// Failure event on the hierarchy failure stream: node_id, kind, reason.
void emit_mutation_failed(std::string_view op, std::string_view node_id, std::string_view kind,
                          std::string_view reason);

}  // namespace nodes
}  // namespace quillstow
