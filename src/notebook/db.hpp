// The notebook's one database connection: `NotebookConnection` shares it behind one lock,
// `db::lock_connection` is the only way to reach it, and the few operations the store needs.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "file_errors/file_service_error.hpp"
#include "notebook/sqlite.hpp"

namespace quillstow {

class NotebookConnection;
namespace db {
struct SharedConnection;
class ConnectionGuard;
std::expected<NotebookConnection, FileServiceError> open_connection(const std::string& path);
std::expected<ConnectionGuard, FileServiceError> lock_connection(const NotebookConnection& conn);
}  // namespace db

// A handle on the open notebook's SQLite connection: cheap to copy, every copy reaches the same
// connection, which closes when the last copy goes away. `read_only` is enforced by the program
// (the connection itself is always read-write): every writer checks it before writing.
class NotebookConnection {
 public:
  NotebookConnection() = default;  // reaches no connection: locking it fails

  bool read_only() const { return read_only_; }
  // Set by the bundle open for a schema one version newer than this build knows.
  void set_read_only(bool on) { read_only_ = on; }

 private:
  friend std::expected<NotebookConnection, FileServiceError> db::open_connection(const std::string& path);
  friend std::expected<db::ConnectionGuard, FileServiceError> db::lock_connection(
      const NotebookConnection& conn);
  std::shared_ptr<db::SharedConnection> shared_;
  bool read_only_ = false;
};

namespace db {

// What the copies of a `NotebookConnection` share.
struct SharedConnection {
  std::mutex mutex;
  bool poisoned = false;  // guarded by `mutex`
  sqlite::Database db;
};

// Exclusive use of the connection until the guard goes away. Not re-entrant: code that holds
// a guard must not lock the same connection again. A guard destroyed while an exception
// unwinds through it poisons the lock: the holder stopped half-way and the connection may be in
// a state no one planned for (an open transaction, a half-run group of statements).
class ConnectionGuard {
 public:
  ConnectionGuard(ConnectionGuard&&) noexcept = default;
  ConnectionGuard& operator=(ConnectionGuard&&) = delete;
  ConnectionGuard(const ConnectionGuard&) = delete;
  ConnectionGuard& operator=(const ConnectionGuard&) = delete;
  ~ConnectionGuard();

  const sqlite::Database& operator*() const { return shared_->db; }
  const sqlite::Database* operator->() const { return &shared_->db; }
  const sqlite::Database& database() const { return shared_->db; }

 private:
  friend std::expected<ConnectionGuard, FileServiceError> lock_connection(const NotebookConnection& conn);
  ConnectionGuard(std::shared_ptr<SharedConnection> shared, std::unique_lock<std::mutex> lock);

  std::shared_ptr<SharedConnection> shared_;
  std::unique_lock<std::mutex> lock_;
  int uncaught_at_start_;
};

// Opens `notebook.db` at `path` (a plain path, or a "file:" URI) with the notebook's pragmas:
// journal_mode WAL (retried after SQLite I/O errors), foreign_keys, recursive_triggers,
// synchronous NORMAL, busy_timeout 5000 ms, a page cache of up to 16 MiB. Fails with `Sqlite`.
std::expected<NotebookConnection, FileServiceError> open_connection(const std::string& path);

// Exclusive use of the connection; `Sqlite` ("connection mutex poisoned: ...") once a holder
// failed abnormally. Does not look at `read_only`.
std::expected<ConnectionGuard, FileServiceError> lock_connection(const NotebookConnection& conn);

// The database's `user_version`; call it on a locked connection.
std::expected<std::uint32_t, FileServiceError> read_user_version(const sqlite::Database& db);

// Runs VACUUM under the lock; refused with `ReadOnlyBundle` on a read-only connection.
std::expected<void, FileServiceError> vacuum(const NotebookConnection& conn);

// An SQLite failure as the stores report it: `Sqlite` with SQLite's message.
FileServiceError sqlite_error(const sqlite::Error& e);

// The text of a poisoned lock.
inline constexpr const char* poisoned_text =
    "connection mutex poisoned: poisoned lock: another task failed inside";

}  // namespace db

}  // namespace quillstow
