/*
 * Keeps a notebook's tree of nodes in the SQLite table `nodes`. The public operations take the
 * connection lock, apply the rules for names and archived subtrees, and then use row helpers that
 * expect a locked database handle. An insert asks for a position key, tries the row and repeats
 * with a new key on a collision; if the siblings' keys are too long it respaces them under a
 * savepoint. Success events wait in an `AfterUnlock` until the lock is released, while the
 * archived guard writes its refusal at once.
 */
#include "notebook/nodes.hpp"

#include <array>

#include "audit/audit_emit.hpp"
#include "base/debug_text.hpp"
#include "base/uuid.hpp"
#include "json/writer.hpp"
#include "notebook/nodes_internal.hpp"
#include "notebook/position_key.hpp"

namespace quillstow {
namespace {

// Indexed by the numeric value of `NodeKind`, so the order must follow the enumerators: `Page` is
// 2 and gives "page". A new kind needs its word at the same place.
constexpr std::array<std::string_view, 3> kind_texts = {"notebook", "group", "page"};

constexpr int sqlite_done = 101;     // what a query without rows reports
constexpr int sqlite_mismatch = 20;  // a value that does not convert

std::unexpected<FileServiceError> invalid(std::string reason) {
  return std::unexpected(FileServiceError(fse::InvalidPosition{std::move(reason)}));
}

}  // namespace

std::string_view node_kind_text(NodeKind kind) { return kind_texts[static_cast<std::size_t>(kind)]; }

// The match is exact and case-sensitive, so "Page" gives nothing while "page" gives index 2 and
// thus `NodeKind::Page`.
std::optional<NodeKind> node_kind_from_text(std::string_view text) {
  for (std::size_t i = 0; i < kind_texts.size(); ++i)
    if (kind_texts[i] == text) return static_cast<NodeKind>(i);
  return std::nullopt;
}

namespace nodes {

using detail::AfterUnlock;
using detail::constraint_failure;
using detail::sqlite_failure;

// ---------------------------------------------------------------------------------------------
// Shared row access

sqlite::Result<NodeRow> read_node_row(const sqlite::Statement& stmt) {
  // The kind is converted before the other columns are read, so a row with an unknown word ends as
  // an error and no partly filled row gets out. The column numbers here are tied to the SELECT
  // lists in `find_row` and `list_children`; a changed order there must be changed here too.
  const auto kind_text = stmt.column<std::string>(1);
  const auto kind = node_kind_from_text(kind_text);
  if (!kind) {
    return std::unexpected(sqlite::Error{
        sqlite_mismatch, "conversion error in column 1: unknown node kind " + debug_quote(kind_text)});
  }
  NodeRow row;
  row.id = stmt.column<std::string>(0);
  row.kind = *kind;
  row.parent_id = stmt.column<std::optional<std::string>>(2);
  row.name = stmt.column<std::string>(3);
  row.position = stmt.column<std::string>(4);
  row.child_count = stmt.column<std::int64_t>(5);
  row.is_template = stmt.column<bool>(6);
  row.created_at = stmt.column<std::int64_t>(7);
  row.updated_at = stmt.column<std::int64_t>(8);
  row.is_archived = stmt.column<bool>(9);
  row.settings = stmt.column<std::optional<std::string>>(10);
  return row;
}

namespace detail {

// The new row starts without children and not as a template; `is_archived` and `settings` are not
// listed, so they take their column defaults. The database error goes back unconverted because
// `insert_locked` decides from it whether to retry.
sqlite::Result<void> insert_row(const sqlite::Database& db, std::string_view id, std::string_view kind,
                                const std::optional<std::string>& parent_id, std::string_view name,
                                std::string_view position) {
  auto cached = db.prepare_cached(
      "INSERT INTO nodes(id, kind, parent_id, name, position,\n"
      "child_count, is_template, created_at, updated_at)\n"
      "VALUES (?1, ?2, ?3, ?4, ?5, 0, 0, unixepoch(), unixepoch())");
  if (!cached) return std::unexpected(cached.error());
  if (auto b = (*cached)->bind_all(id, kind, parent_id, name, position); !b) return b;
  return (*cached)->run();
}

// Keeps three outcomes apart: a database error, an empty optional for an unknown id, and the row.
// Callers must test the outer result before the inner optional.
sqlite::Result<std::optional<NodeRow>> find_row(const sqlite::Database& db, std::string_view id) {
  auto cached = db.prepare_cached(
      "SELECT id, kind, parent_id, name, position, child_count, is_template, created_at, updated_at, "
      "is_archived, settings FROM nodes WHERE id = ?1");
  if (!cached) return std::unexpected(cached.error());
  sqlite::Statement& stmt = **cached;
  if (auto b = stmt.bind(1, id); !b) return std::unexpected(b.error());
  auto has = stmt.step();
  if (!has) return std::unexpected(has.error());
  if (!*has) return std::optional<NodeRow>();
  auto row = read_node_row(stmt);
  if (!row) return std::unexpected(row.error());
  return std::optional<NodeRow>(std::move(*row));
}

sqlite::Result<std::optional<std::string>> key_holder(const sqlite::Database& db,
                                                      const std::optional<std::string>& parent_id,
                                                      std::string_view key) {
  // `IS` also matches when both sides are NULL, so this one statement finds holders at the root
  // level, where `parent_id = NULL` would match no row.
  auto stmt = db.prepare(
      "SELECT position FROM nodes\n"
      "WHERE parent_id IS ?1 AND position = ?2");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind_all(parent_id, key); !b) return std::unexpected(b.error());
  auto has = stmt->step();
  if (!has) return std::unexpected(has.error());
  if (!*has) return std::optional<std::string>();
  return std::optional<std::string>(stmt->column<std::string>(0));
}

sqlite::Result<std::optional<KindAndParent>> kind_and_parent(const sqlite::Database& db,
                                                             std::string_view id) {
  auto cached = db.prepare_cached("SELECT kind, parent_id FROM nodes WHERE id = ?1");
  if (!cached) return std::unexpected(cached.error());
  sqlite::Statement& stmt = **cached;
  if (auto b = stmt.bind(1, id); !b) return std::unexpected(b.error());
  auto has = stmt.step();
  if (!has) return std::unexpected(has.error());
  if (!*has) return std::optional<KindAndParent>();
  return std::optional<KindAndParent>(
      KindAndParent{stmt.column<std::string>(0), stmt.column<std::optional<std::string>>(1)});
}

}  // namespace detail

// For callers that expect the row to exist, such as the read-back after a write. An unknown id,
// which `find_row` reports as an empty optional, becomes an error here.
sqlite::Result<NodeRow> query_node_row(const sqlite::Database& db, std::string_view id) {
  auto row = detail::find_row(db, id);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(sqlite::Error{sqlite_done, "query returned no rows"});
  return std::move(**row);
}

std::optional<std::string> node_kind_of(const sqlite::Database& db, std::string_view id) {
  // A failed read and a missing row look the same to the caller, so the result suits details in an
  // error value and not a decision that must tell them apart.
  auto kind = db.query_value<std::string>("SELECT kind FROM nodes WHERE id = ?1", id);
  if (!kind) return std::nullopt;
  return std::move(*kind);
}

// ---------------------------------------------------------------------------------------------
// Events

void emit_mutation(std::string_view op, const NodeRow& row) {
  // `value_or` makes a temporary string that lives until the end of this full expression, which
  // covers the call to `emit`.
  audit_emit::emit(
      hierarchy_stream, op,
      {{"node_id", row.id}, {"kind", node_kind_text(row.kind)}, {"parent_id", row.parent_id.value_or("")}});
}

void emit_mutation_failed(std::string_view op, std::string_view node_id, std::string_view kind,
                          std::string_view reason) {
  audit_emit::emit_failed(hierarchy_failed_stream, op,
                          {{"node_id", node_id}, {"kind", kind}, {"reason", reason}});
}

// ---------------------------------------------------------------------------------------------
// Rules

std::expected<void, FileServiceError> check_node_name(std::string_view name) {
  if (name.empty()) return invalid("name_empty");
  // The limit counts bytes, not characters: 255 one-byte letters pass, while 128 two-byte letters
  // make 256 bytes and are refused.
  if (name.size() > max_name_bytes) return invalid("name_too_long");
  // The length 3 is given because the set starts with NUL; built from the bare literal, the view
  // would end there and be empty.
  if (name.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos)
    return invalid("name_contains_control_char");
  return {};
}

namespace {

// A node's step up the tree from the columns "parent_id, kind, is_archived" at `first` on.
ChainLink read_chain_link(const sqlite::Statement& stmt, int first) {
  return ChainLink{stmt.column<std::optional<std::string>>(first), stmt.column<std::string>(first + 1),
                   stmt.column<std::int64_t>(first + 2) == 1};
}

}  // namespace

sqlite::Result<std::optional<ChainLink>> chain_link(const sqlite::Database& db, std::string_view id) {
  auto cached = db.prepare_cached("SELECT parent_id, kind, is_archived FROM nodes WHERE id = ?1");
  if (!cached) return std::unexpected(cached.error());
  sqlite::Statement& stmt = **cached;
  if (auto b = stmt.bind(1, id); !b) return std::unexpected(b.error());
  auto has = stmt.step();
  if (!has) return std::unexpected(has.error());
  if (!*has) return std::optional<ChainLink>();
  return std::optional<ChainLink>(read_chain_link(stmt, 0));
}

sqlite::Result<void> chain_links(const sqlite::Database& db, const std::vector<std::string_view>& ids,
                                 const std::function<void(std::string_view, ChainLink)>& found) {
  // Without ids there is nothing to look up, and the database is not touched.
  if (ids.empty()) return {};
  // The ids travel as one JSON array in a single bound parameter, so the statement text stays the
  // same for any number of ids and the cached statement can be reused. Ids a and b become
  // ["a","b"]; a length above 1 means that an element already follows the bracket, so a comma is
  // due.
  std::string listed = "[";
  for (const std::string_view id : ids) {
    if (listed.size() > 1) listed += ',';
    json::append_quoted(listed, id);
  }
  listed += ']';
  auto cached = db.prepare_cached(
      "SELECT id, parent_id, kind, is_archived FROM nodes WHERE id IN (SELECT value FROM json_each(?1))");
  if (!cached) return std::unexpected(cached.error());
  sqlite::Statement& stmt = **cached;
  if (auto b = stmt.bind(1, listed); !b) return std::unexpected(b.error());
  for (;;) {
    auto has = stmt.step();
    if (!has) return std::unexpected(has.error());
    if (!*has) return {};
    // The id is passed as a view of the current row, so a callback that wants to keep it should
    // copy it. If a later step fails, the links reported before it have already reached the
    // callback.
    found(stmt.column<std::string_view>(0), read_chain_link(stmt, 1));
  }
}

std::expected<void, FileServiceError> archived_ancestor_depth(const sqlite::Database& db, std::string_view id,
                                                              std::string_view op) {
  // The node itself, then at most `archived_guard_ancestors` levels above it; a loop in a
  // hand-edited file ends at the same bound.
  std::string at(id);
  // Depth 0 is the node itself and depth 64 the last ancestor looked at, so at most 65 rows are
  // read. The archived flag is tested before the bound, which means that the ancestor at depth 64
  // still counts.
  for (int depth = 0;; ++depth) {
    auto link = chain_link(db, at);
    if (!link) return std::unexpected(sqlite_failure(link.error()));
    // Covers an unknown starting id as well as a parent id without a row; both pass, and the
    // caller has to find out for itself whether the node exists.
    if (!*link) return {};
    if ((*link)->is_archived) {
      // Names the node the operation was asked for, not the ancestor that carries the flag. The
      // event is written at once, with the caller's lock still held.
      emit_mutation_failed(op, id, "<archived>", "node_is_archived");
      return std::unexpected(FileServiceError(fse::NodeIsArchived{std::string(id)}));
    }
    if (depth >= archived_guard_ancestors || !(*link)->parent_id) return {};
    at = std::move(*(*link)->parent_id);
  }
}

// ---------------------------------------------------------------------------------------------
// Insert

namespace detail {

// Undoes the respacing when the insert leaves early. ROLLBACK TO reverts the changes but keeps the
// savepoint on SQLite's stack, so the RELEASE is needed to remove it.
RespaceSavepoint::~RespaceSavepoint() {
  if (open_) (void)db_.exec("ROLLBACK TO position_respace; RELEASE position_respace");
}

sqlite::Result<void> RespaceSavepoint::begin() {
  auto r = db_.exec("SAVEPOINT position_respace");
  open_ = r.has_value();
  // Set even when the savepoint could not be opened, so `key_with_room` does not try a second
  // respacing with the same object.
  used_ = true;
  return r;
}

sqlite::Result<void> RespaceSavepoint::commit() {
  // Most inserts need no respacing and have no savepoint to release, so this counts as success.
  if (!open_) return {};
  // Cleared before the release so that the destructor does not roll back again; a failed release
  // is rolled back right here.
  open_ = false;
  auto r = db_.exec("RELEASE position_respace");
  if (!r) (void)db_.exec("ROLLBACK TO position_respace; RELEASE position_respace");
  return r;
}

bool is_length_cap(const FileServiceError& e) {
  const auto* p = e.get_if<fse::InvalidPosition>();
  return p && p->reason == "exceeds_length_cap";
}

std::expected<std::string, FileServiceError> key_with_room(const sqlite::Database& db,
                                                           const std::optional<std::string>& parent_id,
                                                           const NodePosition& place,
                                                           RespaceSavepoint& respace) {
  auto key = position_for_insert(db, parent_id, place);
  // Returns the first answer if it is a key, if it is an error other than the length cap, or if
  // this insert has respaced before. In the last case a second cap error goes to the caller
  // instead of starting another round.
  if (key || !is_length_cap(key.error()) || respace.used()) return key;
  // The siblings' keys have grown to the cap (an append adds a byte every 64 appends, a gap
  // filled again and again one every few): they get short keys in their present order, in the
  // same savepoint as the write that needs the new key.
  if (auto s = respace.begin(); !s) return std::unexpected(sqlite_failure(s.error()));
  if (auto r = respace_children(db, parent_id); !r) return std::unexpected(r.error());
  // Asked again because the first attempt gave no key and the siblings' keys have changed since.
  // An error from this call is final.
  return position_for_insert(db, parent_id, place);
}

}  // namespace detail

namespace {

using detail::RespaceSavepoint;

// The insert's steps after the lock is held. `after` is where the success event and the
// parent-kind refusal go; without it (inside a caller's transaction) they are not written.
std::expected<NodeRow, FileServiceError> insert_locked(const sqlite::Database& db, const NewNode& node,
                                                       std::uint32_t attempts, AfterUnlock* after) {
  // A node may not be added below an archived one, so the check starts at the parent. A root node
  // has no ancestors and skips it.
  if (node.parent_id) {
    if (auto g = archived_ancestor_depth(db, *node.parent_id, "node_inserted"); !g)
      return std::unexpected(g.error());
  }
  const std::string_view kind = node_kind_text(node.kind);
  // Holds the latest collision for the return after the loop. `attempts` must be at least 1, since
  // with 0 the loop would not run and this would still be empty; the callers pass 4 and 1.
  std::optional<FileServiceError> collision;
  // Lives outside the loop, so one respacing serves all attempts, and a return before `commit`
  // lets the destructor take it back.
  RespaceSavepoint respace(db);
  for (std::uint32_t attempt = 1; attempt <= attempts; ++attempt) {
    // Recomputed on every attempt from the siblings as they are now.
    auto key = detail::key_with_room(db, node.parent_id, node.position, respace);
    if (!key) return std::unexpected(key.error());
    if (auto c = check_stored_position(*key); !c) return std::unexpected(c.error());
    const std::string id = uuid::new_v7();

    auto inserted = detail::insert_row(db, id, kind, node.parent_id, node.name, *key);
    if (inserted) {
      // The times are set by the database, so the complete row is read back rather than put
      // together from `node`.
      auto row = query_node_row(db, id);
      if (!row) return std::unexpected(sqlite_failure(row.error()));
      // The savepoint is released before the success event is queued, so a failed release reports
      // no insert.
      if (auto c = respace.commit(); !c) return std::unexpected(sqlite_failure(c.error()));
      if (after) after->mutation("node_inserted", *row);
      return std::move(*row);
    }
    const sqlite::Error& e = inserted.error();
    // Another row holds the key. The next attempt computes a new key and a new id; if this was the
    // last one, the error carries the number of attempts made, for example 4 from `insert_node`.
    if (e.is_unique_violation()) {
      collision = FileServiceError(fse::PositionCollisionUnresolvable{
          node.parent_id.value_or(std::string(root_parent_label)), attempt});
      continue;
    }
    if (detail::is_parent_kind_violation(e)) {
      // The parent's kind is looked up after the refusal, just to fill the error value; it is
      // absent for a root node. The event has an empty node id because no row was stored. Another
      // key would not help, so there is no retry.
      auto parent_kind = node.parent_id ? node_kind_of(db, *node.parent_id) : std::nullopt;
      if (after) after->failed("move_rejected_parent_kind", "", std::string(kind), "parent_kind_violation");
      return std::unexpected(
          FileServiceError(fse::ParentKindViolation{std::string(kind), std::move(parent_kind)}));
    }
    return std::unexpected(constraint_failure(e));
  }
  return std::unexpected(*collision);
}

std::unexpected<FileServiceError> read_only() {
  return std::unexpected(FileServiceError(fse::ReadOnlyBundle{}));
}

}  // namespace

std::expected<NodeRow, FileServiceError> insert_node(const NotebookConnection& conn, const NewNode& node) {
  // The name is tested before the read-only state and before the lock, so a bad name gets the same
  // answer on a read-only notebook.
  if (auto r = check_node_name(node.name); !r) return std::unexpected(r.error());
  if (conn.read_only()) return read_only();
  AfterUnlock after;
  // The lambda bounds the life of the guard: the lock is released when it returns, and the flush
  // below runs after that. Moving the flush inside would write the events under the lock.
  auto result = [&]() -> std::expected<NodeRow, FileServiceError> {
    auto guard = db::lock_connection(conn);
    if (!guard) return std::unexpected(guard.error());
    return insert_locked(guard->database(), node, insert_attempts, &after);
  }();
  after.flush();
  return result;
}

std::expected<NodeRow, FileServiceError> insert_node_in_tx(const sqlite::Database& db, const NewNode& node) {
  if (auto r = check_node_name(node.name); !r) return std::unexpected(r.error());
  // Without an `AfterUnlock` no success event is queued, because the caller's transaction may
  // still be rolled back.
  return insert_locked(db, node, 1, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Reads

std::expected<std::optional<NodeRow>, FileServiceError> get_node(const NotebookConnection& conn,
                                                                 std::string_view id) {
  auto guard = db::lock_connection(conn);
  if (!guard) return std::unexpected(guard.error());
  auto row = detail::find_row(guard->database(), id);
  if (!row) return std::unexpected(sqlite_failure(row.error()));
  return std::move(*row);
}

sqlite::Result<std::optional<NodeRow>> get_node_in_tx(const sqlite::Database& db, std::string_view id) {
  return detail::find_row(db, id);
}

std::expected<std::vector<NodeRow>, FileServiceError> list_children(
    const NotebookConnection& conn, const std::optional<std::string>& parent_id) {
  auto guard = db::lock_connection(conn);
  if (!guard) return std::unexpected(guard.error());
  const sqlite::Database& db = guard->database();
  // The root level has its own statement because `parent_id = ?1` is not true for any row when
  // NULL is bound. That statement has no parameter, hence the conditional bind below. Both order
  // by the key, which is what gives siblings their order.
  auto stmt =
      parent_id
          ? db.prepare(
                "SELECT id, kind, parent_id, name, position, child_count, is_template, created_at, "
                "updated_at, is_archived, settings FROM nodes WHERE parent_id = ?1 ORDER BY position ASC")
          : db.prepare(
                "SELECT id, kind, parent_id, name, position, child_count, is_template, created_at, "
                "updated_at, is_archived, settings FROM nodes WHERE parent_id IS NULL ORDER BY position "
                "ASC");
  if (!stmt) return std::unexpected(sqlite_failure(stmt.error()));
  if (parent_id) {
    if (auto b = stmt->bind(1, *parent_id); !b) return std::unexpected(sqlite_failure(b.error()));
  }
  std::vector<NodeRow> children;
  for (;;) {
    auto has = stmt->step();
    if (!has) return std::unexpected(sqlite_failure(has.error()));
    if (!*has) break;
    auto row = read_node_row(*stmt);
    // One unreadable row fails the whole listing; the children gathered so far are dropped.
    if (!row) return std::unexpected(sqlite_failure(row.error()));
    children.push_back(std::move(*row));
  }
  return children;
}

// ---------------------------------------------------------------------------------------------
// Rename and delete

std::expected<NodeRow, FileServiceError> rename_node(const NotebookConnection& conn, std::string_view id,
                                                     std::string_view name) {
  if (auto r = check_node_name(name); !r) return std::unexpected(r.error());
  if (conn.read_only()) return read_only();
  AfterUnlock after;
  auto result = [&]() -> std::expected<NodeRow, FileServiceError> {
    auto guard = db::lock_connection(conn);
    if (!guard) return std::unexpected(guard.error());
    const sqlite::Database& db = guard->database();
    // The guard lets an unknown id pass, so a missing node is recognised further down by an update
    // that changed no row.
    if (auto g = archived_ancestor_depth(db, id, "node_renamed"); !g) return std::unexpected(g.error());
    if (auto u = db.execute("UPDATE nodes SET name = ?1, updated_at = unixepoch() WHERE id = ?2", name, id);
        !u)
      return std::unexpected(sqlite_failure(u.error()));
    // Must directly follow the update, as the count belongs to the latest data change on the
    // connection. A rename to the same name still counts as one, since SQLite counts matched rows.
    if (db.changes() == 0) return std::unexpected(FileServiceError(fse::NodeNotFound{std::string(id)}));
    auto row = query_node_row(db, id);
    if (!row) return std::unexpected(sqlite_failure(row.error()));
    after.mutation("node_renamed", *row);
    return std::move(*row);
  }();
  after.flush();
  return result;
}

std::expected<void, FileServiceError> delete_node(const NotebookConnection& conn, std::string_view id) {
  // Empty steps are skipped in the full version, so this is a plain delete.
  return delete_node(conn, id, DeleteSteps{});
}

std::expected<void, FileServiceError> delete_node(const NotebookConnection& conn, std::string_view id,
                                                  const DeleteSteps& steps) {
  if (conn.read_only()) return read_only();
  AfterUnlock after;
  auto result = [&]() -> std::expected<void, FileServiceError> {
    auto guard = db::lock_connection(conn);
    if (!guard) return std::unexpected(guard.error());
    const sqlite::Database& db = guard->database();
    // An immediate transaction takes SQLite's write lock at the start, so no other connection can
    // change the tree between the checks and the delete.
    auto txn = sqlite::Transaction::begin(db, sqlite::Transaction::Mode::Immediate);
    if (!txn) return std::unexpected(sqlite_failure(txn.error()));
    // Kind and parent are fetched now because the event needs them after the row is gone.
    auto found = detail::kind_and_parent(db, id);
    if (!found) return std::unexpected(sqlite_failure(found.error()));
    if (!*found) {
      emit_mutation_failed("delete_rejected_not_found", id, "<unknown>", "not_found");
      return std::unexpected(FileServiceError(fse::NodeNotFound{std::string(id)}));
    }
    if (auto g = archived_ancestor_depth(db, id, "node_deleted"); !g) return std::unexpected(g.error());
    // Runs after both refusals, so the step is not called for a node that stays, and before the
    // delete, while the subtree can still be read.
    if (steps.before) steps.before(db);
    // Cached: preparing the delete compiles every cascade and trigger it may set off, which costs
    // more than running it for a page.
    auto del = db.prepare_cached("DELETE FROM nodes WHERE id = ?1");
    if (!del) return std::unexpected(sqlite_failure(del.error()));
    if (auto b = (*del)->bind(1, id); !b) return std::unexpected(sqlite_failure(b.error()));
    if (auto d = (*del)->run(); !d) return std::unexpected(sqlite_failure(d.error()));
    // The step sees the tables without the deleted rows, but the transaction is still open, so its
    // writes belong to the same commit.
    if (steps.after) steps.after(db);
    if (auto c = txn->commit(); !c) return std::unexpected(sqlite_failure(c.error()));
    // Queued after the commit, so a failed one reports no deletion. The closure holds its own
    // strings because it runs once this lambda has returned, when `found` no longer exists.
    after.then([id = std::string(id), kind = (*found)->kind, parent = (*found)->parent_id.value_or("")] {
      audit_emit::emit(hierarchy_stream, "node_deleted",
                       {{"node_id", id}, {"kind", kind}, {"parent_id", parent}});
    });
    return {};
  }();
  after.flush();
  return result;
}

}  // namespace nodes
}  // namespace quillstow
