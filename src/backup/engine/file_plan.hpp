// Which bundle files a backup run must send and which the destination already holds: the
// file plan over the bundle's `blobs`, `attachments` and `.settings` folders.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "backup/format/manifest.hpp"
#include "backup/format/naming.hpp"
#include "backup/format/snapshot.hpp"
#include "backup/transport/backup_transport.hpp"
#include "file_errors/file_service_error.hpp"

namespace quillstow::backup::engine {

struct PlannedFile {
  // To be sent; the upload opens and measures the file again, at the bundle root joined with
  // its key (no second copy of the path is kept per file: a plan may list a million).
  struct Upload {
    std::string key;
    friend bool operator==(const Upload&, const Upload&) = default;
  };
  // Already at the destination with the same content; the new manifest repeats the entry.
  struct Reuse {
    std::string key;
    std::string sha256;
    std::uint64_t size = 0;
    friend bool operator==(const Reuse&, const Reuse&) = default;
  };
  std::variant<Upload, Reuse> value;

  const std::string& key() const;
  friend bool operator==(const PlannedFile&, const PlannedFile&) = default;
};

struct FilePlan {
  std::vector<PlannedFile> entries;  // ascending byte order of key
  std::uint64_t skipped_count = 0;   // the `Reuse` entries
  std::uint64_t upload_bytes = 0;    // sizes of the `Upload` entries as planned, saturating
  // The stored names asked to be sent again that the plan sends: their files are in the bundle.
  std::vector<std::string> resent;
};

// The digest a bundle file's content has now without reading it, when its key says so: a blob
// of the notebook store is named by the SHA-256 of its bytes.
std::optional<std::string> digest_from_blob_key(std::string_view key);

// Whether a key's objects are named by their content's digest at the destination (files of
// `attachments` and `.settings`, which may change under the same path).
bool is_digest_named(std::string_view key);

// Refuses, before anything is read or sent, a notebook whose manifest could not be stored:
// the manifest's size is estimated from the files' keys and sizes (`BackupIo` "plan", naming
// the number of files and the limit).
std::expected<void, FileServiceError> check_manifest_fits(std::span<const quillstow::PlannedFile> files,
                                                          std::uint64_t limit = kMaxManifestBytes);

// Plans every regular file of the three folders. A file is reused only when the previous
// manifest recorded the digest it has now (a blob's name, or the SHA-256 of a small file read
// here) with its size and the destination holds that object at that size; everything else is
// sent. The destination is asked once, and then only about files the previous manifest could
// let it reuse.
// Writes nothing.
std::expected<FilePlan, FileServiceError> plan_files(const std::filesystem::path& bundle_root,
                                                     BackupTransport& transport,
                                                     const BackupManifest* previous,
                                                     const NamingContext& naming,
                                                     std::uint64_t manifest_limit = kMaxManifestBytes);

// The same, and a file whose object is stored under one of the names in `resend` (objects a
// restore found damaged, which the sizes the plan compares cannot tell from sound ones) is
// sent whatever the destination holds, so that the upload's look at the object there replaces
// it; the names so planned come back in `resent`.
std::expected<FilePlan, FileServiceError> plan_files(const std::filesystem::path& bundle_root,
                                                     BackupTransport& transport,
                                                     const BackupManifest* previous,
                                                     const NamingContext& naming,
                                                     const std::set<std::string, std::less<>>& resend,
                                                     std::uint64_t manifest_limit = kMaxManifestBytes);

}  // namespace quillstow::backup::engine
