// Checking a generation at its destination: every listed file present at its recorded size,
// and the snapshot downloaded into a private workspace, rehashed and opened as a database
// whose row counts match the manifest. Also which instance a transport is.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>

#include "backup/engine/verify_report.hpp"
#include "backup/format/layout.hpp"
#include "backup/format/manifest.hpp"
#include "backup/format/naming.hpp"
#include "backup/transport/backup_transport.hpp"
#include "base/io_error.hpp"
#include "file_errors/file_service_error.hpp"

namespace quillstow::backup::engine {

// Whether the transport is the encrypted view of a destination.
bool is_encrypted_instance(BackupTransport& transport);
// The object naming of the instance: keyed for the encrypted view, plain otherwise.
NamingContext naming_of(BackupTransport& transport);

// `BackupGateFailed` at "snapshot" with the I/O error's text.
FileServiceError snapshot_error(const IoError& error);

// A snapshot whose copy was already opened and checked in this run (the replica checks and
// its freshness), known by its digest.
struct CheckedSnapshot {
  std::string sha256;
  records::Freshness freshness;
  // The run's own copy of those bytes, while it still has it (`size` bytes). A run that reuses
  // a stored snapshot leaves its reading to the gate: one the gate finds damaged (unreadable
  // where it lies, of another size or digest, failing its tags, gone) is replaced from this copy
  // and read once more. Without a copy such a snapshot fails the gate.
  const std::filesystem::path* copy = nullptr;
  std::uint64_t size = 0;
  // Set when the gate replaced the stored snapshot.
  mutable bool replaced = false;
};

// The generation's manifest once every check passed. The workspace (a folder only its owner
// may enter, holding "verify.db" readable by its owner alone) is gone on every way out.
// With `checked`, a run's gate over the snapshot it just wrote or reuses: when the manifest
// records that snapshot's digest, the download is only hashed, and bytes with that digest are
// the very bytes already checked, so the replica checks are not run on them again. With `manifest_at`,
// the manifest is read from that key (a run's draft) instead of the generation's own.
std::expected<BackupManifest, FileServiceError> verify_generation(BackupTransport& transport,
                                                                  const GenerationId& generation,
                                                                  const NamingContext& naming,
                                                                  const CheckedSnapshot* checked = nullptr,
                                                                  const std::string* manifest_at = nullptr);

// Verifies the named generation, or the newest readable one when none is named, after checking
// that the destination's encryption matches the instance; records `backup_verified` or
// `backup_verify_failed`.
std::expected<VerifyReportDto, FileServiceError> verify_with_events(
    BackupTransport& transport, const std::optional<GenerationId>& generation);

}  // namespace quillstow::backup::engine
