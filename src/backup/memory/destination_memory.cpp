/*
 * Stores one small JSON file per destination, named by a digest of its id, and changes it in the
 * steps read, callback, bound, write. The change function is the one path that writes these files:
 * it takes the process mutex, then the folder lock, classifies the file through read_file and
 * replaces or removes it whole. The read function takes the mutex alone and answers an empty
 * record for a file it cannot use. At start set_app_data brings older layouts in through the same
 * change, then publishes the folder that app_data hands out.
 */
#include "backup/memory/destination_memory.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <optional>

#include "base/file_ops.hpp"
#include "base/sha256.hpp"
#include "base/unique_fd.hpp"
#include "file_errors/backup_errors.hpp"
#include "json/codec.hpp"
#include "json/containers.hpp"
#include "json/record.hpp"
#include "json/value.hpp"

namespace quillstow::backup::destination_memory {
namespace {

// Files with a higher number are left alone, so a payload shape that older builds would misread
// needs a higher number here.
constexpr std::uint32_t kSchemaVersion = 1;
constexpr std::string_view kLockName = ".lock";

// Only the generation is required, since entries taken over from the older files carry no run and
// no digest.
const json::RecordCodec<OwedWithdrawal>& owed_codec() {
  static const json::RecordCodec<OwedWithdrawal> c(
      "OwedWithdrawal",
      {
          json::required("generation_id", &OwedWithdrawal::generation_id, json::text()),
          json::defaulted("run_id", &OwedWithdrawal::run_id, json::text()),
          json::defaulted("manifest_sha256", &OwedWithdrawal::manifest_sha256, json::text()),
      });
  return c;
}

const json::RecordCodec<SentWatermark>& watermark_codec() {
  static const json::RecordCodec<SentWatermark> c(
      "SentWatermark",
      {
          json::required("highest_reserved", &SentWatermark::highest_reserved, json::u64()),
          json::required("highest_committed", &SentWatermark::highest_committed, json::u64()),
          json::required("live_committed", &SentWatermark::live_committed, json::u64()),
      });
  return c;
}

const json::RecordCodec<Remembered>& remembered_codec() {
  // Static like the record codec below, so the list codecs live as long as it does.
  static const json::ListCodec<OwedWithdrawal> owed(owed_codec());
  static const json::ListCodec<std::string> names(json::text());
  static const json::ListCodec<SentWatermark> marks(watermark_codec());
  static const json::RecordCodec<Remembered> c(
      "Remembered", {
                        json::defaulted("owed_withdrawals", &Remembered::owed, owed),
                        json::defaulted("damaged_objects", &Remembered::damaged, names),
                        json::defaulted("watermarks_sent", &Remembered::watermarks_sent, marks),
                    });
  return c;
}

struct Payload {
  std::string destination_id;
  Remembered kept;
};

// The id is stored in full because the file name holds only its digest; read_file compares it with
// the id asked for.
const json::RecordCodec<Payload>& payload_codec() {
  static const json::RecordCodec<Payload> c(
      "DestinationMemory", {
                               json::required("destination_id", &Payload::destination_id, json::text()),
                               json::required("kept", &Payload::kept, remembered_codec()),
                           });
  return c;
}

// The version sits outside the payload, so read_file can judge it before decoding a payload whose
// shape it may not know.
std::string envelope(const Payload& payload) {
  json::Writer w(json::Style::Pretty);
  w.begin_object();
  w.key("schema_version");
  w.unsigned_integer(kSchemaVersion);
  w.key("payload");
  payload_codec().write(w, payload);
  w.end_object();
  return w.take();
}

// The state decides what change may do: Missing and Damaged start from an empty record and may be
// written over, Read goes on from the stored one, Unreadable and Newer stop the change with the
// file untouched.
enum class ReadState { Missing, Read, Damaged, Unreadable, Newer };

struct ReadResult {
  ReadState state = ReadState::Missing;
  Remembered kept;
};

// The record is filled only in the Read state, so read can pass it on without looking at the
// state.
ReadResult read_file(const fs::path& file, std::string_view destination_id) {
  auto fd = file_ops::open_regular_nofollow(file);
  if (!fd) {
    const int code = fd.error().code();
    if (code == ENOENT) return {};
    // A file that is there but cannot be read now is left as it is; a link, a folder, a FIFO or
    // a device in the file's place holds nothing of this computer's.
    if (code == EIO || code == EACCES || code == EPERM || code == EMFILE || code == ENFILE || code == ENOMEM)
      return {ReadState::Unreadable, {}};
    return {ReadState::Damaged, {}};
  }
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return {ReadState::Unreadable, {}};
  // The size is tested here before anything is loaded, and again after reading up to one byte past
  // the limit, which shows a file that grew in between.
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes)
    return {ReadState::Damaged, {}};
  auto text = file_ops::read_to_end(fd->get(), kMaxFileBytes + 1);
  if (!text) return {ReadState::Unreadable, {}};
  if (text->size() > kMaxFileBytes) return {ReadState::Damaged, {}};
  auto value = json::parse(*text);
  if (!value || !value->is_object()) return {ReadState::Damaged, {}};
  const json::Value* version = value->find("schema_version");
  if (!version || version->type() != json::Value::Type::UInt) return {ReadState::Damaged, {}};
  // Comes before the payload is looked at: a file of version 2 answers Newer, not Damaged, even if
  // its payload has another shape, and so is not overwritten.
  if (version->as_uint() > kSchemaVersion) return {ReadState::Newer, {}};
  const json::Value* payload = value->find("payload");
  if (!payload) return {ReadState::Damaged, {}};
  auto decoded = json::decode_value(payload_codec(), *payload);
  if (!decoded || decoded->destination_id != destination_id) return {ReadState::Damaged, {}};
  return {ReadState::Read, std::move(decoded->kept)};
}

// Runs after the callback, so callers may simply append: of 20 watermarks the first 4 go and the
// 16 newest stay.
void bound(Remembered& kept) {
  keep_newest(kept.owed, kMaxOwed);
  keep_newest(kept.damaged, kMaxDamaged);
  keep_newest(kept.watermarks_sent, kMaxWatermarks);
}

// Past `kMaxFiles`, the files of the destinations changed least recently go (never `keep`).
void bound_files(const fs::path& dir, const fs::path& keep) {
  std::error_code ec;
  std::vector<std::pair<fs::file_time_type, fs::path>> files;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    // Leaves out the lock file and the runs and manifests folders, which share this directory.
    if (p.extension() != ".json" || p.filename().string().starts_with(".")) continue;
    std::error_code e;
    if (!it->is_regular_file(e) || it->is_symlink(e)) continue;
    // A file whose time cannot be read gets the smallest time value and sorts as the oldest.
    files.emplace_back(it->last_write_time(e), p);
    // Ends the scan at 257 entries, which limits the work of one call.
    if (files.size() > 4 * kMaxFiles) break;
  }
  if (files.size() <= kMaxFiles) return;
  std::ranges::sort(files);
  // With 66 files i takes 0 and 1, the two oldest. If one of them is `keep`, it is skipped and no
  // other goes in its stead, so 65 stay.
  for (std::size_t i = 0; i + kMaxFiles < files.size(); ++i)
    if (files[i].second != keep) (void)::unlink(files[i].second.c_str());
}

// Held across a read, its change and its write: a lock within this process and a lock on the
// folder's lock file between processes.
std::mutex& change_mutex() {
  static std::mutex m;
  return m;
}

// Holds an exclusive flock on the lock file for the object's lifetime. The lock file must stay in
// place: after a deletion, a new process would lock a fresh inode and not wait for a holder of the
// old one.
class FolderLock {
 public:
  explicit FolderLock(const fs::path& dir) {
    // O_NOFOLLOW refuses a link in the lock file's place and O_NONBLOCK avoids waiting on a
    // special file there; the fstat below then turns down whatever is not a regular file.
    fd_ = ::open((dir / kLockName).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd_ >= 0) {
      struct stat st {};
      if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        return;
      }
      // A signal can end the wait with EINTR; only then is the call repeated.
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~FolderLock() {
    // Closing the descriptor also releases the lock.
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time.
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_ = -1;
};

// This mutex guards the path alone; file work runs under change_mutex instead.
struct Global {
  std::mutex mutex;
  fs::path app_data;
};
Global& global() {
  static Global g;
  return g;
}

// A small file an earlier version kept, read whole as JSON: nothing for a link, a FIFO, a huge
// or a damaged file.
std::optional<json::Value> read_old(const fs::path& file) {
  auto fd = file_ops::open_regular_nofollow(file);
  if (!fd) return std::nullopt;
  auto text = file_ops::read_to_end(fd->get(), kMaxFileBytes + 1);
  if (!text || text->size() > kMaxFileBytes) return std::nullopt;
  auto value = json::parse(*text);
  if (!value || !value->is_object()) return std::nullopt;
  return std::move(*value);
}

// Entries that are not strings are passed over and a missing list gives none, so one bad entry
// does not lose the others.
std::vector<std::string> texts_of(const json::Value* list) {
  std::vector<std::string> out;
  if (!list || !list->is_array()) return out;
  for (const json::Value& v : list->as_array())
    if (v.is_string()) out.push_back(v.as_string());
  return out;
}

// The withdrawals earlier versions kept owed beside the run records ("withdrawals-<digest of the
// destination id>.pending", with the generations only): kept on as owed entries that name no
// manifest, which are paid only where no manifest stands under the generation's name.
void upgrade_owed(const fs::path& app_data, const fs::path& runs) {
  std::error_code ec;
  // Paths are collected first because the loop below unlinks files, and whether a running
  // directory iterator notices such changes is unspecified.
  std::vector<fs::path> files;
  for (fs::directory_iterator it(runs, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with("withdrawals-") && name.ends_with(".pending")) files.push_back(it->path());
  }
  for (const fs::path& file : files) {
    if (auto old = read_old(file)) {
      const json::Value* id = old->find("destination_id");
      if (id && id->is_string() && !id->as_string().empty()) {
        const auto generations = texts_of(old->find("generations"));
        auto moved = change(app_data, id->as_string(), [&](Remembered& kept) {
          for (const std::string& g : generations) {
            OwedWithdrawal entry{.generation_id = g};
            // Equality covers all three fields, so an entry from an earlier, interrupted upgrade
            // (empty run and digest) is found and not added twice.
            if (std::ranges::find(kept.owed, entry) == kept.owed.end()) kept.owed.push_back(std::move(entry));
          }
        });
        if (!moved) continue;  // kept where it is for a later start
      }
    }
    (void)::unlink(file.c_str());
  }
}

// The damaged objects earlier versions kept for every destination in one settings file.
void upgrade_damaged(const fs::path& app_data) {
  const fs::path file = app_data / "quillstow" / "backup-damaged-objects.json";
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec))) return;
  if (auto old = read_old(file)) {
    const json::Value* payload = old->find("payload");
    const json::Value* list = payload ? payload->find("destinations") : nullptr;
    if (list && list->is_array())
      for (const json::Value& at : list->as_array()) {
        const json::Value* id = at.find("destination_id");
        if (!id || !id->is_string() || id->as_string().empty()) continue;
        const auto names = texts_of(at.find("objects"));
        // Each destination is a change of its own. If a later one fails, the earlier ones are
        // already moved, and the next start goes through the whole list again without doubling
        // names.
        auto moved = change(app_data, id->as_string(), [&](Remembered& kept) {
          for (const std::string& n : names)
            if (std::ranges::find(kept.damaged, n) == kept.damaged.end()) kept.damaged.push_back(n);
        });
        if (!moved) return;  // kept where it is for a later start
      }
  }
  (void)::unlink(file.c_str());
}

// A folder an earlier version kept below the application data folder, moved into the memory
// unless the memory already has its own.
void move_folder(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  const auto st = fs::symlink_status(from, ec);
  if (ec || !fs::is_directory(st)) return;
  // An existing target wins: the two folders are not merged, and the old one stays where it is.
  if (fs::exists(fs::symlink_status(to, ec))) return;
  fs::create_directories(to.parent_path(), ec);
  // The rename takes the folder over in one step with its contents; the sync of the new parent is
  // there to make the new entry last through a crash.
  if (::rename(from.c_str(), to.c_str()) == 0) (void)file_ops::fsync_dir(to.parent_path());
}

// Moves what earlier versions kept about destinations elsewhere in `app_data` into the memory.
void upgrade(const fs::path& app_data) {
  // Goes before the move of the same folder, because the pending files are looked for under its
  // old path.
  upgrade_owed(app_data, app_data / "backup-runs");
  upgrade_damaged(app_data);
  move_folder(app_data / "backup-runs", kRuns.in(app_data));
  move_folder(app_data / "backup-manifests", kManifests.in(app_data));
}

}  // namespace

fs::path folder_in(const fs::path& app_data) { return app_data / "destination-memory"; }

// The digest gives each id a name of one length, whatever characters the id contains; the
// extension is what bound_files selects by.
fs::path file_of(const fs::path& app_data, std::string_view destination_id) {
  return folder_in(app_data) / (sha256_hex(destination_id) + ".json");
}

Remembered read(const fs::path& app_data, std::string_view destination_id) {
  if (app_data.empty() || destination_id.empty()) return {};
  // The folder lock is not needed to read: other processes replace the file whole, so a reader
  // meets the old or the new content.
  std::lock_guard lock(change_mutex());
  ReadResult r = read_file(file_of(app_data, destination_id), destination_id);
  return std::move(r.kept);
}

// The callback runs with both locks held and must not call read or change, since the mutex is not
// recursive. It may run on an empty record, when there was no file or a damaged one.
std::expected<void, FileServiceError> change(const fs::path& app_data, std::string_view destination_id,
                                             const std::function<void(Remembered&)>& change) {
  if (app_data.empty())
    return std::unexpected(fse::BackupIo{"remember", "this computer has no application data folder"});
  if (destination_id.empty())
    return std::unexpected(fse::BackupIo{"remember", "the destination has no identity marker"});
  const fs::path dir = folder_in(app_data);
  if (auto made = file_ops::create_dirs(dir, 0700); !made)
    return std::unexpected(fse::BackupIo{"remember", made.error().to_string()});
  std::lock_guard lock(change_mutex());
  // Needs the folder to exist, hence create_dirs above. Declared after the mutex guard, it is
  // released before it.
  FolderLock held(dir);
  const fs::path file = file_of(app_data, destination_id);
  ReadResult r = read_file(file, destination_id);
  if (r.state == ReadState::Unreadable)
    return std::unexpected(fse::BackupIo{"remember", "'" + file.string() + "' could not be read"});
  if (r.state == ReadState::Newer)
    return std::unexpected(
        fse::BackupIo{"remember", "'" + file.string() + "' was written by a newer version of Quillstow"});
  if (r.state == ReadState::Damaged) {
    // Whatever is in the file's place (a link, a FIFO, a folder) is not written through.
    std::error_code ec;
    // A folder has to go first, because unlink fails on it and a file cannot be renamed over it.
    if (fs::is_directory(fs::symlink_status(file, ec))) fs::remove_all(file, ec);
  }
  // Copied before bound as well, so a stored list over its limit counts as changed and is written
  // back shorter.
  const Remembered before = r.kept;
  change(r.kept);
  bound(r.kept);
  // An unchanged file is not rewritten and keeps its time, which bound_files sorts by. A damaged
  // one goes on even if the callback did nothing, and is then removed.
  if (r.kept == before && r.state == ReadState::Read) return {};
  // An empty record is kept as no file at all, so ENOENT is a success here.
  if (r.kept == Remembered{}) {
    if (::unlink(file.c_str()) != 0 && errno != ENOENT)
      return std::unexpected(fse::BackupIo{"remember", "'" + file.string() + "' could not be removed"});
    return {};
  }
  auto written =
      file_ops::write_atomic(file, envelope(Payload{std::string(destination_id), std::move(r.kept)}));
  if (!written)
    return std::unexpected(fse::BackupIo{
        "remember", std::string(written.error().step) + ": " + written.error().error.to_string()});
  // Comes after the write, so a failed write costs no other destination its file.
  bound_files(dir, file);
  return {};
}

void set_app_data(const fs::path& app_data) {
  std::error_code ec;
  // An empty path, or one that is no folder, is still stored below, but nothing is created or
  // moved for it.
  if (!app_data.empty() && fs::is_directory(app_data, ec)) {
    // The records and digests kept by other modules go in its folders, made only below a
    // memory folder that exists.
    (void)file_ops::create_dirs(folder_in(app_data), 0700);
    upgrade(app_data);
  }
  // Taken only after the upgrade, so app_data answers the previous path until the files are in
  // place.
  std::lock_guard lock(global().mutex);
  global().app_data = app_data;
}

fs::path app_data() {
  std::lock_guard lock(global().mutex);
  return global().app_data;
}

}  // namespace quillstow::backup::destination_memory
