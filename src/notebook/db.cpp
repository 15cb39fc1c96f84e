#include "notebook/db.hpp"

#include <sqlite3.h>

#include <chrono>
#include <exception>
#include <thread>

namespace quillstow::db {

namespace {

constexpr int open_flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

// WAL setup touches the file header and the -wal/-shm files; a transient I/O error there (a
// network file system, a racing backup tool) is worth two more tries.
constexpr int journal_mode_attempts = 3;
constexpr auto journal_mode_retry_pause = std::chrono::milliseconds(50);

struct Pragma {
  const char* name;
  const char* statement;
};

// Applied in this order after journal_mode. The page cache holds up to 16 MiB (the default is
// 2 MiB): a ranked search over a large index reads its matching rows, their index rows and the
// pages of its hits, and with the default cache those pages are read from the file again on every
// query (over a million index rows the page's queries took about twice as long with 2 MiB). The
// gain stops at about 16 MiB; 64 MiB searched no faster, but every open, search and backup on
// the connection could leave that much behind in the process (a million-page notebook held
// 125 MiB after a few searches, 62 MiB with this size). The memory is taken only as pages are read.
constexpr Pragma later_pragmas[] = {
    {"foreign_keys", "PRAGMA foreign_keys='ON'"},   {"recursive_triggers", "PRAGMA recursive_triggers='ON'"},
    {"synchronous", "PRAGMA synchronous='NORMAL'"}, {"busy_timeout", "PRAGMA busy_timeout=5000"},
    {"cache_size", "PRAGMA cache_size=-16384"},
};

FileServiceError sqlite_text(std::string text) { return FileServiceError{fse::Sqlite{std::move(text)}}; }

}  // namespace

FileServiceError sqlite_error(const sqlite::Error& e) { return sqlite_text(e.message); }

ConnectionGuard::ConnectionGuard(std::shared_ptr<SharedConnection> shared, std::unique_lock<std::mutex> lock)
    : shared_(std::move(shared)), lock_(std::move(lock)), uncaught_at_start_(std::uncaught_exceptions()) {}

ConnectionGuard::~ConnectionGuard() {
  if (lock_.owns_lock() && std::uncaught_exceptions() > uncaught_at_start_) shared_->poisoned = true;
}

std::expected<NotebookConnection, FileServiceError> open_connection(const std::string& path) {
  auto opened = sqlite::Database::open(path, open_flags);
  if (!opened) return std::unexpected(sqlite_error(opened.error()));
  sqlite::Database db = std::move(*opened);  // closed on every failure below

  for (int attempt = 1;; ++attempt) {
    // The pragma answers with the new mode; whether WAL took is not checked here.
    auto r = db.exec("PRAGMA journal_mode='WAL'");
    if (r) break;
    if (r.error().primary() != SQLITE_IOERR || attempt == journal_mode_attempts) {
      return std::unexpected(sqlite_text("pragma journal_mode: " + r.error().message));
    }
    std::this_thread::sleep_for(journal_mode_retry_pause);  // resumes after a signal
  }
  for (const Pragma& p : later_pragmas) {
    if (auto r = db.exec(p.statement); !r) {
      return std::unexpected(sqlite_text(std::string("pragma ") + p.name + ": " + r.error().message));
    }
  }

  NotebookConnection conn;
  conn.shared_ = std::make_shared<SharedConnection>();
  conn.shared_->db = std::move(db);
  return conn;
}

std::expected<ConnectionGuard, FileServiceError> lock_connection(const NotebookConnection& conn) {
  if (!conn.shared_) return std::unexpected(sqlite_text("connection is closed"));
  std::unique_lock lock(conn.shared_->mutex);
  if (conn.shared_->poisoned) return std::unexpected(sqlite_text(poisoned_text));
  return ConnectionGuard(conn.shared_, std::move(lock));
}

std::expected<std::uint32_t, FileServiceError> read_user_version(const sqlite::Database& db) {
  auto v = db.query_value<std::int64_t>("PRAGMA user_version");
  if (!v) return std::unexpected(sqlite_text("read user_version: " + v.error().message));
  if (*v < 0 || *v > 4294967295LL) {
    return std::unexpected(sqlite_text("user_version " + std::to_string(*v) + " out of range for u32"));
  }
  return static_cast<std::uint32_t>(*v);
}

std::expected<void, FileServiceError> vacuum(const NotebookConnection& conn) {
  if (conn.read_only()) return std::unexpected(FileServiceError{fse::ReadOnlyBundle{}});
  auto guard = lock_connection(conn);
  if (!guard) return std::unexpected(guard.error());
  if (auto r = (*guard)->exec("VACUUM"); !r) return std::unexpected(sqlite_error(r.error()));
  return {};
}

}  // namespace quillstow::db
