#include "backup/engine/upload.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <optional>

#include "backup/format/hashing_stream.hpp"
#include "backup/format/saturating.hpp"
#include "base/file_ops.hpp"
#include "base/parallel_each.hpp"
#include "base/sha256.hpp"
#include "base/unique_fd.hpp"
#include "file_errors/backup_errors.hpp"

namespace quillstow::backup::engine {
namespace {

namespace fs = std::filesystem;

FileServiceError write_io(std::string_view what, const IoError& e) {
  return fse::BackupIo{"write", std::string(what) + e.to_string()};
}

constexpr std::string_view kUnreadable = "could not read a file being backed up: ";

// A digest-named file up to this size is read into memory once; a larger one is read twice (hashed,
// then streamed) so that a run's memory does not grow with its attachments.
constexpr std::uint64_t kReadWholeBytes = std::uint64_t{4} << 20;

std::expected<UniqueFd, IoError> open_for_reading(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(IoError::last());
  return fd;
}

// A borrowed source read through and hashed on the way, which holds back its last bytes until
// their digest is known: when the bytes are not the `length` bytes with the digest the object's
// name carries, the read that would end the stream fails instead. Every transport finishes an
// object only after its last byte, so such bytes never become visible under that name. The
// hash is the one the upload takes anyway: the check costs no second pass.
class DigestCheckingReader final : public ByteSource {
 public:
  enum class Finding { None, Mismatch, Short, Long };

  DigestCheckingReader(ByteSource& inner, std::string_view expected_sha256, std::uint64_t length)
      : inner_(inner), expected_(expected_sha256), length_(length) {
    for (char& c : expected_) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }

  std::expected<std::size_t, IoError> read(MutableByteSpan buf) override {
    if (finding_ != Finding::None) return std::unexpected(refusal());
    auto n = inner_.read(buf);
    if (!n) return n;
    if (*n == 0) {
      if (count_ < length_) finding_ = Finding::Short;
      return n;
    }
    count_ += *n;
    if (checked_) {
      // Past the end: the file grew after its last byte was checked.
      finding_ = Finding::Long;
      return std::unexpected(refusal());
    }
    sha_.update(buf.data(), *n);
    if (count_ < length_) return n;
    checked_ = true;
    if (count_ > length_)
      finding_ = Finding::Long;
    else if (sha_.hex_digest() != expected_)
      finding_ = Finding::Mismatch;
    if (finding_ != Finding::None) return std::unexpected(refusal());
    return n;
  }

  Finding finding() const { return finding_; }

 private:
  static IoError refusal() {
    return IoError::custom("InvalidData", "the bytes do not have the digest their name carries");
  }

  ByteSource& inner_;
  std::string expected_;
  std::uint64_t length_;
  Sha256 sha_;
  std::uint64_t count_ = 0;
  bool checked_ = false;
  Finding finding_ = Finding::None;
};

FileServiceError changed_while_sent(std::string_view key) {
  return fse::BackupIo{"write", "a file changed while it was being backed up: " + std::string(key)};
}

// A notebook file whose bytes are not those its name promises: damage in the notebook, never
// something to store under that name.
FileServiceError damaged_file(std::string_view key) {
  return fse::BackupSourceIntegrity{"the file " + std::string(key) +
                                    " does not match the checksum its name carries; run the notebook's "
                                    "health check. Nothing already stored at the destination was changed."};
}

// One content-named object sent once from `source`, its digest checked on the way (and an
// object already under its name read back against the same digest). A failed check is
// answered by `on_mismatch`, whatever the transport made of the refused read.
std::expected<ContentWrite, FileServiceError> send_checked(BackupTransport& transport, std::string_view name,
                                                           std::string_view key, ByteSource& source,
                                                           std::string_view sha256, std::uint64_t length,
                                                           const FileServiceError& on_mismatch) {
  DigestCheckingReader reader(source, sha256, length);
  auto put = transport.put_content_object(name, reader, length, ContentCheck{transport, sha256});
  switch (reader.finding()) {
    case DigestCheckingReader::Finding::None:
      return put;
    case DigestCheckingReader::Finding::Mismatch:
      return std::unexpected(on_mismatch);
    case DigestCheckingReader::Finding::Short:
    case DigestCheckingReader::Finding::Long:
      return std::unexpected(changed_while_sent(key));
  }
  return put;
}

}  // namespace

namespace {

// What sending one planned file made: its entry, and what became of its object.
struct SentFile {
  records::ManifestEntry entry;
  ContentWrite write = ContentWrite::Written;
};

// One planned file sent: its entry, from exactly the bytes the transport took (or, for an
// object the destination held already, from the digest its name carries).
std::expected<SentFile, FileServiceError> send_planned_file(const fs::path& bundle_root,
                                                            BackupTransport& transport, std::string key,
                                                            const GenerationId& id,
                                                            const NamingContext& naming) {
  auto fd = open_for_reading(bundle_root / key);
  if (!fd) return std::unexpected(write_io(kUnreadable, fd.error()));
  struct stat st;
  if (::fstat(fd->get(), &st) != 0)
    return std::unexpected(write_io("could not size a file being backed up: ", IoError::last()));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (auto carried = digest_from_blob_key(key)) {
    for (char& c : *carried) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A blob's name is its digest: its bytes are checked against it as they go, and an object
    // already stored under it is read back against it.
    auto name = destination::generation_file_key(id, key, *carried, naming);
    if (!name) return std::unexpected(name.error());
    FdSource file(fd->get());
    auto put = send_checked(transport, *name, key, file, *carried, size, damaged_file(key));
    if (!put) return std::unexpected(put.error());
    return SentFile{{.path = std::move(key), .size = size, .sha256 = std::move(*carried)}, *put};
  }
  if (is_digest_named(key) && size > kReadWholeBytes) {
    // Its stored name carries its digest, so the digest must be known before the put: a large
    // file is hashed first, then streamed, its bytes checked against that digest on the way out
    // so that the object holds exactly the bytes its name says.
    FdSource file(fd->get());
    auto named = hash_to_end(file);
    if (!named) return std::unexpected(write_io(kUnreadable, named.error()));
    if (::lseek(fd->get(), 0, SEEK_SET) != 0) return std::unexpected(write_io(kUnreadable, IoError::last()));
    hex::DigestText digest = hex::encode_digest(*named);
    auto name = destination::generation_file_key(id, key, digest.sha256, naming);
    if (!name) return std::unexpected(name.error());
    auto put =
        send_checked(transport, *name, key, file, digest.sha256, digest.count, changed_while_sent(key));
    if (!put) return std::unexpected(put.error());
    return SentFile{{.path = std::move(key), .size = digest.count, .sha256 = std::move(digest.sha256)}, *put};
  }
  if (is_digest_named(key)) {
    // Small enough to read once and send from memory, its digest taken from the same bytes.
    auto bytes = file_ops::read_to_end(fd->get());
    if (!bytes) return std::unexpected(write_io(kUnreadable, bytes.error()));
    std::string digest = sha256_hex(*bytes);
    auto name = destination::generation_file_key(id, key, digest, naming);
    if (!name) return std::unexpected(name.error());
    SpanSource source(*bytes);
    auto put = transport.put_content_object(*name, source, bytes->size(), ContentCheck{transport, digest});
    if (!put) return std::unexpected(put.error());
    return SentFile{{.path = std::move(key), .size = bytes->size(), .sha256 = std::move(digest)}, *put};
  }
  auto name = destination::generation_file_key(id, key, {}, naming);
  if (!name) return std::unexpected(name.error());
  FdSource file(fd->get());
  HashingReader reader(file);
  if (auto r = transport.put_object_from_file(*name, reader, size); !r) return std::unexpected(r.error());
  auto text = hex::encode_digest(reader.finish());
  return SentFile{{.path = std::move(key), .size = text.count, .sha256 = std::move(text.sha256)}};
}

}  // namespace

std::expected<UploadedFiles, FileServiceError> upload_files(const fs::path& bundle_root,
                                                            BackupTransport& transport,
                                                            std::vector<PlannedFile>&& entries,
                                                            const std::string& generation_id,
                                                            const NamingContext& naming,
                                                            const std::function<void()>& between_files) {
  const GenerationId id{generation_id};
  auto format_fd = open_for_reading(bundle_root / "format.json");
  auto format = format_fd ? file_ops::read_to_end(format_fd->get())
                          : std::expected<std::string, IoError>(std::unexpected(format_fd.error()));
  if (!format)
    return std::unexpected(write_io("could not read the notebook's format manifest: ", format.error()));
  const std::string format_digest = sha256_hex(*format);
  auto format_name = destination::generation_file_key(id, "format.json", format_digest, naming);
  if (!format_name) return std::unexpected(format_name.error());
  if (auto r = transport.put_object(*format_name, *format); !r) return std::unexpected(r.error());

  UploadedFiles out;
  out.entries.resize(entries.size() + 1);
  out.entries[0] = {.path = "format.json", .size = format->size(), .sha256 = format_digest};
  // What became of each planned file: nothing for a reused one.
  std::vector<std::optional<ContentWrite>> sent(entries.size());

  std::mutex between_mutex;
  const auto job = [&](std::size_t i) -> std::expected<void, FileServiceError> {
    PlannedFile& planned = entries[i];
    if (auto* reuse = std::get_if<PlannedFile::Reuse>(&planned.value)) {
      out.entries[i + 1] = {
          .path = std::move(reuse->key), .size = reuse->size, .sha256 = std::move(reuse->sha256)};
      return {};
    }
    // The caller's step between two sends (a run keeps its lease fresh there).
    if (between_files) {
      std::lock_guard lock(between_mutex);
      between_files();
    }
    auto entry = send_planned_file(bundle_root, transport,
                                   std::move(std::get<PlannedFile::Upload>(planned.value).key), id, naming);
    if (!entry) return std::unexpected(entry.error());
    out.entries[i + 1] = std::move(entry->entry);
    sent[i] = entry->write;
    return {};
  };
  const std::size_t threads = std::max<std::size_t>(transport.put_workers(), 1);
  if (auto r = parallel::for_each_index<FileServiceError>(entries.size(), threads, job); !r)
    return std::unexpected(r.error());
  entries = {};

  out.bytes_written = format->size();
  out.objects_written = 1;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    if (!sent[i]) continue;
    if (*sent[i] == ContentWrite::Present) {
      out.objects_skipped = saturating_add(out.objects_skipped, 1);
      continue;
    }
    if (*sent[i] == ContentWrite::Replaced) out.objects_replaced = saturating_add(out.objects_replaced, 1);
    out.bytes_written = saturating_add(out.bytes_written, out.entries[i + 1].size);
    out.objects_written = saturating_add(out.objects_written, 1);
  }
  return out;
}

std::expected<ContentWrite, FileServiceError> upload_snapshot(
    BackupTransport& transport, std::string_view stored_name, const fs::path& snapshot_path,
    std::uint64_t snapshot_size, std::string_view snapshot_sha256, std::uint64_t& bytes_written,
    std::uint64_t& objects_written) {
  // An object of the snapshot's size already under its name (an unchanged database) is left
  // unread here: the run's gate reads the stored snapshot whole anyway, and replaces it from the
  // run's copy when it finds it damaged. Read here too, it would be read twice per run.
  auto head = transport.head_object(stored_name);
  if (!head) return std::unexpected(head.error());
  if (*head && (*head)->size == snapshot_size) return ContentWrite::Present;
  auto fd = open_for_reading(snapshot_path);
  if (!fd) return std::unexpected(write_io("the snapshot could not be reopened to upload: ", fd.error()));
  // Written once like every object named by its digest. Its bytes are not hashed again on the
  // way: the copy is the run's own, in a folder only its owner reaches, and was hashed as it was
  // checked; a second pass would read the whole database through SHA-256 once more.
  FdSource file(fd->get());
  auto put = transport.put_content_object(stored_name, file, snapshot_size,
                                          ContentCheck{transport, snapshot_sha256});
  if (!put) return std::unexpected(put.error());
  if (*put == ContentWrite::Present) return *put;
  bytes_written = saturating_add(bytes_written, snapshot_size);
  objects_written = saturating_add(objects_written, 1);
  return *put;
}

}  // namespace quillstow::backup::engine
