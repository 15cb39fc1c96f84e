#include "backup/format/manifest.hpp"

#include <algorithm>

#include "backup/format/object_key.hpp"
#include "file_errors/backup_errors.hpp"
#include "json/codec.hpp"
#include "json/record.hpp"

namespace quillstow {
namespace {

const json::RecordCodec<BackupManifest>& manifest_codec() {
  static const json::RecordCodec<BackupManifest> c(
      "BackupManifest",
      {
          json::required("format_version", &BackupManifest::format_version, json::u32()),
          json::required("notebook_id", &BackupManifest::notebook_id, json::text()),
          json::optional("notebook_title", &BackupManifest::notebook_title, json::text()),
          json::required("created_at", &BackupManifest::created_at, json::i64()),
          json::required("source", &BackupManifest::source, records::source_info_codec()),
          json::required("snapshot", &BackupManifest::snapshot, records::snapshot_record_codec()),
          json::required("entries", &BackupManifest::entries, records::manifest_entries_codec()),
          json::required("freshness", &BackupManifest::freshness, records::freshness_codec()),
          json::optional("encryption", &BackupManifest::encryption, json::any_value()),
          json::optional("ordinal", &BackupManifest::ordinal, json::u64()),
      });
  return c;
}

}  // namespace

std::expected<std::string, FileServiceError> BackupManifest::write(const BackupManifest& manifest) {
  BackupManifest out = manifest;
  out.format_version = kSupportedVersion;
  std::ranges::stable_sort(out.entries, std::ranges::less{}, &ManifestEntry::path);
  // Our writer cannot fail on a record: every text is written valid and every number exactly.
  return json::encode(manifest_codec(), out, json::Style::Pretty);
}

std::expected<BackupManifest, FileServiceError> BackupManifest::read(std::string_view bytes) {
  auto manifest = json::decode_text(manifest_codec(), bytes);
  if (!manifest)
    return std::unexpected(fse::BackupGateFailed{
        "manifest", "the backup manifest could not be read: " + manifest.error().to_string()});
  if (manifest->format_version > kSupportedVersion)
    return std::unexpected(fse::BackupManifestUnsupported{manifest->format_version, kSupportedVersion});
  if (const char* reason = destination::key_rule_broken(manifest->snapshot.path))
    return std::unexpected(fse::DestinationKeyInvalid{reason});
  for (const ManifestEntry& e : manifest->entries)
    if (const char* reason = destination::key_rule_broken(e.path))
      return std::unexpected(fse::DestinationKeyInvalid{reason});
  return std::move(*manifest);
}

}  // namespace quillstow
