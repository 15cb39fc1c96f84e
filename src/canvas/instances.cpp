/*
 * Creates, reads, moves and deletes rows of `canvas_instances` and turns database results into
 * typed errors. Single rows are read through `query_instance_row` and lists through
 * `list_for_page_unlocked`; both build their query with `select_where` and decode it with
 * `map_row`, so they share one column order. Creating and moving write first and then read the row
 * back, because the database computes part of it. Functions on a `sqlite::Database` rely on the
 * caller's lock, while the writers on a `NotebookConnection` refuse a read-only notebook before
 * they open a transaction.
 */
#include "canvas/instances.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "base/uuid.hpp"
#include "canvas/store_failures.hpp"
#include "notebook/db_write.hpp"

namespace quillstow {

// A linear search for an exact match: "sketch" is found, "Sketch" and the empty string are not.
bool instance_kind::is_known(std::string_view kind) { return std::ranges::find(words, kind) != words.end(); }

namespace instances {
namespace {

using canvas_store::fail;
using canvas_store::sqlite_fail;

// Stored versions outside the unsigned 32-bit range read as 0 rather than wrapping.
std::uint32_t stored_u32(std::int64_t v) {
  // The limit widens to 64 bits for the comparison, so nothing is cut off before the test:
  // 4294967295 is kept, 4294967296 and -1 both give 0.
  return v < 0 || v > std::numeric_limits<std::uint32_t>::max() ? 0 : static_cast<std::uint32_t>(v);
}

// `where` becomes part of the SQL text as it stands, so values belong in bound parameters, as both
// callers do with `?1`.
std::string select_where(std::string_view where) {
  return "SELECT " + std::string(columns) + " FROM canvas_instances " + std::string(where);
}

}  // namespace

// The indexes follow the order of `columns`, not that of the struct's fields; a name inserted in
// the middle of that list shifts every index after it. The statement must already stand on a row,
// since nothing here steps it.
sqlite::Result<InstanceDto> map_row(const sqlite::Statement& row) {
  InstanceDto d;
  d.id = row.column<std::string>(0);
  d.page_id = row.column<std::string>(1);
  d.kind = row.column<std::string>(2);
  d.source_hash = row.column<std::string>(3);
  d.x = row.column<std::int64_t>(4);
  d.y = row.column<std::int64_t>(5);
  d.width = row.column<std::int64_t>(6);
  d.height = row.column<std::int64_t>(7);
  d.z_index = row.column<std::int64_t>(8);
  d.settings = row.column<std::string>(9);
  d.schema_version = stored_u32(row.column<std::int64_t>(10));
  d.created_at = row.column<std::int64_t>(11);
  d.updated_at = row.column<std::int64_t>(12);
  d.group_id = row.column<std::optional<std::string>>(13);
  // State, reason and note are parsed together, so a combination that `parse` rejects fails the
  // whole row instead of yielding a partly filled record.
  auto lifecycle =
      archive_reason::parse(row.column<std::string>(14), row.column<std::optional<std::string>>(15),
                            row.column<std::optional<std::string>>(16));
  if (!lifecycle) {
    return std::unexpected(sqlite::Error{
        SQLITE_MISMATCH, "conversion error in column 14 (lifecycle): " + lifecycle.error().message()});
  }
  d.lifecycle = std::move(*lifecycle);
  d.lifecycle_at = row.column<std::optional<std::int64_t>>(17);
  d.z_minor = row.column<std::int64_t>(18);
  return d;
}

sqlite::Result<std::optional<InstanceDto>> query_instance_row(const sqlite::Database& db,
                                                              std::string_view id) {
  auto stmt = db.prepare(select_where("WHERE id = ?1"));
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind(1, id); !b) return std::unexpected(b.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  // No row is a success holding an empty optional, so callers test twice: first for an error, then
  // for a row.
  if (!*row) return std::optional<InstanceDto>();
  auto dto = map_row(*stmt);
  if (!dto) return std::unexpected(dto.error());
  return std::optional<InstanceDto>(std::move(*dto));
}

// The checks and the insert are separate statements and no transaction is begun here; a caller
// that needs them as one unit opens it first, as `create_in_txn` does.
std::expected<InstanceDto, FileServiceError> create(const sqlite::Database& db, std::string_view page_id,
                                                    std::string_view kind, std::string_view source_hash,
                                                    const InstancePlacement& p, std::string_view settings,
                                                    std::uint32_t schema_version) {
  if (!instance_kind::is_known(kind)) return fail(fse::UnknownInstanceKind{std::string(kind)});

  // Any row of `nodes` with this id passes; what sort of node it is isn't looked at.
  auto page = db.prepare("SELECT 1 FROM nodes WHERE id = ?1");
  if (!page) return sqlite_fail(page.error());
  if (auto b = page->bind(1, page_id); !b) return sqlite_fail(b.error());
  auto page_row = page->step();
  if (!page_row) return sqlite_fail(page_row.error());
  if (!*page_row) return fail(fse::NodeNotFound{std::string(page_id)});

  auto blob = db.prepare("SELECT 1 FROM blobs WHERE hash = ?1");
  if (!blob) return sqlite_fail(blob.error());
  if (auto b = blob->bind(1, source_hash); !b) return sqlite_fail(b.error());
  auto blob_row = blob->step();
  if (!blob_row) return sqlite_fail(blob_row.error());
  if (!*blob_row) return fail(fse::InstanceSourceMissing{std::string(source_hash)});

  // The id is made here rather than by the database, so the new row can be read back by it. For
  // the order within the layer, an empty layer gives 0 and one holding 0, 1 and 4 gives 5: gaps
  // aren't filled, and archived instances count too.
  const std::string id = uuid::new_v7();
  // The order within the layer is taken inside the insert itself, so two creates in one layer
  // can never be given the same number.
  auto inserted = db.execute(
      "INSERT INTO canvas_instances(id, page_id, kind, source_hash, x, y, width, height, z_index, z_minor, "
      "settings, schema_version, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
      "(SELECT COALESCE(MAX(z_minor) + 1, 0) FROM canvas_instances WHERE page_id = ?2 AND z_index = ?9), "
      "?10, ?11, unixepoch(), unixepoch())",
      id, page_id, kind, source_hash, p.x, p.y, p.width, p.height, p.z_index, settings, schema_version);
  if (!inserted) {
    // This is an extended result code, so only a foreign key failure gets the same error as the
    // blob check above; other constraint failures, such as a width of 0, go on as plain database
    // errors.
    if (inserted.error().code == SQLITE_CONSTRAINT_FOREIGNKEY) {
      return fail(fse::InstanceSourceMissing{std::string(source_hash)});
    }
    return sqlite_fail(inserted.error());
  }

  // The times and `z_minor` were computed inside the insert, and the group and lifecycle columns,
  // which it doesn't name, took the table's defaults; only a read shows them.
  auto back = query_instance_row(db, id);
  if (!back) return sqlite_fail(back.error());
  if (!*back) return fail(fse::Sqlite{"query returned no rows"});
  return std::move(**back);
}

std::expected<InstanceDto, FileServiceError> create_in_txn(const NotebookConnection& conn,
                                                           std::string_view page_id, std::string_view kind,
                                                           std::string_view source_hash,
                                                           const InstancePlacement& placement,
                                                           std::string_view settings,
                                                           std::uint32_t schema_version) {
  if (conn.read_only()) return fail(fse::ReadOnlyBundle{});
  return db::write_transaction<InstanceDto>(conn, [&](const sqlite::Database& db) {
    return create(db, page_id, kind, source_hash, placement, settings, schema_version);
  });
}

// The guard lives until the return, so the lock covers the whole read; the record owns its strings
// and stays valid afterwards.
std::expected<std::optional<InstanceDto>, FileServiceError> get_locked(const NotebookConnection& conn,
                                                                       std::string_view id) {
  auto guard = db::lock_connection(conn);
  if (!guard) return fail(guard.error());
  auto row = query_instance_row(guard->database(), id);
  if (!row) return sqlite_fail(row.error());
  return std::move(*row);
}

sqlite::Result<std::vector<InstanceDto>> list_for_page_unlocked(const sqlite::Database& db,
                                                                std::string_view page_id) {
  // `z_minor` can repeat within a layer, since `update_geometry` stores an explicit one unchecked;
  // `created_at` and then the unique `id` keep the order of such ties stable.
  auto stmt = db.prepare(select_where("WHERE page_id = ?1 ORDER BY z_index, z_minor, created_at, id"));
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind(1, page_id); !b) return std::unexpected(b.error());
  std::vector<InstanceDto> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto dto = map_row(*stmt);
    // One row that can't be decoded fails the whole list; the rows gathered so far are dropped.
    if (!dto) return std::unexpected(dto.error());
    out.push_back(std::move(*dto));
  }
  return out;
}

std::expected<std::vector<InstanceDto>, FileServiceError> list_for_page(const NotebookConnection& conn,
                                                                        std::string_view page_id) {
  auto guard = db::lock_connection(conn);
  if (!guard) return fail(guard.error());
  auto list = list_for_page_unlocked(guard->database(), page_id);
  if (!list) return sqlite_fail(list.error());
  return std::move(*list);
}

// Example for a row in layer 2 with `z_minor` 3: staying in layer 2 keeps 3, moving to layer 5
// whose highest is 7 gives 8, moving to an empty layer gives 0. An explicit `z_minor` wins in each
// case, and other rows aren't renumbered.
std::expected<InstanceDto, FileServiceError> update_geometry(const NotebookConnection& conn,
                                                             std::string_view id, const InstancePlacement& p,
                                                             std::optional<std::int64_t> z_minor,
                                                             std::string_view settings) {
  if (conn.read_only()) return fail(fse::ReadOnlyBundle{});
  return db::write_transaction<
      InstanceDto>(conn, [&](const sqlite::Database& db) -> std::expected<InstanceDto, FileServiceError> {
    // On the right of SET every column holds its value from before the update: `z_index = ?6`
    // asks whether the layer stays.
    auto updated = db.execute(
        "UPDATE canvas_instances SET x = ?2, y = ?3, width = ?4, height = ?5, z_index = ?6, settings = ?7, "
        "z_minor = CASE "
        "WHEN ?8 IS NOT NULL THEN ?8 "
        "WHEN z_index = ?6 THEN z_minor "
        "ELSE (SELECT COALESCE(MAX(o.z_minor) + 1, 0) FROM canvas_instances o "
        "WHERE o.page_id = canvas_instances.page_id AND o.z_index = ?6 AND o.id <> canvas_instances.id) END, "
        "updated_at = unixepoch() WHERE id = ?1",
        id, p.x, p.y, p.width, p.height, p.z_index, settings, z_minor);
    if (!updated) return sqlite_fail(updated.error());
    // SQLite counts a matched row even when its values stay the same, so 0 means that no row has
    // this id, not that nothing changed.
    if (db.changes() == 0) return fail(fse::InstanceNotFound{std::string(id)});

    auto back = query_instance_row(db, id);
    if (!back) return sqlite_fail(back.error());
    if (!*back) return fail(fse::Sqlite{"query returned no rows"});
    return std::move(**back);
  });
}

std::expected<void, FileServiceError> delete_in_txn(const NotebookConnection& conn, std::string_view id) {
  if (conn.read_only()) return fail(fse::ReadOnlyBundle{});
  return db::write_transaction<void>(
      conn, [&](const sqlite::Database& db) -> std::expected<void, FileServiceError> {
        auto deleted = db.execute("DELETE FROM canvas_instances WHERE id = ?1", id);
        if (!deleted) return sqlite_fail(deleted.error());
        // The count covers rows deleted by the statement itself, not those removed by cascades, so
        // a second delete of the same id ends here.
        if (db.changes() == 0) return fail(fse::InstanceNotFound{std::string(id)});
        return {};
      });
}

}  // namespace instances
}  // namespace quillstow
