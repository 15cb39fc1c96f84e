#include "backup/engine/manifest_transfer.hpp"

#include "backup/format/hashing_stream.hpp"
#include "file_errors/backup_errors.hpp"

namespace quillstow::backup::engine {

std::expected<FetchedManifest, FileServiceError> fetch_manifest(BackupTransport& transport,
                                                                std::string_view key,
                                                                std::optional<std::uint64_t> stored_size) {
  // A manifest the destination already says is too large is refused before any of it is read.
  if (!stored_size || *stored_size > kMaxManifestBytes) {
    auto head = transport.head_object(key);
    // Nothing there: no second request to be told so again.
    if (head && !*head) return std::unexpected(fse::DestinationObjectMissing{std::string(key)});
    if (head && *head && (*head)->size > kMaxManifestBytes)
      return std::unexpected(fse::DestinationObjectTooLarge{(*head)->size, kMaxManifestBytes});
  }
  ManifestReader reader(kMaxManifestBytes);
  auto got = transport.get_object_to(key, reader);
  if (reader.over()) return std::unexpected(fse::DestinationObjectTooLarge{reader.seen(), kMaxManifestBytes});
  // The reader stops a transfer once it knows the text is unreadable: that is its answer.
  if (!got && !reader.refused()) {
    // A stream cannot tell a truncated sealed object's stored size; a probe of the object can.
    if (got.error().is<fse::BackupEncryptionObjectMalformed>())
      if (auto head = transport.head_object(key);
          !head && head.error().is<fse::BackupEncryptionObjectMalformed>())
        return std::unexpected(head.error());
    return std::unexpected(got.error());
  }
  std::string digest = reader.sha256_hex();
  return FetchedManifest{reader.finish(), std::move(digest)};
}

std::expected<std::string, FileServiceError> store_manifest(BackupTransport& transport, std::string_view key,
                                                            const BackupManifest& manifest) {
  ManifestWriter writer(manifest);
  if (writer.size() > kMaxManifestBytes)
    return std::unexpected(
        fse::BackupIo{"manifest", "the notebook has more files than one backup can list (" +
                                      std::to_string(manifest.entries.size()) + " files; " +
                                      record_too_large("manifest", kMaxManifestBytes) + ")"});
  HashingReader hashed(writer);
  if (auto r = transport.put_object_from_file(key, hashed, writer.size()); !r)
    return std::unexpected(r.error());
  return hex::encode_digest(hashed.finish()).sha256;
}

}  // namespace quillstow::backup::engine
