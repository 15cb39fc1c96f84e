/*
 * Keeps a tree of groups per page in the `groups` table, with membership held in the `group_id`
 * column of `canvas_instances`. The writing calls on a notebook connection refuse a read-only one,
 * then run their checks and changes in one write transaction; listing takes the connection lock
 * instead. Functions that take the bare database do no locking, so they can be combined inside a
 * transaction that is already open. Recursive queries walk the tree, upwards to measure depth and
 * downwards to find what a deletion covers.
 */
#include "canvas/groups.hpp"

#include <limits>
#include <utility>

#include "base/uuid.hpp"
#include "canvas/store_failures.hpp"
#include "notebook/db_write.hpp"

namespace quillstow::groups {
namespace {

using canvas_store::fail;
using canvas_store::sqlite_fail;

// A stored number outside the 32-bit range reads as 0 instead of wrapping: -1 gives 0, where a
// plain cast would give 4294967295.
std::uint32_t stored_u32(std::int64_t v) {
  return v < 0 || v > std::numeric_limits<std::uint32_t>::max() ? 0 : static_cast<std::uint32_t>(v);
}

// The column order is what `map_group` reads by position, so the two must change together. The
// trailing space lets a WHERE clause be appended directly.
constexpr const char* group_columns =
    "SELECT id, page_id, parent_group_id, settings, schema_version, created_at, updated_at FROM groups ";

// The statement must be standing on a row. The parent is read as an optional because a top-level
// group stores NULL there.
GroupDto map_group(const sqlite::Statement& s) {
  return GroupDto{s.column<std::string>(0),
                  s.column<std::string>(1),
                  s.column<std::optional<std::string>>(2),
                  s.column<std::string>(3),
                  stored_u32(s.column<std::int64_t>(4)),
                  s.column<std::int64_t>(5),
                  s.column<std::int64_t>(6)};
}

std::unexpected<FileServiceError> read_only() { return fail(fse::ReadOnlyBundle{}); }

}  // namespace

std::expected<bool, FileServiceError> row_exists(const sqlite::Database& db, std::string_view sql,
                                                 std::string_view param) {
  auto stmt = db.prepare(sql);
  if (!stmt) return sqlite_fail(stmt.error());
  if (auto b = stmt->bind(1, param); !b) return sqlite_fail(b.error());
  auto row = stmt->step();
  if (!row) return sqlite_fail(row.error());
  // One step answers the question; no column is read, so the query may select anything.
  return *row;
}

// An unknown group is an empty optional, not an error, so that callers can choose their own
// refusal; an error means the query itself failed.
std::expected<std::optional<std::string>, FileServiceError> page_of(const sqlite::Database& db,
                                                                    std::string_view group_id) {
  auto stmt = db.prepare("SELECT page_id FROM groups WHERE id = ?1");
  if (!stmt) return sqlite_fail(stmt.error());
  if (auto b = stmt->bind(1, group_id); !b) return sqlite_fail(b.error());
  auto row = stmt->step();
  if (!row) return sqlite_fail(row.error());
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(stmt->column<std::string>(0));
}

// The walk starts at the group with depth 0 and adds 1 for each parent, so a child of a top-level
// group gives 1. UNION ALL does not drop repeated rows, so on a looping chain only the depth
// condition ends the recursion. An unknown id yields no rows and also reads as depth 0, so
// existence has to be checked separately, as `insert` does through `page_of`.
std::expected<GroupAncestry, FileServiceError> ancestry(const sqlite::Database& db,
                                                        std::string_view group_id) {
  auto stmt = db.prepare(
      "WITH RECURSIVE anc(id, parent_group_id, depth) AS ( "
      "SELECT id, parent_group_id, 0 FROM groups WHERE id = ?1 "
      "UNION ALL "
      "SELECT g.id, g.parent_group_id, anc.depth + 1 FROM groups g JOIN anc ON g.id = anc.parent_group_id "
      "WHERE anc.depth < ?2 ) "
      "SELECT id, depth FROM anc");
  if (!stmt) return sqlite_fail(stmt.error());
  if (auto b = stmt->bind_all(group_id, ancestry_walk_bound); !b) return sqlite_fail(b.error());
  std::int64_t deepest = 0;
  for (;;) {
    auto row = stmt->step();
    if (!row) return sqlite_fail(row.error());
    if (!*row) break;
    // The query sets no row order, so the largest depth is kept rather than the last one.
    deepest = std::max(deepest, stmt->column<std::int64_t>(1));
  }
  const auto depth = static_cast<std::uint32_t>(deepest);  // 0 to 64 by the walk's bound
  return GroupAncestry{depth, depth >= ancestry_walk_bound};
}

std::expected<GroupDto, FileServiceError> insert(const sqlite::Database& db, std::string_view page_id,
                                                 const std::optional<std::string>& parent_group_id,
                                                 std::string_view settings) {
  // The size is counted in bytes and the text is not parsed: 65536 bytes pass, 65537 are refused.
  if (settings.size() > max_settings_bytes) return fail(fse::InvalidPosition{"group_settings_too_large"});

  auto page = row_exists(db, "SELECT 1 FROM nodes WHERE id = ?1", page_id);
  if (!page) return fail(page.error());
  if (!*page) return fail(fse::NodeNotFound{std::string(page_id)});

  if (parent_group_id) {
    auto parent_page = page_of(db, *parent_group_id);
    if (!parent_page) return fail(parent_page.error());
    if (!*parent_page) return fail(fse::GroupNotFound{*parent_group_id});
    // Keeps a parent chain within one page, so listing by page id returns a group together with
    // its ancestors.
    if (**parent_page != page_id) return fail(fse::GroupCrossPage{"parent_group_on_other_page"});
    auto up = ancestry(db, *parent_group_id);
    if (!up) return fail(up.error());
    // The new group sits one below its parent: a parent at depth 62 gives 63, which is allowed,
    // and one at 63 gives 64, which is refused. A chain cut off at 64 is reported as 65.
    const std::uint32_t depth = up->max_depth + 1;
    if (depth > max_depth || up->at_limit) return fail(fse::GroupDepthExceeded{depth});
  }

  const std::string id = uuid::new_v7();
  auto r = db.execute(
      "INSERT INTO groups(id, page_id, parent_group_id, settings, schema_version, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, unixepoch(), unixepoch())",
      id, page_id, parent_group_id, settings, 1);
  if (!r) return sqlite_fail(r.error());

  // Read back instead of assembled here, because both timestamps are set by the database.
  auto stmt = db.prepare(std::string(group_columns) + "WHERE id = ?1");
  if (!stmt) return sqlite_fail(stmt.error());
  if (auto b = stmt->bind(1, id); !b) return sqlite_fail(b.error());
  auto row = stmt->step();
  if (!row) return sqlite_fail(row.error());
  if (!*row) return fail(fse::Sqlite{"query returned no rows"});
  return map_group(*stmt);
}

// Running `insert` in one transaction keeps the page and parent checks and the new row together.
std::expected<GroupDto, FileServiceError> create(const NotebookConnection& conn, std::string_view page_id,
                                                 const std::optional<std::string>& parent_group_id,
                                                 std::string_view settings) {
  if (conn.read_only()) return read_only();
  return db::write_transaction<GroupDto>(
      conn, [&](const sqlite::Database& db) { return insert(db, page_id, parent_group_id, settings); });
}

std::expected<GroupDeleteOutcome, FileServiceError> delete_cascade(const NotebookConnection& conn,
                                                                   std::string_view group_id) {
  if (conn.read_only()) return read_only();
  return db::write_transaction<GroupDeleteOutcome>(
      conn, [&](const sqlite::Database& db) -> std::expected<GroupDeleteOutcome, FileServiceError> {
        auto exists = row_exists(db, "SELECT 1 FROM groups WHERE id = ?1", group_id);
        if (!exists) return fail(exists.error());
        if (!*exists) return fail(fse::GroupNotFound{std::string(group_id)});

        // The existence check has passed in the same transaction, so this list holds at least the
        // group itself. That keeps the IN list below from being empty and `ids.size() - 1` from
        // wrapping.
        std::vector<std::string> ids;
        {
          auto sub = db.prepare(
              "WITH RECURSIVE sub(id) AS ( SELECT id FROM groups WHERE id = ?1 "
              "UNION ALL SELECT g.id FROM groups g JOIN sub ON g.parent_group_id = sub.id ) SELECT id FROM "
              "sub");
          if (!sub) return sqlite_fail(sub.error());
          if (auto b = sub->bind(1, group_id); !b) return sqlite_fail(b.error());
          for (;;) {
            auto row = sub->step();
            if (!row) return sqlite_fail(row.error());
            if (!*row) break;
            ids.push_back(sub->column<std::string>(0));
          }
        }

        // One bound parameter per group; a subtree larger than the engine's parameter limit
        // fails here, before anything is deleted.
        std::string count_sql = "SELECT COUNT(*) FROM canvas_instances WHERE group_id IN (";
        // Only placeholders go into the SQL text, "?,?,?" for three groups; the ids themselves are
        // bound, with parameter numbers starting at 1.
        for (std::size_t i = 0; i < ids.size(); ++i) count_sql += i == 0 ? "?" : ",?";
        count_sql += ")";
        auto count = db.prepare(count_sql);
        if (!count) return sqlite_fail(count.error());
        for (std::size_t i = 0; i < ids.size(); ++i) {
          if (auto b = count->bind(static_cast<int>(i + 1), ids[i]); !b) return sqlite_fail(b.error());
        }
        // COUNT(*) without grouping yields one row even when nothing matches, so only an error
        // needs handling.
        auto row = count->step();
        if (!row) return sqlite_fail(row.error());
        const auto members = static_cast<std::uint64_t>(count->column<std::int64_t>(0));
        // Replacing the statement ends the count query before the delete runs. The count has to
        // come first, as it finds members by a `group_id` that the deletion is meant to clear.
        count = sqlite::Statement();

        // Names only the top group. No statement here removes the nested groups or clears the
        // members' `group_id`, so both depend on the rules of the database schema.
        if (auto d = db.execute("DELETE FROM groups WHERE id = ?1", group_id); !d)
          return sqlite_fail(d.error());
        // The group itself is not counted as a child: a subtree of 4 groups reports 3. Members are
        // counted over the whole subtree, the top group included.
        return GroupDeleteOutcome{ids.size() - 1, members};
      });
}

std::expected<std::vector<GroupDto>, FileServiceError> list_for_page_unlocked(const sqlite::Database& db,
                                                                              std::string_view page_id) {
  // `created_at` counts whole seconds, so groups made within the same second are common; the id
  // then gives them a fixed order. A page without groups, or an unknown one, gives an empty list.
  auto stmt = db.prepare(std::string(group_columns) + "WHERE page_id = ?1 ORDER BY created_at, id");
  if (!stmt) return sqlite_fail(stmt.error());
  if (auto b = stmt->bind(1, page_id); !b) return sqlite_fail(b.error());
  std::vector<GroupDto> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return sqlite_fail(row.error());
    if (!*row) break;
    out.push_back(map_group(*stmt));
  }
  return out;
}

std::expected<std::vector<GroupDto>, FileServiceError> list_for_page(const NotebookConnection& conn,
                                                                     std::string_view page_id) {
  // The guard lives until the function returns, so the lock covers the reading of every row.
  auto guard = db::lock_connection(conn);
  if (!guard) return fail(guard.error());
  return list_for_page_unlocked(guard->database(), page_id);
}

// An instance that already belongs to another group is moved, as its `group_id` is simply
// overwritten. An empty list succeeds if the group exists, and a repeated id is just updated
// twice.
std::expected<void, FileServiceError> assign(const NotebookConnection& conn, std::string_view group_id,
                                             const std::vector<std::string>& instance_ids) {
  if (conn.read_only()) return read_only();
  return db::write_transaction<void>(
      conn, [&](const sqlite::Database& db) -> std::expected<void, FileServiceError> {
        auto group_page = page_of(db, group_id);
        if (!group_page) return fail(group_page.error());
        if (!*group_page) return fail(fse::GroupNotFound{std::string(group_id)});

        // Every id is checked before any is changed, so a refused call changes nothing.
        auto page = db.prepare("SELECT page_id FROM canvas_instances WHERE id = ?1");
        if (!page) return sqlite_fail(page.error());
        for (const std::string& id : instance_ids) {
          // SQLite refuses to bind to a statement that has been stepped and not reset, so this
          // must come before each new id.
          page->reset();
          if (auto b = page->bind(1, id); !b) return sqlite_fail(b.error());
          auto row = page->step();
          if (!row) return sqlite_fail(row.error());
          if (!*row) return fail(fse::InstanceNotFound{id});
          if (page->column<std::string>(0) != **group_page)
            return fail(fse::GroupCrossPage{"instance_on_other_page"});
        }
        // Ends the lookup on `canvas_instances` before the same table is updated.
        page = sqlite::Statement();

        for (const std::string& id : instance_ids) {
          auto r =
              db.execute("UPDATE canvas_instances SET group_id = ?2, updated_at = unixepoch() WHERE id = ?1",
                         id, group_id);
          if (!r) return sqlite_fail(r.error());
        }
        return {};
      });
}

// Neither group nor page is looked at, so the ids may come from several of them. An instance that
// was in no group still gets a new `updated_at`.
std::expected<void, FileServiceError> unassign(const NotebookConnection& conn,
                                               const std::vector<std::string>& instance_ids) {
  if (conn.read_only()) return read_only();
  return db::write_transaction<void>(
      conn, [&](const sqlite::Database& db) -> std::expected<void, FileServiceError> {
        for (const std::string& id : instance_ids) {
          auto r = db.execute(
              "UPDATE canvas_instances SET group_id = NULL, updated_at = unixepoch() WHERE id = ?1", id);
          if (!r) return sqlite_fail(r.error());
        }
        return {};
      });
}

}  // namespace quillstow::groups
