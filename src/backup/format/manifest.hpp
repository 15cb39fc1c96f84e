// The generation manifest: which notebook a backup generation holds, its database snapshot and
// files with their sizes and digests, the freshness a restored copy must show, the encryption
// summary and the generation's ordinal; written last in a run, read by listings and checks.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file_errors/file_service_error.hpp"
#include "json/records.hpp"
#include "json/value.hpp"

namespace quillstow {

using records::Freshness;
using records::ManifestEntry;
using records::SnapshotRecord;
using records::SourceInfo;

struct BackupManifest {
  static constexpr std::uint32_t kSupportedVersion = 1;

  std::uint32_t format_version = kSupportedVersion;
  std::string notebook_id;
  std::optional<std::string> notebook_title;
  std::int64_t created_at = 0;  // Unix seconds
  SourceInfo source;
  SnapshotRecord snapshot;
  std::vector<ManifestEntry> entries;
  Freshness freshness;
  std::optional<json::Value> encryption;  // kept as read, never interpreted here
  std::optional<std::uint64_t> ordinal;

  friend bool operator==(const BackupManifest&, const BackupManifest&) = default;

  // Pretty JSON without a final line break, format_version 1, entries sorted bytewise by path.
  static std::expected<std::string, FileServiceError> write(const BackupManifest& manifest);
  // `BackupGateFailed` "manifest" for bytes that do not decode, `BackupManifestUnsupported` for
  // a format_version above 1, `DestinationKeyInvalid` for a snapshot or entry path that breaks
  // the key rules. Entries keep the document's order.
  static std::expected<BackupManifest, FileServiceError> read(std::string_view bytes);
};

}  // namespace quillstow
