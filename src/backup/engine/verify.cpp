/*
 * Verifies a stored backup generation by fetching its manifest, asking the destination for the
 * size of each listed file, then hashing the whole snapshot and comparing row counts.
 * `verify_with_events` picks the generation and hands it to `verify_generation`, whose outcome it
 * writes to the audit log. A run's gate can instead pass a `CheckedSnapshot`, which replaces the
 * download into a workspace by a hash-only read and allows one repair from the run's own copy. The
 * checks go from cheap to costly and stop at the first failure. The manifest's digest is
 * remembered after the last of them passes.
 */
#include "backup/engine/verify.hpp"

#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <map>

#include "audit/audit_emit.hpp"
#include "backup/engine/encryption.hpp"
#include "backup/engine/generations.hpp"
#include "backup/engine/manifest_memory.hpp"
#include "backup/engine/manifest_transfer.hpp"
#include "backup/engine/threaded_hashing.hpp"
#include "backup/format/hashing_stream.hpp"
#include "backup/format/snapshot.hpp"
#include "backup/format/temp_place.hpp"
#include "backup/transport/envelope_transport.hpp"
#include "base/parallel_each.hpp"
#include "base/unique_fd.hpp"
#include "file_errors/backup_errors.hpp"

namespace quillstow::backup::engine {
namespace {

namespace fs = std::filesystem;

FileServiceError gate(std::string_view step, std::string reason) {
  return fse::BackupGateFailed{std::string(step), std::move(reason)};
}

// Removes the workspace with everything in it on every way out; a failure to remove is ignored.
struct Workspace {
  fs::path folder;
  // The `error_code` overload keeps a failed removal from being thrown out of a destructor. The
  // struct can still be copied, and the first copy to end would delete the folder under the
  // others, so keep a single instance.
  ~Workspace() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
};

// The map iterates in key order, so equal counts always give equal text in a refusal message. Two
// tables give `{"notes": 12, "tags": 3}` and an empty map gives `{}`.
std::string counts_text(const std::map<std::string, std::int64_t>& counts) {
  std::string out = "{";
  bool first = true;
  for (const auto& [table, count] : counts) {
    if (!first) out += ", ";
    first = false;
    out += "\"" + table + "\": " + std::to_string(count);
  }
  return out + "}";
}

// Why the stored snapshot did not pass, and whether that is damage to its bytes (which the
// run's own copy can mend) rather than a destination that could not be asked.
struct SnapshotRefusal {
  FileServiceError error;
  bool damaged = false;
};

// The stored snapshot read whole and hashed, against the size and digest the manifest records.
std::expected<void, SnapshotRefusal> read_checked_snapshot(BackupTransport& transport, const std::string& key,
                                                           const records::SnapshotRecord& recorded) {
  // The bytes are needed for their count and digest alone, so nothing is written to disk on this
  // path.
  DiscardSink discard;
  ThreadedHashingWriter sink(discard);
  if (auto got = transport.get_object_to(key, sink); !got) {
    // Sorts the failure for the caller. A corrupt, malformed or missing object counts as damage,
    // since writing the copy again can cure it. An unavailable destination counts as damage only
    // when the error names an unreadable object; otherwise the stored bytes may be sound and must
    // not be overwritten.
    const FileServiceError& e = got.error();
    const auto* unavailable = e.get_if<fse::DestinationUnavailable>();
    const bool damaged =
        e.is<fse::BackupEncryptionObjectCorrupt>() || e.is<fse::BackupEncryptionObjectMalformed>() ||
        e.is<fse::DestinationObjectMissing>() || (unavailable && !unavailable->unreadable_object.empty());
    return std::unexpected(SnapshotRefusal{e, damaged});
  }
  const auto hashed = hex::encode_digest(sink.finish());
  // Size is compared before the digest so that a truncated or overlong object gets the more
  // telling message. Both mismatches are damage, because the object was read through to its end.
  if (hashed.count != recorded.size)
    return std::unexpected(SnapshotRefusal{
        gate("snapshot", "the snapshot at the destination is not the size the manifest records"), true});
  if (hashed.sha256 != recorded.sha256)
    return std::unexpected(SnapshotRefusal{
        gate("snapshot", "the snapshot at the destination does not match its recorded checksum"), true});
  return {};
}

// Writes the run's own copy under the snapshot's name in place of a damaged object (a new
// file through a temporary and a rename at a folder). Its failure names the object.
std::expected<void, FileServiceError> replace_snapshot(BackupTransport& transport, const std::string& key,
                                                       const CheckedSnapshot& checked) {
  // `checked.copy` is dereferenced without a test, so the caller must have made sure it is not
  // null. The descriptor stays open in `fd` until the put has returned.
  UniqueFd fd(::open(checked.copy->c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(snapshot_error(IoError::last()));
  FdSource source(fd.get());
  auto put = transport.put_object_from_file(key, source, checked.size);
  // A full destination keeps its own error type, so callers can still tell it apart. Other
  // failures become a gate failure that names the object.
  if (put || put.error().is<fse::DestinationInsufficientSpace>()) return put;
  const auto* unavailable = put.error().get_if<fse::DestinationUnavailable>();
  return std::unexpected(gate("snapshot", "the snapshot at the destination ('" + key +
                                              "') is damaged and could not be replaced: " +
                                              (unavailable ? unavailable->reason : put.error().message())));
}

}  // namespace

// The pointer form of `dynamic_cast` yields null for another kind of transport, where the
// reference form would throw.
bool is_encrypted_instance(BackupTransport& transport) {
  return dynamic_cast<EnvelopeTransport*>(&transport) != nullptr;
}

NamingContext naming_of(BackupTransport& transport) {
  if (auto* sealed = dynamic_cast<EnvelopeTransport*>(&transport)) return sealed->object_naming();
  return NamingContext::plain();
}

FileServiceError snapshot_error(const IoError& error) { return gate("snapshot", error.to_string()); }

std::expected<BackupManifest, FileServiceError> verify_generation(BackupTransport& transport,
                                                                  const GenerationId& generation,
                                                                  const NamingContext& naming,
                                                                  const CheckedSnapshot* checked,
                                                                  const std::string* manifest_at) {
  // Both branches of the conditional need one type, so a given key is wrapped as an `expected`
  // that already succeeded.
  auto manifest_key = manifest_at ? std::expected<std::string, FileServiceError>(*manifest_at)
                                  : destination::manifest_key(generation);
  if (!manifest_key) return std::unexpected(manifest_key.error());
  auto fetched = fetch_manifest(transport, *manifest_key);
  if (!fetched) {
    if (fetched.error().is<fse::DestinationObjectMissing>())
      return std::unexpected(fse::BackupManifestMissing{});
    if (const auto* big = fetched.error().get_if<fse::DestinationObjectTooLarge>())
      return std::unexpected(gate(
          "manifest", "the backup manifest could not be read: " + record_too_large("manifest", big->limit)));
    // Lost bytes make the generation unreadable only when its own manifest was asked for. For a
    // key given in `manifest_at`, the transport's error is passed on as it is.
    if (const std::string* lost = bytes_lost_reason(fetched.error(), *manifest_key); lost && !manifest_at)
      return std::unexpected(
          fse::BackupGenerationUnreadable{destination::generation_text(generation), *lost});
    return std::unexpected(fetched.error());
  }
  // Two results are nested here: the fetch succeeded above, but the manifest inside it can still
  // hold an error of its own.
  auto& manifest = fetched->manifest;
  if (!manifest) return std::unexpected(manifest.error());
  const std::string generation_text = destination::generation_text(generation);
  // Compares this manifest's digest with the one remembered for the generation, before any request
  // is spent on its files. A returned reason refuses the generation.
  if (auto swapped = manifest_memory::replaced_digest(transport, generation_text, fetched->sha256))
    return std::unexpected(fse::BackupGenerationUnreadable{generation_text, std::move(*swapped)});
  // A generation that passed every check below is the one this computer has seen.
  const auto passed = [&]() -> std::expected<BackupManifest, FileServiceError> {
    // Must run after the last check, or a generation that failed would be remembered as seen. The
    // manifest is moved out on the next line, so `passed` may be called once, as the final act.
    manifest_memory::remember_digest(transport, generation_text, fetched->sha256);
    return std::move(*manifest);
  };

  // One metadata request per listed file, on a few workers. Files are handed out in manifest
  // order and a failure stops the hand-out, so the failure answered is the first in manifest
  // order, as when they are asked one by one.
  const std::vector<records::ManifestEntry>& entries = manifest->entries;
  // The lambda runs on several threads at once and shares `transport`, `entries` and `naming`, so
  // it must not write to shared state.
  auto present = parallel::for_each_index<FileServiceError>(
      entries.size(), parallel::default_threads(),
      [&](std::size_t i) -> std::expected<void, FileServiceError> {
        const records::ManifestEntry& entry = entries[i];
        auto key = destination::generation_file_key(generation, entry.path, entry.sha256, naming);
        if (!key) return std::unexpected(key.error());
        auto head = transport.head_object(*key);
        if (!head) return std::unexpected(head.error());
        // `head` has two levels: an error means the request failed, while an empty value means the
        // destination answered that the object is not there.
        if (!*head)
          return std::unexpected(gate("entries", "'" + entry.path + "' is missing from the destination"));
        // Size is the sole property compared, and the content is not read. An entry recorded at
        // 2048 bytes and stored at 2000 fails here, but altered bytes of equal length pass.
        if ((*head)->size != entry.size)
          return std::unexpected(gate("entries", "'" + entry.path + "' is " + std::to_string((*head)->size) +
                                                     " bytes at the destination, expected " +
                                                     std::to_string(entry.size)));
        return {};
      });
  if (!present) return std::unexpected(present.error());

  auto snapshot_key = destination::snapshot_key(generation, manifest->snapshot.sha256, naming);
  if (!snapshot_key) return std::unexpected(snapshot_key.error());
  // A digest that differs from the manifest's says nothing about the stored snapshot, so that case
  // falls through to the full download below.
  if (checked && checked->sha256 == manifest->snapshot.sha256) {
    auto stored = read_checked_snapshot(transport, *snapshot_key, manifest->snapshot);
    // Repair needs both proven damage and a copy to write from. It is tried once, with no loop, so
    // a destination that keeps damaging the object ends in a failure.
    if (!stored && stored.error().damaged && checked->copy) {
      if (auto r = replace_snapshot(transport, *snapshot_key, *checked); !r)
        return std::unexpected(r.error());
      // Set before the second read, so it tells that the object was rewritten even if that read
      // then fails. The field is `mutable` because `checked` points to a const object.
      checked->replaced = true;
      stored = read_checked_snapshot(transport, *snapshot_key, manifest->snapshot);
    }
    if (!stored) return std::unexpected(std::move(stored.error().error));
    // The digest covers the snapshot's bytes but not the counts written in the manifest, so these
    // are compared even though the replica itself is not opened again.
    if (checked->freshness.expected_row_counts != manifest->freshness.expected_row_counts)
      return std::unexpected(gate("freshness", "the replica's row counts " +
                                                   counts_text(checked->freshness.expected_row_counts) +
                                                   " do not match the snapshot's " +
                                                   counts_text(manifest->freshness.expected_row_counts)));
    return passed();
  }

  auto folder = temp_place::create_folder();
  if (!folder) return std::unexpected(snapshot_error(folder.error()));
  // Declared before `fd`, so on an early return the file is closed first and the folder removed
  // after it.
  Workspace workspace{*folder};
  const fs::path copy = workspace.folder / "verify.db";
  // `O_NOFOLLOW` refuses a symbolic link at this name, and mode 0600 keeps the notebook's contents
  // from other users.
  UniqueFd fd(::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected(snapshot_error(IoError::last()));

  FdSink file(fd.get());
  ThreadedHashingWriter sink(file);
  // One pass both writes the file and hashes it. A failed read is returned unchanged, since this
  // path has no copy to repair from.
  if (auto got = transport.get_object_to(*snapshot_key, sink); !got) return std::unexpected(got.error());
  const auto hashed = hex::encode_digest(sink.finish());
  // The write descriptor is closed before the file is opened by path as a database.
  fd.reset();
  if (hashed.count != manifest->snapshot.size)
    return std::unexpected(
        gate("snapshot", "the snapshot at the destination is not the size the manifest records"));
  // Both comparisons come before the replica checks, so bytes that are not the recorded snapshot
  // are never opened as a database.
  if (hashed.sha256 != manifest->snapshot.sha256)
    return std::unexpected(
        gate("snapshot", "the snapshot at the destination does not match its recorded checksum"));
  if (auto r = snapshot::verify_replica(copy, manifest->source.schema_version); !r)
    return std::unexpected(r.error());
  auto fresh = snapshot::read_freshness(copy);
  if (!fresh) return std::unexpected(fresh.error());
  if (fresh->expected_row_counts != manifest->freshness.expected_row_counts)
    return std::unexpected(gate("freshness", "the replica's row counts " +
                                                 counts_text(fresh->expected_row_counts) +
                                                 " do not match the snapshot's " +
                                                 counts_text(manifest->freshness.expected_row_counts)));
  return passed();
}

std::expected<VerifyReportDto, FileServiceError> verify_with_events(
    BackupTransport& transport, const std::optional<GenerationId>& generation) {
  auto declaration = read_encryption_declaration(transport);
  if (!declaration) return std::unexpected(declaration.error());
  const bool encrypted = is_encrypted_instance(transport);
  // The error's first value is the destination's state and the second the instance's. This is
  // settled before any manifest is read.
  if (encrypted && !*declaration)
    return std::unexpected(fse::BackupEncryptionStateMismatch{"not encrypted", "encrypted"});
  if (!encrypted && *declaration)
    return std::unexpected(fse::BackupEncryptionStateMismatch{"encrypted", "not encrypted"});
  const std::string destination_id = transport.destination_id();

  GenerationId selected;
  std::vector<UnreadableGenerationRecord> unreadable;
  if (generation) {
    // Called for its error alone, so that a named generation without a usable manifest is refused
    // before the verification starts.
    auto named = require_generation_manifest(transport, *generation);
    if (!named) return std::unexpected(named.error());
    selected = *generation;
  } else {
    auto listing = list_generations(transport);
    if (!listing) return std::unexpected(listing.error());
    // Gathered before the choice below, because a damaged generation newer than the chosen one is
    // passed over and shows up only in this list.
    for (const UnreadableGeneration& gone : listing->unreadable)
      unreadable.push_back({destination::generation_text(gone.id), gone.reason});
    if (listing->manifests.empty()) {
      // Nothing readable to verify, but something is there: the newest unreadable generation
      // is named rather than answering that the destination holds no backup.
      if (!listing->unreadable.empty()) {
        const UnreadableGeneration& newest = listing->unreadable.back();
        return std::unexpected(
            fse::BackupGenerationUnreadable{destination::generation_text(newest.id), newest.reason});
      }
      return std::unexpected(fse::BackupManifestMissing{});
    }
    selected = listing->manifests.back().first;
  }

  // Without a `CheckedSnapshot` this takes the full path, with download, replica checks and row
  // counts. Its failure is the one recorded in the audit log; the earlier returns leave no event.
  auto manifest = verify_generation(transport, selected, naming_of(transport));
  if (!manifest) {
    audit_emit::emit_failed("quillstow.bundle_lifecycle_failed", "backup_verify_failed",
                            {{"destination_id", destination_id}, {"reason", manifest.error().message()}});
    return std::unexpected(manifest.error());
  }
  VerifyReportDto report;
  report.notebook_id = manifest->notebook_id;
  // Clamped rather than wrapped: 5,000,000,000 entries would be reported as 4,294,967,295. The
  // audit event below carries the full 64-bit count.
  report.entries_checked = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(manifest->entries.size(), std::numeric_limits<std::uint32_t>::max()));
  report.snapshot_rehashed = true;
  // Stays false because the listed files were asked for their size and not read back.
  report.every_entry_rehashed = false;
  report.unreadable = std::move(unreadable);
  audit_emit::emit("quillstow.bundle_lifecycle", "backup_verified",
                   {{"destination_id", destination_id},
                    {"notebook_id", report.notebook_id},
                    {"entries_checked", static_cast<std::uint64_t>(manifest->entries.size())},
                    {"every_entry_rehashed", false}});
  return report;
}

}  // namespace quillstow::backup::engine
