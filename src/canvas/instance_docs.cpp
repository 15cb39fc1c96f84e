/*
 * Stores one document per instance, with its schema version, in two SQLite tables that share the
 * same read, update and get code; a Table of SQL texts selects which table is used. Functions
 * taking a sqlite::Database run directly on that handle and add neither a lock nor a transaction,
 * so they can be combined inside a caller's own transaction. Those taking a NotebookConnection
 * wrap the same steps: getters hold the connection lock, writers go through in_transaction. A row
 * has to be seeded before it can be updated, and only set_sketch_doc seeds a missing row itself.
 */
#include "canvas/instance_docs.hpp"

#include <sqlite3.h>

#include <limits>
#include <utility>

#include "canvas/store_failures.hpp"
#include "notebook/db_write.hpp"

namespace quillstow::instance_docs {
namespace {

using canvas_store::fail;
using canvas_store::sqlite_fail;

// SQLite integers are signed 64-bit, so a stored version may not fit. Anything outside the range
// becomes 0 instead of wrapping: 4294967295 is kept, while -1, which a plain cast would turn into
// 4294967295, gives 0.
std::uint32_t stored_u32(std::int64_t v) {
  return v < 0 || v > std::numeric_limits<std::uint32_t>::max() ? 0 : static_cast<std::uint32_t>(v);
}

// The two families differ only in their table; the names are fixed texts, never data.
struct Table {
  // Both tables must number their parameters alike, because the shared code binds by position: ?1
  // the instance id, ?2 the data, ?3 the schema version.
  const char* insert;
  const char* select;
  // Leaves created_at untouched, so that column keeps the time of seeding.
  const char* update;
};

constexpr Table sketch{
    "INSERT INTO sketch_instances(instance_id, data, schema_version, created_at, updated_at) "
    "VALUES (?1, ?2, ?3, unixepoch(), unixepoch())",
    "SELECT data, schema_version FROM sketch_instances WHERE instance_id = ?1",
    "UPDATE sketch_instances SET data = ?2, schema_version = ?3, updated_at = unixepoch() WHERE instance_id "
    "= ?1"};
constexpr Table rich_text{
    "INSERT INTO rich_text_instances(instance_id, data, schema_version, created_at, updated_at) "
    "VALUES (?1, ?2, ?3, unixepoch(), unixepoch())",
    "SELECT data, schema_version FROM rich_text_instances WHERE instance_id = ?1",
    "UPDATE rich_text_instances SET data = ?2, schema_version = ?3, updated_at = unixepoch() "
    "WHERE instance_id = ?1"};

sqlite::Result<std::optional<InstanceDoc>> read(const Table& t, const sqlite::Database& db,
                                                std::string_view id) {
  auto stmt = db.prepare(t.select);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind(1, id); !b) return std::unexpected(b.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  // A missing row is a successful result holding an empty optional; the error side is kept for
  // SQLite failures.
  if (!*row) return std::optional<InstanceDoc>();
  // Column indexes follow the order of the SELECT list: data is 0, schema_version is 1.
  return std::optional<InstanceDoc>(
      InstanceDoc{stmt->column<std::string>(0), stored_u32(stmt->column<std::int64_t>(1))});
}

std::expected<void, FileServiceError> update(const Table& t, const sqlite::Database& db, std::string_view id,
                                             std::string_view data, std::uint32_t schema_version) {
  if (auto r = db.execute(t.update, id, data, schema_version); !r) return sqlite_fail(r.error());
  // An UPDATE that matches no row still succeeds in SQLite, so the change count is what reveals a
  // missing document. Rewriting identical data counts as a change and is not mistaken for one. The
  // count belongs to the latest write, so no other statement may come between.
  if (db.changes() == 0) return fail(fse::InstanceNotFound{std::string(id)});
  return {};
}

std::expected<std::optional<InstanceDoc>, FileServiceError> get(const Table& t,
                                                                const NotebookConnection& conn,
                                                                std::string_view id) {
  // The guard lives until return, so the statement inside read is prepared, stepped and destroyed
  // under the lock.
  auto guard = db::lock_connection(conn);
  if (!guard) return fail(guard.error());
  auto doc = read(t, guard->database(), id);
  if (!doc) return sqlite_fail(doc.error());
  return std::move(*doc);
}

// Refuses a read-only notebook, then runs `body` in one write transaction.
template <class Body>
std::expected<void, FileServiceError> in_transaction(const NotebookConnection& conn, Body&& body) {
  // Checked first, so a read-only notebook gets ReadOnlyBundle without a transaction being
  // started.
  if (conn.read_only()) return fail(fse::ReadOnlyBundle{});
  return db::write_transaction<void>(conn, std::forward<Body>(body));
}

}  // namespace

std::expected<void, FileServiceError> seed_sketch_doc(const sqlite::Database& db,
                                                      std::string_view instance_id,
                                                      std::uint32_t schema_version) {
  auto r = db.execute(sketch.insert, instance_id, blank_sketch, schema_version);
  if (r) return {};
  // The cases are extended result codes; a plain SQLITE_CONSTRAINT would match neither and end in
  // the default branch. A foreign key failure means the instance row is absent, a primary key
  // failure that its document already exists.
  switch (r.error().code) {
    case SQLITE_CONSTRAINT_FOREIGNKEY:
      return fail(fse::InstanceNotFound{std::string(instance_id)});
    case SQLITE_CONSTRAINT_PRIMARYKEY:
      return fail(fse::ConstraintViolation{SQLITE_CONSTRAINT_PRIMARYKEY,
                                           "sketch satellite already seeded for this instance"});
    default:
      return sqlite_fail(r.error());
  }
}

sqlite::Result<std::optional<InstanceDoc>> read_sketch_doc(const sqlite::Database& db,
                                                           std::string_view instance_id) {
  return read(sketch, db, instance_id);
}

std::expected<void, FileServiceError> update_sketch_doc(const sqlite::Database& db,
                                                        std::string_view instance_id, std::string_view data,
                                                        std::uint32_t schema_version) {
  return update(sketch, db, instance_id, data, schema_version);
}

std::expected<void, FileServiceError> set_sketch_doc(const NotebookConnection& conn,
                                                     std::string_view instance_id, std::string_view data,
                                                     std::uint32_t schema_version) {
  // Read, optional seed and update share one transaction. A first save therefore inserts the blank
  // sketch and then overwrites it; later saves only update.
  return in_transaction(conn, [&](const sqlite::Database& db) -> std::expected<void, FileServiceError> {
    auto existing = read(sketch, db, instance_id);
    if (!existing) return sqlite_fail(existing.error());
    if (!*existing) {
      // Seeding only when no row was found avoids the already-seeded ConstraintViolation. For an
      // unknown instance the foreign key error returns here as InstanceNotFound, before the
      // update.
      if (auto s = seed_sketch_doc(db, instance_id, schema_version); !s) return s;
    }
    return update(sketch, db, instance_id, data, schema_version);
  });
}

std::expected<std::optional<InstanceDoc>, FileServiceError> get_sketch_doc(const NotebookConnection& conn,
                                                                           std::string_view instance_id) {
  return get(sketch, conn, instance_id);
}

std::expected<void, FileServiceError> seed_rich_text_doc(const sqlite::Database& db,
                                                         std::string_view instance_id,
                                                         std::uint32_t schema_version, bool heading) {
  auto r = db.execute(rich_text.insert, instance_id, heading ? heading_rich_text : blank_rich_text,
                      schema_version);
  if (r) return {};
  // Unlike the sketch seed, a duplicate row has no case of its own here and goes through
  // sqlite_fail.
  if (r.error().code == SQLITE_CONSTRAINT_FOREIGNKEY)
    return fail(fse::InstanceNotFound{std::string(instance_id)});
  return sqlite_fail(r.error());
}

std::expected<void, FileServiceError> seed_rich_text_doc_locked(const NotebookConnection& conn,
                                                                std::string_view instance_id,
                                                                std::uint32_t schema_version, bool heading) {
  return in_transaction(conn, [&](const sqlite::Database& db) {
    return seed_rich_text_doc(db, instance_id, schema_version, heading);
  });
}

sqlite::Result<std::optional<InstanceDoc>> read_rich_text_doc(const sqlite::Database& db,
                                                              std::string_view instance_id) {
  return read(rich_text, db, instance_id);
}

std::expected<void, FileServiceError> update_rich_text_doc(const sqlite::Database& db,
                                                           std::string_view instance_id,
                                                           std::string_view data,
                                                           std::uint32_t schema_version) {
  return update(rich_text, db, instance_id, data, schema_version);
}

std::expected<void, FileServiceError> set_rich_text_doc(const NotebookConnection& conn,
                                                        std::string_view instance_id, std::string_view data,
                                                        std::uint32_t schema_version) {
  // Does not seed: saving to an instance without a rich text row fails with InstanceNotFound, so
  // seeding must come first.
  return in_transaction(conn, [&](const sqlite::Database& db) {
    return update(rich_text, db, instance_id, data, schema_version);
  });
}

std::expected<std::optional<InstanceDoc>, FileServiceError> get_rich_text_doc(const NotebookConnection& conn,
                                                                              std::string_view instance_id) {
  return get(rich_text, conn, instance_id);
}

}  // namespace quillstow::instance_docs
