#include "canvas/instance_lifecycle.hpp"

#include <utility>

#include "audit/audit_emit.hpp"
#include "canvas/store_failures.hpp"
#include "notebook/sqlite.hpp"

namespace quillstow::instances {
namespace {

using canvas_store::fail;
using canvas_store::sqlite_fail;

void refuse(std::string_view id, std::string_view refusal) {
  audit_emit::emit_failed(lifecycle_failed_stream, "instance_lifecycle_refused",
                          {{"instance_id", id}, {"refusal", refusal}});
}

// What a lifecycle change found before it wrote: the row's state text, or no row.
enum class Found { Missing, Archived, NotArchived };

std::expected<Found, FileServiceError> current_state(const sqlite::Database& db, std::string_view id) {
  auto stmt = db.prepare("SELECT lifecycle FROM canvas_instances WHERE id = ?1");
  if (!stmt) return sqlite_fail(stmt.error());
  if (auto b = stmt->bind(1, id); !b) return sqlite_fail(b.error());
  auto row = stmt->step();
  if (!row) return sqlite_fail(row.error());
  if (!*row) return Found::Missing;
  // Only the exact word counts as archived: any other text stored there can still be archived.
  return stmt->column<std::string>(0) == "archived" ? Found::Archived : Found::NotArchived;
}

// Runs `update` (bound with the id first) and reads the row back, inside the open transaction.
template <class... Args>
std::expected<InstanceDto, FileServiceError> write_and_read(const sqlite::Database& db, std::string_view sql,
                                                            std::string_view id, const Args&... args) {
  if (auto r = db.execute(sql, id, args...); !r) return sqlite_fail(r.error());
  auto back = query_instance_row(db, id);
  if (!back) return sqlite_fail(back.error());
  if (!*back) return fail(fse::Sqlite{"query returned no rows"});
  return std::move(**back);
}

// An open change of one instance: the connection held, an IMMEDIATE transaction begun (so the
// state read and the update form one unit against other connections too).
struct Change {
  db::ConnectionGuard guard;
  sqlite::Transaction txn;
};

// Both lifecycle changes start alike: a read-only notebook or an unusable lock is refused with
// the same word before anything is read; then the instance must exist and be in the `wanted`
// state. A refusal is recorded once the transaction is rolled back and the lock released.
std::expected<Change, FileServiceError> begin_change(const NotebookConnection& conn, std::string_view id,
                                                     Found wanted) {
  if (conn.read_only()) {
    refuse(id, "read_only_bundle");
    return fail(fse::ReadOnlyBundle{});
  }
  Found found;
  {
    auto guard = db::lock_connection(conn);
    if (!guard) {
      refuse(id, "read_only_bundle");
      return std::unexpected(guard.error());
    }
    auto txn = sqlite::Transaction::begin(guard->database(), sqlite::Transaction::Mode::Immediate);
    if (!txn) return sqlite_fail(txn.error());
    auto state = current_state(guard->database(), id);
    if (!state) return fail(state.error());
    if (*state == wanted) return Change{std::move(*guard), std::move(*txn)};
    found = *state;
  }
  if (found == Found::Missing) {
    refuse(id, "not_found");
    return fail(fse::InstanceNotFound{std::string(id)});
  }
  if (wanted == Found::NotArchived) {
    refuse_already_archived(id);
    return fail(fse::AlreadyArchived{std::string(id)});
  }
  refuse(id, "not_archived");
  return fail(fse::NotArchived{std::string(id)});
}

}  // namespace

void refuse_already_archived(std::string_view id) { refuse(id, "already_archived"); }

std::expected<InstanceDto, FileServiceError> archive(const NotebookConnection& conn, std::string_view id,
                                                     ArchiveReason reason,
                                                     const std::optional<std::string>& note) {
  auto paired = archive_reason::validate(reason, note);
  if (!paired) {
    refuse(id, "invalid_pairing");
    return fail(fse::InvalidLifecycle{paired.error().message()});
  }
  auto change = begin_change(conn, id, Found::NotArchived);
  if (!change) return std::unexpected(change.error());
  const sqlite::Database& db = change->guard.database();

  const std::string_view word = archive_reason_word(paired->reason);
  auto dto = write_and_read(
      db,
      "UPDATE canvas_instances SET lifecycle = ?2, lifecycle_reason = ?3, lifecycle_note = ?4, "
      "lifecycle_at = unixepoch(), updated_at = unixepoch() WHERE id = ?1",
      id, std::string_view("archived"), word, paired->note);
  if (!dto) return dto;
  if (auto c = change->txn.commit(); !c) return sqlite_fail(c.error());
  audit_emit::emit(lifecycle_stream, "instance_archived", {{"instance_id", id}, {"reason", word}});
  return dto;
}

std::expected<InstanceDto, FileServiceError> retrieve(const NotebookConnection& conn, std::string_view id) {
  auto change = begin_change(conn, id, Found::Archived);
  if (!change) return std::unexpected(change.error());
  const sqlite::Database& db = change->guard.database();

  auto dto = write_and_read(
      db,
      "UPDATE canvas_instances SET lifecycle = ?2, lifecycle_reason = NULL, lifecycle_note = NULL, "
      "lifecycle_at = NULL, updated_at = unixepoch() WHERE id = ?1",
      id, std::string_view("active"));
  if (!dto) return dto;
  if (auto c = change->txn.commit(); !c) return sqlite_fail(c.error());
  audit_emit::emit(lifecycle_stream, "instance_retrieved", {{"instance_id", id}});
  return dto;
}

}  // namespace quillstow::instances
