/*
 * Makes full copies of a notebook database with `VACUUM INTO`, checks them, and looks after the
 * versioned ones kept beside the notebook. Before a migration, take_pre_migration_copy takes the
 * connection lock and copy_under_lock checks the source, tries to reuse a recent copy, and
 * otherwise writes a temporary file, validates it, renames it into place and prunes. The final
 * name is only taken by that rename, so a failed attempt leaves earlier copies as they were.
 * make_verified_copy shares the writing and validating steps but writes straight to the caller's
 * target, with no rename and no pruning.
 */
#include "notebook/rollback_copy.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <thread>

#include "audit/audit_emit.hpp"
#include "base/file_ops.hpp"
#include "base/io_error.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "notebook/free_space.hpp"
#include "notebook/health.hpp"
#include "notebook/integrity_parts.hpp"

namespace quillstow {
namespace rollback_copy {
namespace {

namespace fs = std::filesystem;

// The floor of the margin: it outweighs the tenth taken in required_bytes until database and WAL
// together reach 10 MiB.
constexpr std::uint64_t kMinMarginBytes = 1'048'576;
// Counts the first try too, so there are at most two retries and 100 ms of pauses.
constexpr int kVacuumAttempts = 3;
constexpr auto kVacuumRetryPause = std::chrono::milliseconds(50);

// The two sizes are filled in only for failures about room on the disk; for other failures they
// stay empty.
FileServiceError failed(std::string_view stage, std::string reason,
                        std::optional<std::uint64_t> required = {},
                        std::optional<std::uint64_t> available = {}) {
  return fse::PreMigrationBackupFailed{std::string(stage), std::move(reason), required, available};
}

std::string not_enough_space(std::uint64_t required, std::uint64_t available) {
  return "not enough free space for the pre-migration rollback copy: " + std::to_string(required) +
         " bytes required, " + std::to_string(available) +
         " bytes available. Free up space and open the notebook again.";
}

// A wrapped sum would come out small and slip through the free-space test; UINT64_MAX makes that
// test fail instead.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out;
  return __builtin_add_overflow(a, b, &out) ? UINT64_MAX : out;
}

// Missing and unreadable files look the same to the caller. erase_copy calls stat itself because
// it needs errno to tell them apart.
std::optional<struct stat> stat_of(const fs::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return st;
}

// A notebook without a WAL file is normal, so a missing file simply adds nothing to the sum.
std::uint64_t size_or_zero(const fs::path& p) {
  const auto st = stat_of(p);
  return st ? static_cast<std::uint64_t>(st->st_size) : 0;
}

// Nanoseconds are kept because reusable_copy orders writes that can fall within the same second.
std::chrono::nanoseconds mtime_of(const struct stat& st) {
  return std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
}

// Names in `dir`, "." and ".." left out; nothing when it cannot be read.
std::vector<std::string> names_in(const fs::path& dir) {
  // The names are gathered in full before the caller acts on them, so files are not deleted while
  // the folder is still being read.
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return names;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(d);
  return names;
}

// Matches "notebook.db.bak-v7.tmp-812-..." but not the published "notebook.db.bak-v7". The version
// and process id are not looked at, so leftovers of other runs match as well.
bool is_stale_temporary(std::string_view name) {
  return name.size() > 16 && name.starts_with(kCopyPrefix) && name.find(".tmp-") != std::string_view::npos;
}

// The file lies in the same folder as the final one, so that publishing is a rename within one
// folder. The ".tmp-" after the digits makes copy_version refuse the name, which keeps
// half-written copies out of listing and pruning.
fs::path temporary_path(const fs::path& root, std::uint32_t version) {
  static std::atomic<std::uint64_t> counter{0};
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 would put a minus sign in the name; it is clamped to 0, and the
  // counter still tells names of this process apart.
  const auto nanos =
      std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
  return root / (std::string(kCopyPrefix) + std::to_string(version) + ".tmp-" + std::to_string(::getpid()) +
                 "-" + std::to_string(nanos) + "-" + std::to_string(counter.fetch_add(1)));
}

// The size of the file the connection's main database lives in (0 when unknown).
std::uint64_t live_database_size(const sqlite::Database& db) {
  // SQLite gives a null or empty name for a database that has no file, such as one in memory.
  const char* name = sqlite3_db_filename(db.handle(), "main");
  return name && *name ? size_or_zero(name) : 0;
}

}  // namespace

std::optional<std::uint32_t> copy_version(std::string_view name) {
  if (name.size() <= kCopyPrefix.size() || !name.starts_with(kCopyPrefix)) return std::nullopt;
  const std::string_view digits = name.substr(kCopyPrefix.size());
  // This test turns away temporary names: "7.tmp-812-..." contains characters that are not digits.
  if (!std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint32_t v = 0;
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // 4294967295 is the largest version accepted; 4294967296 is out of range for from_chars and
  // gives nothing.
  if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return std::nullopt;
  return v;
}

fs::path copy_path(const fs::path& root, std::uint32_t version) {
  return root / (std::string(kCopyPrefix) + std::to_string(version));
}

// With a database of 50,000,000 bytes and a WAL of 2,000,000 the sum is 52,000,000, the margin
// 5,200,000 and the result 57,200,000. With 4,000,000 in all, a tenth is only 400,000, so the 1
// MiB floor applies and the result is 5,048,576.
std::uint64_t required_bytes(const fs::path& root) {
  const std::uint64_t sum =
      saturating_add(size_or_zero(root / "notebook.db"), size_or_zero(root / "notebook.db-wal"));
  return saturating_add(sum, std::max(sum / 10, kMinMarginBytes));
}

// Callers run this before they delete or replace a file, which is what makes the message's promise
// about the existing copy true. Findings below critical do not stop the copy.
std::expected<void, FileServiceError> check_source_integrity(const sqlite::Database& db) {
  HealthFindings findings;
  health::check_integrity(db, false, findings);
  for (const HealthFinding& f : findings) {
    if (f.severity == Severity::Critical)
      return std::unexpected(failed("source_integrity", f.detail +
                                                            ", so no rollback copy was made and the existing "
                                                            "rollback copy was left untouched"));
  }
  return {};
}

std::expected<void, FileServiceError> vacuum_into(const sqlite::Database& db, const fs::path& target,
                                                  std::uint64_t required, std::uint64_t available) {
  // The path is bound as SQL text, so it needs no quoting but has to be valid UTF-8.
  const std::string& path = target.native();
  if (!utf8::is_valid(path))
    return std::unexpected(failed("snapshot", "rollback copy path is not valid UTF-8"));
  for (int attempt = 1;; ++attempt) {
    auto r = db.execute("VACUUM INTO ?1", path);
    if (r) return {};
    const sqlite::Error& e = r.error();
    // `VACUUM INTO` refuses a target that already has content, so whatever the failed attempt
    // wrote is removed before the next one. On the third attempt the condition is false and the
    // error is reported below.
    if (e.primary() == SQLITE_IOERR && attempt < kVacuumAttempts) {
      ::unlink(target.c_str());
      std::this_thread::sleep_for(kVacuumRetryPause);
      continue;
    }
    if (e.primary() == SQLITE_FULL)
      return std::unexpected(failed("snapshot", not_enough_space(required, available), required, available));
    return std::unexpected(failed("snapshot", "could not write the rollback copy: " + e.message));
  }
}

namespace {

std::expected<void, FileServiceError> validate(const fs::path& path, std::uint32_t expected_version,
                                               bool foreign_keys_must_hold) {
  // Without the create flag a missing file is an error here, not a new empty database.
  auto opened = sqlite::Database::open(path.native(), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  if (!opened)
    return std::unexpected(failed("validate",
                                  "the rollback copy could not be verified: the database could not be "
                                  "opened: " +
                                      opened.error().message));
  // All the checks add to this one list, and the first critical entry in it becomes the error
  // text.
  HealthFindings findings;
  // A NOMUTEX connection must not be used by two threads at once, so the check also gets a
  // function that opens further connections to the same copy.
  health::check_integrity_in_parts(
      *opened,
      [&path] { return sqlite::Database::open(path.native(), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX); },
      findings);
  if (foreign_keys_must_hold) health::check_foreign_keys(*opened, findings);
  health::check_schema_version(*opened, expected_version, findings);
  health::check_table_presence(*opened, findings);
  for (const HealthFinding& f : findings) {
    if (f.severity == Severity::Critical)
      return std::unexpected(failed("validate", "the rollback copy is not usable: " + f.detail));
  }
  return {};
}

}  // namespace

// Foreign keys are checked whatever the state of the source, which is stricter than
// make_verified_copy.
std::expected<void, FileServiceError> validate_copy(const fs::path& path, std::uint32_t expected_version) {
  return validate(path, expected_version, true);
}

// The order matters: permissions and contents are settled under the temporary name, and only then
// does the file take the final one. Renaming before the flush could, after a crash, leave the
// final name on a file whose contents never reached the disk.
std::expected<std::optional<std::uint64_t>, FileServiceError> publish_copy(const fs::path& temp_path,
                                                                           const fs::path& final_path) {
  if (::chmod(temp_path.c_str(), 0600) != 0)
    return std::unexpected(
        failed("publish", "could not set file permissions: " + IoError::last().to_string()));
  std::optional<std::uint64_t> size;
  {
    UniqueFd fd(::open(temp_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
      return std::unexpected(
          failed("publish", "could not reopen the rollback copy: " + IoError::last().to_string()));
    if (auto r = file_ops::fsync_fd(fd.get()); !r)
      return std::unexpected(
          failed("publish", "could not flush the rollback copy: " + r.error().to_string()));
    struct stat st;
    // A size that cannot be read is no failure, since the contents are already flushed; the result
    // then holds an empty optional.
    if (::fstat(fd.get(), &st) == 0) size = static_cast<std::uint64_t>(st.st_size);
  }
  // The rename replaces an earlier copy of the same version in one step, so the final name refers
  // to either the old file or the new one.
  if (::rename(temp_path.c_str(), final_path.c_str()) != 0)
    return std::unexpected(
        failed("publish", "could not publish the rollback copy: " + IoError::last().to_string()));
  // A bare file name has an empty parent, which stands for the current folder. The result of the
  // folder flush is ignored because the copy is already in place by then.
  const fs::path dir = final_path.has_parent_path() ? final_path.parent_path() : fs::path(".");
  (void)file_ops::fsync_dir(dir);
  return size;
}

std::vector<ScannedCopy> scan_copies(const fs::path& root) {
  std::vector<ScannedCopy> copies;
  for (const std::string& name : names_in(root)) {
    // The path is built from the name that was found, not with copy_path: "notebook.db.bak-v007"
    // counts as version 7, but copy_path would point to "notebook.db.bak-v7".
    if (auto v = copy_version(name)) copies.push_back({*v, root / name});
  }
  std::ranges::stable_sort(copies, std::ranges::greater{}, &ScannedCopy::version);
  return copies;
}

void prune_copies(const fs::path& root) {
  const auto copies = scan_copies(root);
  // With versions 9, 8 and 7 present, indexes 0 and 1 stay and version 7 is unlinked. With two or
  // fewer the loop does not run.
  for (std::size_t i = kCopiesKept; i < copies.size(); ++i) ::unlink(copies[i].path.c_str());
}

std::vector<RollbackCopyInfo> list_copies(const fs::path& root) {
  std::vector<RollbackCopyInfo> out;
  for (const ScannedCopy& c : scan_copies(root)) {
    RollbackCopyInfo info;
    info.version = c.version;
    // A copy can vanish between the scan and this call; it is then still listed, with size 0 and
    // no time.
    if (const auto st = stat_of(c.path)) {
      info.size_bytes = static_cast<std::uint64_t>(st->st_size);
      // A time before the epoch would turn into a huge number when made unsigned, so it is left
      // out.
      if (st->st_mtim.tv_sec >= 0) info.modified_unix_secs = static_cast<std::uint64_t>(st->st_mtim.tv_sec);
    }
    out.push_back(info);
  }
  return out;
}

std::expected<std::uint64_t, FileServiceError> erase_copy(const fs::path& root, std::uint32_t version) {
  const fs::path path = copy_path(root, version);
  struct stat st;
  // The size has to be read before the unlink, as it is the return value. When it cannot be read,
  // nothing is deleted.
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT)
      return std::unexpected(
          fse::RollbackFileEraseFailed{version, "it is no longer there; the list was out of date"});
    return std::unexpected(
        fse::RollbackFileEraseFailed{version, "its size could not be read: " + IoError::last().to_string()});
  }
  if (::unlink(path.c_str()) != 0)
    return std::unexpected(fse::RollbackFileEraseFailed{version, IoError::last().to_string()});
  return static_cast<std::uint64_t>(st.st_size);
}

std::expected<std::uint64_t, FileServiceError> make_verified_copy(const sqlite::Database& db,
                                                                  const fs::path& target,
                                                                  std::uint32_t expected_version,
                                                                  CopyOptions options) {
  // Runs before the old target is removed, so a damaged source does not cost the caller the file
  // already there.
  if (!options.source_checked)
    if (auto r = check_source_integrity(db); !r) return std::unexpected(r.error());
  ::unlink(target.c_str());
  const fs::path dir = target.has_parent_path() ? target.parent_path() : target;
  const auto space = free_space(dir);
  // Free space does not gate the copy here, unlike in copy_under_lock; the number only goes into
  // the disk-full error.
  const std::uint64_t available = space ? space->available : UINT64_MAX;
  // The disk-full message names what the copy needs: the live database's size.
  {
    // VACUUM INTO syncs its output as the connection syncs the notebook; a copy that is not to
    // outlive the caller's work is written with syncing off, and the setting is put back.
    std::optional<std::int64_t> synchronous;
    if (!options.durable) {
      // When the setting cannot be read, 1 (NORMAL) is what gets restored afterwards.
      synchronous = db.query_value<std::int64_t>("PRAGMA synchronous").value_or(1);
      (void)db.execute("PRAGMA synchronous = OFF");
    }
    auto copied = vacuum_into(db, target, live_database_size(db), available);
    // Put back before the result is looked at, so that a failed copy does not leave the caller's
    // connection with syncing off.
    if (synchronous) (void)db.execute("PRAGMA synchronous = " + std::to_string(*synchronous));
    if (!copied) return std::unexpected(copied.error());
  }
  // Declared ahead of the validation so that its destructor joins the thread on every return
  // below, including a failed validation. An exception escaping `while_checked` would end the
  // program, as with any thread function.
  std::jthread beside;
  if (options.while_checked) beside = std::jthread([&options, &target] { options.while_checked(target); });
  // A copy is faithful when it carries the source's own foreign-key violations: those are the
  // notebook's problem (the repair runs on such notebooks), not a fault of the copy.
  HealthFindings source_keys;
  // Read through the live connection, so it relies on the caller's lock to see the same state that
  // was copied.
  health::check_foreign_keys(db, source_keys);
  if (auto r = validate(target, expected_version, source_keys.empty()); !r) return std::unexpected(r.error());
  struct stat st;
  if (::stat(target.c_str(), &st) != 0)
    return std::unexpected(
        failed("validate", "could not measure the snapshot: " + IoError::last().to_string()));
  return static_cast<std::uint64_t>(st.st_size);
}

namespace {

// Whether the copy of `version` can stand in for a new one: at most a day old, taken after the
// last change to the database and its WAL (an empty WAL holds no change), and still valid.
std::optional<std::uint64_t> reusable_copy(const fs::path& root, std::uint32_t version) {
  const fs::path path = copy_path(root, version);
  const auto copy = stat_of(path);
  if (!copy) return std::nullopt;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto copied_at = mtime_of(*copy);
  // Needed on its own: a copy dated half a second ahead would have its age cut to 0 whole seconds
  // and pass the age test below.
  if (copied_at > now) return std::nullopt;
  // Ages are cut to whole seconds, so 86,400.9 seconds still passes and 86,401 does not.
  if (static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - copied_at).count()) >
      kMaxReuseAgeSecs)
    return std::nullopt;
  // A write within the same clock tick as the copy leaves equal times, so equal counts as changed.
  const auto db = stat_of(root / "notebook.db");
  if (!db || mtime_of(*db) >= copied_at) return std::nullopt;
  if (const auto wal = stat_of(root / "notebook.db-wal");
      wal && wal->st_size > 0 && mtime_of(*wal) >= copied_at)
    return std::nullopt;
  // Comes last because it reads the copy itself, while the tests above need only file times. A
  // failure here is not reported; it just leads to a new copy.
  if (!validate_copy(path, version)) return std::nullopt;
  return static_cast<std::uint64_t>(copy->st_size);
}

// For a reused copy the size is that of the existing file; for a new one it is 0 when it could not
// be read.
struct CopyResult {
  PreMigrationCopyOutcome outcome;
  std::uint64_t size_bytes = 0;
};

std::expected<CopyResult, FileServiceError> copy_under_lock(const sqlite::Database& db, const fs::path& root,
                                                            std::uint32_t version) {
  // Comes before the reuse test, so a damaged source is reported even when a good recent copy
  // exists.
  if (auto r = check_source_integrity(db); !r) return std::unexpected(r.error());
  if (auto size = reusable_copy(root, version)) return CopyResult{PreMigrationCopyOutcome::Skipped, *size};

  const std::uint64_t required = required_bytes(root);
  const auto space = free_space(root);
  // Not knowing the free space counts as a failure here, before anything has been written.
  if (!space)
    return std::unexpected(
        failed("disk_preflight", "could not read free space: " + space.error().to_string()));
  if (space->available < required)
    return std::unexpected(
        failed("disk_preflight", not_enough_space(required, space->available), required, space->available));

  // Has to run before the new temporary file is created, because that file's name would match too.
  for (const std::string& name : names_in(root)) {
    if (is_stale_temporary(name)) ::unlink((root / name).c_str());
  }
  const fs::path temp = temporary_path(root, version);
  auto written = vacuum_into(db, temp, required, space->available);
  // Validated while still under the temporary name, so an unusable copy never takes the final one.
  if (written) written = validate_copy(temp, version);
  if (!written) {
    ::unlink(temp.c_str());
    return std::unexpected(written.error());
  }
  auto size = publish_copy(temp, copy_path(root, version));
  // The temporary file may remain after a failed publish; the sweep above removes it on the next
  // attempt that gets that far.
  if (!size) return std::unexpected(size.error());
  // Old copies go only once the new one is in place.
  prune_copies(root);
  return CopyResult{PreMigrationCopyOutcome::Taken, size->value_or(0)};
}

}  // namespace
}  // namespace rollback_copy

namespace bundle {

std::expected<PreMigrationCopyOutcome, FileServiceError> take_pre_migration_copy(
    const NotebookConnection& conn, const std::filesystem::path& root, std::string_view notebook_id,
    std::uint32_t found_version) {
  // Starts out as the read-only refusal, so a read-only connection skips the block below and is
  // still recorded as a failure.
  std::expected<rollback_copy::CopyResult, FileServiceError> result =
      std::unexpected(FileServiceError{fse::ReadOnlyBundle{}});
  if (!conn.read_only()) {
    auto guard = db::lock_connection(conn);
    if (!guard) {
      result = std::unexpected(guard.error());
    } else if (found_version == 0) {
      // Reached only for a writable, locked connection, so a read-only notebook at version 0 gets
      // the refusal and not `NotNeeded`.
      return PreMigrationCopyOutcome::NotNeeded;
    } else {
      result = rollback_copy::copy_under_lock(**guard, root, found_version);
    }
  }

  if (!result) {
    // Errors of another type, such as the read-only refusal, carry no stage and are recorded as
    // "unknown".
    const auto* e = result.error().get_if<fse::PreMigrationBackupFailed>();
    audit_emit::emit_failed("quillstow.bundle_lifecycle_failed", "pre_migration_backup_failed",
                            {{"notebook_id", notebook_id},
                             {"from_version", found_version},
                             {"stage", e ? e->stage : std::string("unknown")}});
    return std::unexpected(result.error());
  }
  // `NotNeeded` has already returned, so anything other than `Taken` here is `Skipped`.
  const bool taken = result->outcome == PreMigrationCopyOutcome::Taken;
  // `found_version` can be given as the validated version for both outcomes, since a reused copy
  // passes the same validation as a new one. Only the file name is recorded, not the folder.
  audit_emit::emit("quillstow.bundle_lifecycle",
                   taken ? "pre_migration_backup_taken" : "pre_migration_backup_skipped",
                   {{"notebook_id", notebook_id},
                    {"from_version", found_version},
                    {"basename", rollback_copy::copy_path(root, found_version).filename().string()},
                    {"validated_user_version", found_version},
                    {"size_bytes", result->size_bytes}});
  return result->outcome;
}

}  // namespace bundle
}  // namespace quillstow
