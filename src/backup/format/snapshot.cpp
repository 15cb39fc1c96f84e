/*
 * Gathers the facts a backup run needs from the notebook and checks database copies. Taking a
 * snapshot creates a temporary folder, has a verified copy written into it and hashes that copy
 * during its check, then reads freshness and title from the copy, not from the live database. The
 * snapshot object owns the folder throughout, so an early return removes whatever was written.
 * Databases that are read back, whether a fresh copy or a replica, go through one read-only
 * opening routine with restricted schema rights. The remaining functions read the bundle folder
 * directly and list the files to copy.
 */
#include "backup/format/snapshot.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "backup/format/byte_stream.hpp"
#include "backup/format/hashing_stream.hpp"
#include "backup/format/object_key.hpp"
#include "backup/format/saturating.hpp"
#include "backup/format/temp_place.hpp"
#include "base/file_ops.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "file_errors/backup_errors.hpp"
#include "json/records.hpp"
#include "notebook/health.hpp"
#include "notebook/integrity_parts.hpp"
#include "notebook/rollback_copy.hpp"

namespace quillstow {

namespace fs = std::filesystem;

NotebookSnapshot::NotebookSnapshot(NotebookSnapshot&& other) noexcept
    : path(std::move(other.path)),
      size(other.size),
      sha256(std::move(other.sha256)),
      schema_version(other.schema_version),
      notebook_title(std::move(other.notebook_title)),
      freshness(std::move(other.freshness)),
      folder_(std::move(other.folder_)) {
  // A moved-from path is left in an unspecified state, so it is emptied explicitly; otherwise the
  // destructor of the source could delete the folder the new object now owns.
  other.folder_.clear();
}

NotebookSnapshot::~NotebookSnapshot() {
  if (folder_.empty()) return;
  std::error_code ec;
  // The error code overload keeps the destructor from throwing on a file system error; a folder
  // that cannot be deleted is left behind silently.
  fs::remove_all(folder_, ec);
}

void NotebookSnapshot::remove_copy() {
  if (folder_.empty()) return;
  std::error_code ec;
  fs::remove_all(folder_, ec);
  // With the folder name cleared, a second call and the destructor do nothing. The public path
  // member still holds the name of the deleted copy and must not be opened after this.
  folder_.clear();
}

namespace snapshot {
namespace {

FileServiceError snapshot_io(std::string reason) { return fse::BackupIo{"snapshot", std::move(reason)}; }

// A database that may have come from a destination: read-only, and its schema may not run
// functions or views with side effects on our behalf.
sqlite::Result<sqlite::Database> open_untrusted(const fs::path& path) {
  // NOMUTEX leaves out SQLite's own locking of the connection, so a connection opened here may be
  // used by one thread at a time only.
  auto db = sqlite::Database::open(path.native(), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  if (!db) return db;
  sqlite3_db_config(db->handle(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(db->handle(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  return db;
}

// The title is optional information: a database that does not open, a failed query and a NULL name
// all give no title, and none of them fails the snapshot.
std::optional<std::string> read_title(const fs::path& path) {
  auto db = open_untrusted(path);
  if (!db) return std::nullopt;
  auto title =
      db->query_value<std::optional<std::string>>("SELECT name FROM nodes WHERE kind = 'notebook' LIMIT 1");
  return title ? *title : std::nullopt;
}

std::expected<HashedStream, FileServiceError> hash_file(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd)
    return std::unexpected(snapshot_io("the snapshot could not be reopened to hash: " +
                                       std::string(io_kind_description(IoError::last()))));
  FdSource source(fd.get());
  auto hashed = hash_to_end(source);
  if (!hashed)
    return std::unexpected(
        snapshot_io("the snapshot could not be hashed: " + std::string(io_kind_description(hashed.error()))));
  return *hashed;
}

// Any failure of stat counts as 0, not only a missing file. Unlike the listing of files below,
// this follows symbolic links.
std::uint64_t size_or_zero(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

FileServiceError plan_io(const IoError& e) { return fse::BackupIo{"plan", e.to_string()}; }

// The key of a file at `path`: the prefix and each component of its path below `root`, or
// nothing when it does not lie below the root.
std::optional<std::string> key_below(const fs::path& path, const fs::path& root, std::string_view prefix) {
  // The comparison is purely textual, so both paths must be spelled from the same base. With root
  // /n/assets and prefix "assets", /n/assets/x/a.png gives x/a.png and the key "assets/x/a.png",
  // while /n/other gives a path that starts with ".." and is refused.
  const fs::path rel = path.lexically_relative(root);
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  std::string key(prefix);
  for (const fs::path& part : rel) {
    if (part == ".") continue;
    key += '/';
    key += utf8::decode_lossy(part.native());
  }
  return key;
}

}  // namespace

std::expected<void, FileServiceError> quick_check(const sqlite::Database& db) {
  // The argument 1 ends the check at the first problem, which is enough to refuse the source and
  // gives one line of text for the message.
  auto result = db.query_value<std::string>("PRAGMA quick_check(1)");
  if (!result)
    return std::unexpected(
        fse::BackupSourceIntegrity{"the integrity check could not be run: " + result.error().message});
  if (!health::answered_ok(*result))
    return std::unexpected(fse::BackupSourceIntegrity{
        *result + ". Nothing was written to the destination and any existing backup was left untouched."});
  return {};
}

std::expected<void, FileServiceError> quick_check_beside(const sqlite::Database& db) {
  const char* file = sqlite3_db_filename(db.handle(), "main");
  auto own = sqlite::Database::open(file ? file : "", SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  // The name is tested even when opening succeeded: a database in memory has no file name, and for
  // an empty name SQLite opens a new temporary database, whose clean answer would say nothing
  // about the notebook.
  if (!own || !file || !*file)
    return std::unexpected(fse::BackupSourceIntegrity{
        "the integrity check could not be run: " +
        (own ? std::string("the notebook has no file of its own") : own.error().message)});
  return quick_check(*own);
}

std::expected<void, FileServiceError> check_size(std::uint64_t size) {
  if (size > kSizeLimit) return std::unexpected(fse::DestinationObjectTooLarge{size, kSizeLimit});
  return {};
}

std::expected<NotebookSnapshot, FileServiceError> take(const sqlite::Database& db, bool source_checked) {
  auto folder = temp_place::create_folder();
  if (!folder) return std::unexpected(snapshot_io(folder.error().to_string()));
  // Owns the folder from here on: every early return deletes it.
  NotebookSnapshot snap(*folder);
  snap.path = *folder / "snapshot.db";

  // Read before copying, because the copy is verified against this version.
  auto version = db.query_value<std::int64_t>("PRAGMA user_version");
  if (!version)
    return std::unexpected(
        snapshot_io("could not read the notebook's schema version: " + version.error().message));
  snap.schema_version = static_cast<std::uint32_t>(*version);

  // The copy lives only as long as the run: it is hashed (while it is checked) and sent, never kept.
  std::optional<std::expected<HashedStream, FileServiceError>> hashed;
  // The callback stores its result in the local above, which outlives this call. The hash result
  // is looked at only after the copy has succeeded, so a copy that failed before calling back
  // never leads to reading the empty optional.
  auto size = rollback_copy::make_verified_copy(
      db, snap.path, snap.schema_version,
      {.source_checked = source_checked, .durable = false, .while_checked = [&hashed](const fs::path& copy) {
         hashed.emplace(hash_file(copy));
       }});
  if (!size) return std::unexpected(size.error());
  snap.size = *size;
  if (auto r = check_size(snap.size); !r) return std::unexpected(r.error());

  auto freshness = read_freshness(snap.path);
  if (!freshness) return std::unexpected(freshness.error());
  snap.freshness = std::move(*freshness);
  // The title and the freshness come from the copy, so they describe the very bytes that are
  // hashed, even if the notebook changes later.
  snap.notebook_title = read_title(snap.path);

  if (!*hashed) return std::unexpected(hashed->error());
  // Two independent measurements of one file must agree; a difference means the digest does not
  // cover the bytes whose size would be recorded with it.
  if ((*hashed)->count != snap.size)
    return std::unexpected(snapshot_io("the snapshot measured " + std::to_string(snap.size) +
                                       " bytes when written and " + std::to_string((*hashed)->count) +
                                       " when hashed"));
  snap.sha256 = hex::encode_digest(**hashed).sha256;
  return snap;
}

std::expected<void, FileServiceError> verify_replica(const fs::path& path, std::uint32_t expected_version) {
  HealthFindings findings;
  {
    auto db = open_untrusted(path);
    if (!db)
      return std::unexpected(fse::BackupGateFailed{
          "snapshot",
          "the replica could not be verified: the database could not be opened: " + db.error().message});
    // The lambda gives each part a connection with the same restrictions as the first one, since a
    // connection without a mutex cannot be shared between parts running side by side.
    health::check_integrity_in_parts(
        *db, [&path] { return open_untrusted(path); }, findings);
    health::check_foreign_keys(*db, findings);
    health::check_schema_version(*db, expected_version, findings);
    health::check_table_presence(*db, findings);
  }
  // All checks have run by now and their connection is closed. Findings are searched in the order
  // they were added, and those below Critical do not make the replica unusable.
  for (const HealthFinding& f : findings)
    if (f.severity == Severity::Critical)
      return std::unexpected(fse::BackupGateFailed{"snapshot", "the replica is not usable: " + f.detail});
  return {};
}

std::expected<records::Freshness, FileServiceError> read_freshness(const fs::path& path) {
  auto db = open_untrusted(path);
  if (!db)
    return std::unexpected(
        fse::BackupGateFailed{"freshness", "the snapshot could not be opened: " + db.error().message});
  records::Freshness freshness;
  // The table names are joined into the SQL text, since a table name cannot be a bound parameter;
  // they come from this fixed list only.
  for (const char* table : {"nodes", "canvas_instances"}) {
    auto count = db->query_value<std::int64_t>(std::string("SELECT count(*) FROM ") + table);
    if (!count)
      return std::unexpected(fse::BackupGateFailed{
          "freshness", std::string("could not count rows in ") + table + ": " + count.error().message});
    freshness.expected_row_counts[table] = *count;
    // max() over an empty table is NULL, which coalesce turns into 0. A failed count ends the
    // function, whereas a failed query here counts as 0, so the other table can still supply the
    // newest time.
    auto newest =
        db->query_value<std::int64_t>(std::string("SELECT coalesce(max(updated_at), 0) FROM ") + table);
    freshness.max_updated_at = std::max(freshness.max_updated_at, newest.value_or(0));
  }
  return freshness;
}

std::expected<std::string, FileServiceError> read_format_manifest(const fs::path& bundle) {
  UniqueFd fd(::open((bundle / "format.json").c_str(), O_RDONLY | O_CLOEXEC));
  // When opening failed, the error is taken at once, before another call can overwrite errno.
  std::expected<std::string, IoError> bytes =
      fd ? file_ops::read_to_end(fd.get())
         : std::expected<std::string, IoError>(std::unexpected(IoError::last()));
  if (!bytes)
    return std::unexpected(
        fse::BackupIo{"plan", "could not read the notebook's format manifest: " + bytes.error().to_string()});
  auto manifest = records::read_format_manifest(*bytes);
  if (!manifest)
    return std::unexpected(fse::BackupIo{
        "plan", "the notebook's format manifest is unreadable: " + manifest.error().to_string()});
  return manifest->notebook_id;
}

std::uint64_t database_size(const fs::path& bundle) {
  // Committed pages may still be in the write-ahead log and not in the main file, so both are
  // counted. A page present in both counts twice, which makes this an upper estimate rather than
  // the size of a copy.
  return saturating_add(size_or_zero(bundle / "notebook.db"), size_or_zero(bundle / "notebook.db-wal"));
}

// Calls itself for each subfolder with the same root and prefix, so keys keep their full relative
// path at any depth. Entries follow the order of readdir, which is not sorted, and those added
// before a failure stay in the plan.
std::expected<void, FileServiceError> plan_files(const fs::path& folder, const fs::path& root,
                                                 std::string_view prefix, std::vector<PlannedFile>& plan) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    if (errno == ENOENT) return {};
    return std::unexpected(plan_io(IoError::last()));
  }
  // Closes the folder on every way out, including a failure passed up from a subfolder.
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{dir};
  for (;;) {
    // readdir returns null both at the end and on an error and leaves errno untouched at the end,
    // so errno must be zeroed before each call to tell the two apart.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) return std::unexpected(plan_io(IoError::last()));
      return {};
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const fs::path path = folder / name;
    struct stat st;
    // lstat describes a link itself, so links match neither branch below and cannot lead the walk
    // out of the folder or into a loop. An entry that cannot be examined, such as one deleted
    // since it was listed, is skipped.
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      auto key = key_below(path, root, prefix);
      // A file whose key breaks the rules is left out of the plan without an error.
      if (!key || destination::key_rule_broken(*key)) continue;
      plan.push_back({std::move(*key), path, static_cast<std::uint64_t>(st.st_size)});
    } else if (S_ISDIR(st.st_mode)) {
      if (auto r = plan_files(path, root, prefix, plan); !r) return r;
    }
  }
}

std::int64_t now(const Clock& clock) {
  const std::int64_t s = clock.unix_seconds();
  return s < 0 ? 0 : s;
}

}  // namespace snapshot
}  // namespace quillstow
