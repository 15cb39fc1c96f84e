#include "backup/engine/upload.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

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

}  // namespace

namespace {

// One planned file sent: its entry, from exactly the bytes the transport took.
std::expected<records::ManifestEntry, FileServiceError> send_planned_file(const fs::path& bundle_root,
                                                                          BackupTransport& transport,
                                                                          std::string key,
                                                                          const GenerationId& id,
                                                                          const NamingContext& naming) {
  auto fd = open_for_reading(bundle_root / key);
  if (!fd) return std::unexpected(write_io(kUnreadable, fd.error()));
  struct stat st;
  if (::fstat(fd->get(), &st) != 0)
    return std::unexpected(write_io("could not size a file being backed up: ", IoError::last()));
  if (is_digest_named(key) && static_cast<std::uint64_t>(st.st_size) > kReadWholeBytes) {
    // Its stored name carries its digest, so the digest must be known before the put: a large
    // file is hashed first, then streamed, its bytes hashed again on the way out so that the
    // object holds exactly the bytes its name says.
    FdSource file(fd->get());
    auto named = hash_to_end(file);
    if (!named) return std::unexpected(write_io(kUnreadable, named.error()));
    if (::lseek(fd->get(), 0, SEEK_SET) != 0) return std::unexpected(write_io(kUnreadable, IoError::last()));
    const hex::DigestText digest = hex::encode_digest(*named);
    auto name = destination::generation_file_key(id, key, digest.sha256, naming);
    if (!name) return std::unexpected(name.error());
    HashingReader reader(file);
    if (auto r = transport.put_object_from_file(*name, reader, digest.count); !r)
      return std::unexpected(r.error());
    const hex::DigestText sent = hex::encode_digest(reader.finish());
    if (sent.sha256 != digest.sha256 || sent.count != digest.count)
      return std::unexpected(fse::BackupIo{"write", "a file changed while it was being backed up: " + key});
    return records::ManifestEntry{.path = std::move(key), .size = sent.count, .sha256 = sent.sha256};
  }
  if (is_digest_named(key)) {
    // Small enough to read once and send from memory, its digest taken from the same bytes.
    auto bytes = file_ops::read_to_end(fd->get());
    if (!bytes) return std::unexpected(write_io(kUnreadable, bytes.error()));
    std::string digest = sha256_hex(*bytes);
    auto name = destination::generation_file_key(id, key, digest, naming);
    if (!name) return std::unexpected(name.error());
    if (auto r = transport.put_object(*name, *bytes); !r) return std::unexpected(r.error());
    return records::ManifestEntry{.path = std::move(key), .size = bytes->size(), .sha256 = std::move(digest)};
  }
  auto name = destination::generation_file_key(id, key, {}, naming);
  if (!name) return std::unexpected(name.error());
  FdSource file(fd->get());
  HashingReader reader(file);
  if (auto r = transport.put_object_from_file(*name, reader, static_cast<std::uint64_t>(st.st_size)); !r)
    return std::unexpected(r.error());
  auto text = hex::encode_digest(reader.finish());
  return records::ManifestEntry{.path = std::move(key), .size = text.count, .sha256 = std::move(text.sha256)};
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
  std::vector<char> sent(entries.size(), 0);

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
    out.entries[i + 1] = std::move(*entry);
    sent[i] = 1;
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
    out.bytes_written = saturating_add(out.bytes_written, out.entries[i + 1].size);
    out.objects_written = saturating_add(out.objects_written, 1);
  }
  return out;
}

std::expected<bool, FileServiceError> upload_snapshot(
    BackupTransport& transport, std::string_view stored_name, const fs::path& snapshot_path,
    std::uint64_t snapshot_size, std::uint64_t& bytes_written, std::uint64_t& objects_written) {
  auto head = transport.head_object(stored_name);
  if (!head) return std::unexpected(head.error());
  if (*head && (*head)->size == snapshot_size) return true;
  auto fd = open_for_reading(snapshot_path);
  if (!fd) return std::unexpected(write_io("the snapshot could not be reopened to upload: ", fd.error()));
  FdSource file(fd->get());
  if (auto r = transport.put_object_from_file(stored_name, file, snapshot_size); !r)
    return std::unexpected(r.error());
  bytes_written = saturating_add(bytes_written, snapshot_size);
  objects_written = saturating_add(objects_written, 1);
  return false;
}

}  // namespace quillstow::backup::engine
