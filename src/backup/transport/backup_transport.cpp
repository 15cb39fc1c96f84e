#include "backup/transport/backup_transport.hpp"

#include <algorithm>

#include "backup/format/hashing_stream.hpp"
#include "backup/format/temp_place.hpp"
#include "base/sha256.hpp"
#include "file_errors/backup_errors.hpp"

namespace quillstow::backup {

bool is_reserved_name(std::string_view key) {
  return std::ranges::find(kReservedNames, key) != kReservedNames.end();
}

const std::string* bytes_lost_reason(const FileServiceError& e, std::string_view key) {
  const auto* u = e.get_if<fse::DestinationUnavailable>();
  if (!u || u->unreadable_object.empty() || u->unreadable_object != key) return nullptr;
  return &u->reason;
}

namespace {

// Keeps what arrives up to a limit and refuses the first byte past it, so that a transfer
// that would bring more ends there.
class CappedSink final : public ByteSink {
 public:
  explicit CappedSink(std::uint64_t limit) : limit_(limit) {}
  std::expected<std::size_t, IoError> write(ByteSpan bytes) override {
    if (out_.size() + bytes.size() > limit_) {
      over_ = true;
      seen_ = out_.size() + bytes.size();
      return std::unexpected(IoError::custom("FileTooLarge", "the record is larger than its limit"));
    }
    out_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return bytes.size();
  }
  bool over() const { return over_; }
  std::uint64_t seen() const { return seen_; }
  std::string take() { return std::move(out_); }

 private:
  std::uint64_t limit_;
  std::string out_;
  bool over_ = false;
  std::uint64_t seen_ = 0;
};

}  // namespace

std::expected<std::string, FileServiceError> BackupTransport::get_record(std::string_view key,
                                                                         std::uint64_t limit) {
  CappedSink sink(limit);
  auto got = get_object_to(key, sink);
  if (sink.over()) return std::unexpected(fse::DestinationObjectTooLarge{sink.seen(), limit});
  if (!got) return std::unexpected(got.error());
  return sink.take();
}

std::expected<VersionedRecord, FileServiceError> BackupTransport::get_versioned_record(std::string_view key,
                                                                                       std::uint64_t limit) {
  auto bytes = get_record(key, limit);
  if (!bytes) return std::unexpected(bytes.error());
  std::string version = std::string(kSha256Version) + sha256_hex(*bytes);
  return VersionedRecord{std::move(*bytes), std::move(version)};
}

std::expected<ContentFound, FileServiceError> look_at_content_object(BackupTransport& transport,
                                                                     std::string_view key,
                                                                     std::uint64_t length,
                                                                     const ContentCheck& check) {
  auto head = transport.head_object(key);
  if (!head) return std::unexpected(head.error());
  if (!*head) return ContentFound::Absent;
  if ((*head)->size != length) return ContentFound::Damaged;
  // The right size says nothing of the bytes (a bad sector, a stick pulled mid-write): reused
  // unread, such an object would make this generation and every later one unrestorable.
  DiscardSink discard;
  HashingWriter sink(discard);
  auto read = check.view.get_object_to(key, sink);
  if (!read) {
    const FileServiceError& e = read.error();
    if (e.is<fse::BackupEncryptionObjectCorrupt>() || e.is<fse::BackupEncryptionObjectMalformed>())
      return ContentFound::Damaged;
    // Its bytes cannot be read where they lie (a bad sector): no generation could restore
    // from it, and bytes written anew go to a new file.
    if (const auto* u = e.get_if<fse::DestinationUnavailable>(); u && !u->unreadable_object.empty())
      return ContentFound::Damaged;
    // Removed since the look (by hand: a run holds the lease): the write finds the name free.
    if (e.is<fse::DestinationObjectMissing>()) return ContentFound::Absent;
    return std::unexpected(e);
  }
  return hex::encode_digest(sink.finish()).sha256 == check.sha256 ? ContentFound::Sound
                                                                  : ContentFound::Damaged;
}

std::expected<ContentWrite, FileServiceError> BackupTransport::put_content_object(std::string_view key,
                                                                                  ByteSource& source,
                                                                                  std::uint64_t length,
                                                                                  const ContentCheck& check) {
  auto found = look_at_content_object(*this, key, length, check);
  if (!found) return std::unexpected(found.error());
  if (*found == ContentFound::Sound) return ContentWrite::Present;
  if (auto r = put_object_from_file(key, source, length); !r) return std::unexpected(r.error());
  return *found == ContentFound::Damaged ? ContentWrite::Replaced : ContentWrite::Written;
}

std::string record_too_large(std::string_view what, std::uint64_t limit) {
  return "the " + std::string(what) + " is larger than " + std::to_string(limit) + " bytes";
}

bool is_temporary_key(std::string_view key) {
  const std::size_t slash = key.rfind('/');
  return temp_place::is_temp_name(slash == std::string_view::npos ? key : key.substr(slash + 1));
}

}  // namespace quillstow::backup
