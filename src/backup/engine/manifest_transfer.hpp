// Moving one generation manifest to or from a destination as a stream: the text passes through
// the manifest's own writer or reader and is never held whole, so a notebook of a million files
// costs the memory of its records, not of its manifest's text as well.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "backup/format/manifest.hpp"
#include "backup/transport/backup_transport.hpp"
#include "file_errors/file_service_error.hpp"

namespace quillstow::backup::engine {

struct FetchedManifest {
  // What the manifest reader made of the bytes: the record, or why they are no manifest.
  std::expected<BackupManifest, FileServiceError> manifest;
  std::string sha256;  // of the bytes as read (plain text through the encrypting view)
};

// Reads the manifest under `key`. Fails with what the transport answers (`DestinationObjectMissing`
// for none), or `DestinationObjectTooLarge` carrying `kMaxManifestBytes` for a manifest past it;
// bytes that arrived whole but are no manifest are the `manifest` member's failure.
// `stored_size` is the object's size as a listing just gave it, where one did: a manifest whose
// stored size is within the limit (its plain text is never larger) is fetched without first
// asking the destination its size, which at a remote one is a request per manifest.
std::expected<FetchedManifest, FileServiceError> fetch_manifest(
    BackupTransport& transport, std::string_view key,
    std::optional<std::uint64_t> stored_size = std::nullopt);

// Stores `manifest` under `key`, as `BackupManifest::write` gives it; answers the SHA-256 of the
// stored text. A manifest past `kMaxManifestBytes` is refused before anything is sent.
std::expected<std::string, FileServiceError> store_manifest(BackupTransport& transport, std::string_view key,
                                                            const BackupManifest& manifest);

}  // namespace quillstow::backup::engine
