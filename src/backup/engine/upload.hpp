// Sending a new generation's objects: the bundle's `format.json` under the generation's own
// name, the files the plan marks for sending, and the database snapshot.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "backup/engine/file_plan.hpp"
#include "backup/format/layout.hpp"
#include "backup/format/manifest.hpp"
#include "backup/format/naming.hpp"
#include "backup/transport/backup_transport.hpp"
#include "file_errors/file_service_error.hpp"

namespace quillstow::backup::engine {

struct UploadedFiles {
  std::vector<records::ManifestEntry> entries;  // format.json first, then one per plan entry in plan order
  std::uint64_t bytes_written = 0;
  std::uint64_t objects_written = 0;
  std::uint64_t objects_skipped = 0;  // files sent for which the destination held the object already
  // Files whose object at the destination was damaged (another size, other bytes) and was
  // written again; counted among the objects and bytes written too.
  std::uint64_t objects_replaced = 0;
};

// Sends `format.json` and every `Upload` entry; a reused entry repeats the previous record.
// Each entry records the digest and count of exactly the bytes the transport took. Objects
// whose names carry their digest (blobs, attachments, settings files) are written once: one
// already at the destination with the file's size is read back, kept and counted skipped when
// it holds those bytes, and replaced and counted when it does not; bytes that
// do not have the digest the name carries never become visible under it (a blob whose bytes
// differ from its name fails the run with `BackupSourceIntegrity`; a file that changed while it
// was sent fails it with `BackupIo`). The files go on as many threads as the transport's puts
// allow, each holding only the file at hand; the entries come back in plan order whatever
// order they were sent in. The plan is consumed (its keys become the entries' paths), so the
// two never both hold every key. `between_files` runs on one thread at a time.
std::expected<UploadedFiles, FileServiceError> upload_files(const std::filesystem::path& bundle_root,
                                                            BackupTransport& transport,
                                                            std::vector<PlannedFile>&& entries,
                                                            const std::string& generation_id,
                                                            const NamingContext& naming,
                                                            const std::function<void()>& between_files = {});

// Sends the snapshot file unless an object of its size is already under `stored_name`
// (`Present`, unread: the run's gate reads it, against `snapshot_sha256`, and replaces it from
// the run's copy when damaged); one of another size is replaced (`Replaced`). Its object is
// never written over a sound one. Counts what it sends into the run's counters.
std::expected<ContentWrite, FileServiceError> upload_snapshot(
    BackupTransport& transport, std::string_view stored_name, const std::filesystem::path& snapshot_path,
    std::uint64_t snapshot_size, std::string_view snapshot_sha256, std::uint64_t& bytes_written,
    std::uint64_t& objects_written);

}  // namespace quillstow::backup::engine
