#include "canvas/blob_store.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <limits>
#include <optional>

#include "audit/event.hpp"
#include "base/sha256.hpp"
#include "notebook/sqlite.hpp"

namespace quillstow::blob_store {
namespace {

std::unexpected<FileServiceError> read_only() {
  return std::unexpected(FileServiceError(fse::ReadOnlyBundle{}));
}

std::int64_t as_signed(std::uint64_t size) {
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(size > max ? max : size);
}

// The database phase: find or insert the row, after all file work and under the connection lock.
std::expected<bool, FileServiceError> record_row(const BlobStore& store, const std::string& hash,
                                                 std::uint64_t size) {
  auto guard = db::lock_connection(*store.connection);
  if (!guard) return std::unexpected(guard.error());
  const sqlite::Database& db = guard->database();

  // IMMEDIATE: the lookup and the insert cannot interleave with another writer of the file.
  auto txn = sqlite::Transaction::begin(db, sqlite::Transaction::Mode::Immediate);
  if (!txn) return std::unexpected(db::sqlite_error(txn.error()));

  auto select = db.prepare("SELECT size_bytes FROM blobs WHERE hash = ?1");
  if (!select) return std::unexpected(db::sqlite_error(select.error()));
  if (auto b = select->bind(1, hash); !b) return std::unexpected(db::sqlite_error(b.error()));
  auto row = select->step();
  if (!row) return std::unexpected(db::sqlite_error(row.error()));

  bool deduped;
  if (*row) {
    const auto stored = select->column<std::int64_t>(0);
    if (stored != as_signed(size)) {
      return std::unexpected(FileServiceError(fse::BlobSizeMismatch{hash, stored, as_signed(size)}));
    }
    deduped = true;
  } else {
    auto r = db.execute(
        "INSERT INTO blobs(hash, size_bytes, refcount, deleted_at, created_at, updated_at) "
        "VALUES (?1, ?2, 0, NULL, unixepoch(), unixepoch())",
        hash, as_signed(size));
    if (!r) return std::unexpected(db::sqlite_error(r.error()));
    deduped = false;
  }
  select = sqlite::Statement();  // finished before COMMIT
  if (auto c = txn->commit(); !c) return std::unexpected(db::sqlite_error(c.error()));
  return deduped;
}

// `source_file`, when given, is closed once the file phase is over, before the database phase.
std::expected<BlobPutOutcome, FileServiceError> put(const BlobStore& store, blob_files::Source source,
                                                    UniqueFd* source_file = nullptr) {
  auto stored = blob_files::store(store.root, source);
  if (source_file) source_file->reset();
  if (!stored) return std::unexpected(stored.error());
  // `deduped` here says whether the file was on disk; the outcome's says whether the row was.
  audit::event(audit::Level::Info, log_target,
               {{"event", "blob_store.put"},
                {"hash", stored->hash},
                {"size", stored->size_bytes},
                {"deduped", stored->file_existed}});
  auto deduped = record_row(store, stored->hash, stored->size_bytes);
  if (!deduped) return std::unexpected(deduped.error());
  return BlobPutOutcome{std::move(stored->hash), stored->size_bytes, *deduped};
}

// The outcome of a put of bytes whose row and file are both there already (a blank document is
// put for every new note): nothing to write and nothing to flush. The row is written only after
// its file was made durable, so a row vouches for the file's folder entry; the file must still
// be a regular file of the recorded size. Nothing when any of that is not so, or on any failure:
// the full put then decides.
std::optional<BlobPutOutcome> already_stored(const BlobStore& store, std::string_view bytes) {
  std::string hash = sha256_hex(bytes);
  {
    auto guard = db::lock_connection(*store.connection);
    if (!guard) return std::nullopt;
    auto select = guard->database().prepare_cached("SELECT size_bytes FROM blobs WHERE hash = ?1");
    if (!select || !(*select)->bind(1, hash)) return std::nullopt;
    auto row = (*select)->step();
    if (!row || !*row || (*select)->column<std::int64_t>(0) != as_signed(bytes.size())) return std::nullopt;
  }
  struct stat st {};
  const std::filesystem::path file = store.root / blob_files::relative_path(hash);
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) != bytes.size())
    return std::nullopt;
  return BlobPutOutcome{std::move(hash), bytes.size(), true};
}

}  // namespace

std::expected<BlobStore, FileServiceError> open(const std::filesystem::path& root,
                                                const NotebookConnection& connection) {
  // A read-only notebook must not change on disk, not even by a new empty folder.
  if (!connection.read_only()) {
    if (auto r = blob_files::prepare_root(root); !r)
      return std::unexpected(FileServiceError(fse::BlobIo{"", r.error()}));
  }
  return BlobStore{root, &connection};
}

std::expected<BlobPutOutcome, FileServiceError> put_bytes(const BlobStore& store, std::string_view bytes) {
  if (store.connection->read_only()) return read_only();
  if (auto known = already_stored(store, bytes)) {
    audit::event(
        audit::Level::Info, log_target,
        {{"event", "blob_store.put"}, {"hash", known->hash}, {"size", known->size_bytes}, {"deduped", true}});
    return std::move(*known);
  }
  return put(store, blob_files::Source::bytes(bytes));
}

std::expected<BlobPutOutcome, FileServiceError> put_file(const BlobStore& store, UniqueFd file) {
  UniqueFd owned = std::move(file);  // closed on every path
  if (store.connection->read_only()) return read_only();
  return put(store, blob_files::Source::file(owned.get()), &owned);
}

std::filesystem::path blob_path(const BlobStore& store, std::string_view hash) {
  return store.root / blob_files::relative_path(hash);
}

std::expected<blob_files::BlobReader, FileServiceError> open_blob(const BlobStore& store,
                                                                  std::string_view hash) {
  if (!blob_files::is_valid_hash(hash)) return std::unexpected(FileServiceError(fse::InvalidBlobHash{}));
  return blob_files::open(store.root, hash);
}

std::expected<std::string, FileServiceError> read_blob(const BlobStore& store, std::string_view hash) {
  auto reader = open_blob(store, hash);
  if (!reader) return std::unexpected(reader.error());
  return reader->read_to_end();
}

}  // namespace quillstow::blob_store
