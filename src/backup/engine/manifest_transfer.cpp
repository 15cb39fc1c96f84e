#include "backup/engine/manifest_transfer.hpp"

#include "backup/format/hashing_stream.hpp"
#include "file_errors/backup_errors.hpp"

namespace quillstow::backup::engine {

std::expected<FetchedManifest, FileServiceError> fetch_manifest(BackupTransport& transport,
                                                                std::string_view key) {
  ManifestReader reader(kMaxManifestBytes);
  auto got = transport.get_object_to(key, reader);
  if (reader.over()) return std::unexpected(fse::DestinationObjectTooLarge{reader.seen(), kMaxManifestBytes});
  // The reader stops a transfer once it knows the text is unreadable: that is its answer.
  if (!got && !reader.refused()) return std::unexpected(got.error());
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
