/*
 * Brings a notebook database up to a wanted schema version by running the pending steps' SQL
 * inside one transaction. The outer entry refuses a read-only connection, then holds the
 * connection's lock while it reads the version, runs the core and reads the version again. The
 * core runs each pending step's script statement by statement, then its foreign-key check and hook
 * where the step asks for them, and writes `user_version` last, before the commit. Failures inside
 * the core become `MigrationFailed` with a text that names the step or stage.
 */
#include "notebook/migrations.hpp"

#include <string>

#include "audit/event.hpp"

namespace quillstow::migrations {

namespace {

FileServiceError failed(std::string text) { return FileServiceError{fse::MigrationFailed{std::move(text)}}; }

// Runs one step's script statement by statement, so that a failure can name its statement.
std::expected<void, std::string> run_script(const sqlite::Database& db, std::string_view sql) {
  while (!sql.empty()) {
    // Only the first statement is compiled on each pass, and it runs before the next is compiled,
    // because SQLite resolves table names while compiling and a later statement may use a table an
    // earlier one creates.
    std::string_view rest;
    auto stmt = db.prepare(sql, &rest);
    std::string_view text = sql.substr(0, sql.size() - rest.size());
    auto fail = [&](const sqlite::Error& e) {
      // Trim the statement to its own text for the message.
      while (!text.empty() && (text.front() == '\n' || text.front() == ' ')) text.remove_prefix(1);
      while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
      return std::unexpected("statement `" + std::string(text) + "` failed: " + e.message);
    };
    if (!stmt) return fail(stmt.error());
    if (auto r = stmt->run(); !r) return fail(r.error());
    sql = rest;
  }
  return {};
}

std::expected<void, std::string> check_foreign_keys(const sqlite::Database& db) {
  auto stmt = db.prepare("SELECT * FROM pragma_foreign_key_check;");
  if (!stmt) return std::unexpected("foreign key check failed: " + stmt.error().message);
  std::string violations;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected("foreign key check failed: " + row.error().message);
    if (!*row) break;
    // Columns: table, rowid (NULL for tables without one), parent, foreign-key index.
    if (!violations.empty()) violations += "; ";
    // A violation reads like `dataset_rows rowid 7 -> datasets (fk 0)`; all of them are collected,
    // so one failed run reports the full list.
    violations += stmt->column<std::string>(0) + " rowid " +
                  (stmt->is_null(1) ? std::string("NULL") : std::to_string(stmt->column<std::int64_t>(1))) +
                  " -> " + stmt->column<std::string>(2) + " (fk " +
                  std::to_string(stmt->column<std::int64_t>(3)) + ")";
  }
  if (!violations.empty()) return std::unexpected("foreign key violations: " + violations);
  return {};
}

// A lifecycle event of the store, not an audit stream: it tells what the retirement of the
// legacy table threw away, which no other record keeps.
void record_legacy_canvases_purged(std::int64_t canvas_rows, std::int64_t index_rows, std::int64_t tag_rows,
                                   std::int64_t meta_rows) {
  audit::event(audit::Level::Info, "quillstow.schema_migration",
               {{"message", audit::Value::display("v14 retired the legacy canvases table")},
                {"op", "legacy_canvases_purged"},
                {"canvas_rows", canvas_rows},
                {"index_rows", index_rows},
                {"tag_rows", tag_rows},
                {"meta_rows", meta_rows}});
}

}  // namespace

sqlite::Result<void> v14_post_hook(const sqlite::Database& db) {
  // The census holds one row of four counts, and as a temp table it is visible only on the
  // connection that ran step 14's script.
  auto stmt = db.prepare("SELECT canvas_rows, index_rows, tag_rows, meta_rows FROM temp.v14_legacy_census");
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(sqlite::Error{101, "query returned no rows"});
  record_legacy_canvases_purged(stmt->column<std::int64_t>(0), stmt->column<std::int64_t>(1),
                                stmt->column<std::int64_t>(2), stmt->column<std::int64_t>(3));
  stmt = sqlite::Statement();  // finalize before dropping the table it reads
  return db.exec("DROP TABLE IF EXISTS temp.v14_legacy_census;");
}

std::expected<void, FileServiceError> apply_pending(const sqlite::Database& db, std::uint32_t target) {
  const auto& steps = build_migrations();
  auto current = db::read_user_version(db);
  if (!current) return std::unexpected(failed(current.error().message()));
  // A database already at the target returns before a transaction is opened.
  if (*current == target) return {};
  if (*current > target) {
    return std::unexpected(failed("database schema version " + std::to_string(*current) +
                                  " is newer than the latest known version " + std::to_string(target)));
  }
  // Keeps `steps[v - 1]` below in range: with eighteen steps a target of 18 passes and 19 does
  // not.
  if (target > steps.size())
    return std::unexpected(failed("no migration to version " + std::to_string(target)));

  // Every pending step and the version bump commit together or not at all.
  auto tx = sqlite::Transaction::begin(db, sqlite::Transaction::Mode::Deferred);
  if (!tx) return std::unexpected(failed("begin: " + tx.error().message));
  // A step that fails half-way through a legacy rename must not leave the setting on for the
  // rest of the connection's life.
  struct LegacyAlterOff {
    const sqlite::Database& db;
    // Locals are destroyed in reverse order, so this runs while `tx` still exists, on success and
    // on each error return below.
    ~LegacyAlterOff() { (void)db.exec("PRAGMA legacy_alter_table = OFF"); }
  } legacy_alter_off{db};
  for (std::uint32_t v = *current + 1; v <= target; ++v) {
    // Going from version 12 to 14 runs `steps[12]` and `steps[13]`.
    const Migration& m = steps[v - 1];
    const std::string step = "step " + std::to_string(v) + ": ";
    if (auto r = run_script(db, m.up); !r) return std::unexpected(failed(step + r.error()));
    if (m.foreign_key_check) {
      if (auto r = check_foreign_keys(db); !r) return std::unexpected(failed(step + r.error()));
    }
    if (m.up_post_hook != nullptr) {
      if (auto r = m.up_post_hook(db); !r) {
        return std::unexpected(failed(step + "post-hook failed: " + r.error().message));
      }
    }
  }
  if (auto r = db.exec("PRAGMA user_version = " + std::to_string(target)); !r) {
    return std::unexpected(failed("set user_version: " + r.error().message));
  }
  if (auto r = tx->commit(); !r) return std::unexpected(failed("commit: " + r.error().message));
  return {};
}

std::expected<std::pair<std::uint32_t, std::uint32_t>, FileServiceError> migrate_to_latest(
    const NotebookConnection& conn) {
  if (conn.read_only()) return std::unexpected(FileServiceError{fse::ReadOnlyBundle{}});
  // The guard lives to the end of the method, so no other holder of this lock can change the
  // version between the two reads.
  auto guard = db::lock_connection(conn);
  if (!guard) return std::unexpected(guard.error());
  auto from = db::read_user_version(**guard);
  if (!from) return std::unexpected(from.error());
  if (auto r = apply_pending(**guard, latest_version); !r) return std::unexpected(r.error());
  auto to = db::read_user_version(**guard);
  if (!to) return std::unexpected(to.error());
  return std::pair{*from, *to};
}

}  // namespace quillstow::migrations
