#include "backup_ops/ops/backup_run.hpp"

#include <sqlite3.h>

#include <functional>
#include <optional>
#include <thread>

#include "audit/audit_emit.hpp"
#include "backup/engine/encryption.hpp"
#include "backup/engine/file_plan.hpp"
#include "backup/engine/generations.hpp"
#include "backup/engine/manifest_memory.hpp"
#include "backup/engine/manifest_transfer.hpp"
#include "backup/engine/reclaim.hpp"
#include "backup/engine/reclaim_watermark.hpp"
#include "backup/engine/run_scope.hpp"
#include "backup/engine/upload.hpp"
#include "backup/engine/verify.hpp"
#include "backup/engine/withdrawal.hpp"
#include "backup/envelope/encryption_declaration.hpp"
#include "backup/format/saturating.hpp"
#include "backup/format/snapshot.hpp"
#include "backup/registry/damaged_objects.hpp"
#include "backup/transport/lease_ops.hpp"
#include "backup/transport/run_journal.hpp"
#include "base/uuid.hpp"
#include "file_errors/backup_errors.hpp"
#include "notebook/check_cache.hpp"

namespace quillstow::backup_dispatch {
namespace {

namespace fs = std::filesystem;
namespace engine = backup::engine;

constexpr std::string_view kAppVersion = "0.9.3";

// The snapshot, taken on a thread of its own from the start of a run: the notebook's connection
// makes the compacted copy while the run checks the source beside it on a connection of its own.
// Both only read a database that cannot change while the run holds its connection, and the copy
// goes nowhere until the check has passed. A run that ends early interrupts a copy still being
// made.
class SnapshotTaking {
 public:
  explicit SnapshotTaking(const sqlite::Database& db)
      : db_(db), thread_([this] { taken_.emplace(snapshot::take(db_, true)); }) {}
  ~SnapshotTaking() {
    if (!thread_.joinable()) return;
    sqlite3_interrupt(db_.handle());
    thread_.join();
  }
  SnapshotTaking(const SnapshotTaking&) = delete;
  SnapshotTaking& operator=(const SnapshotTaking&) = delete;

  std::expected<NotebookSnapshot, FileServiceError> result() {
    thread_.join();
    return std::move(*taken_);
  }

 private:
  const sqlite::Database& db_;
  std::optional<std::expected<NotebookSnapshot, FileServiceError>> taken_;
  std::thread thread_;  // last: it starts once the members above exist
};

struct RunIds {
  std::string run_id, destination_id, notebook_id, generation_id;
};

// Takes back the generation of a run that failed after writing under its name
// (`engine::withdraw_failed_run`): the withdrawal record first, with the transport's retries, since
// a manifest upload of this run held somewhere on the way may still land after everything here
// and only the record keeps it unlisted then; then the run's own manifest (the one whose digest it
// sent, `sent_manifest_sha256`, empty when it sent none) and the generation's own folder but for
// the record. The objects it uploaded are left for the next reclaim. The run counts its generation
// in the reclaim watermark only as its last step, so there is no count to take back. A record that
// cannot be written keeps the manifest and is owed in this computer's destination memory, whose
// listings pass over the generation meanwhile and whose next operation at the destination pays it.
void withdraw_generation(backup::BackupTransport& transport, const GenerationId& generation,
                         const RunIds& ids, const std::string& sent_manifest_sha256) {
  engine::withdraw_failed_run(transport, {.generation_id = destination::generation_text(generation),
                                          .run_id = ids.run_id,
                                          .manifest_sha256 = sent_manifest_sha256});
}

// Gives the run's lease back when the run ends, after the keeper beside its work has stopped
// (declared before the keeper, it goes after it). Only a lease the run took is given back: an
// acquire that failed has already given back whatever it may have written.
class LeaseRelease {
 public:
  LeaseRelease(backup::BackupTransport& transport, std::string_view run_id, const backup::LeasePause& pause)
      : transport_(transport), run_id_(run_id), pause_(pause) {}
  ~LeaseRelease() { backup::release_lease(transport_, run_id_, pause_); }
  LeaseRelease(const LeaseRelease&) = delete;
  LeaseRelease& operator=(const LeaseRelease&) = delete;

 private:
  backup::BackupTransport& transport_;
  std::string_view run_id_;
  const backup::LeasePause& pause_;
};

// What the run has sent before anything under its generation's name: every file and the
// snapshot, with the counts the outcome reports.
struct SentGeneration {
  BackupRunOutcome out;
  std::vector<records::ManifestEntry> entries;
  std::vector<std::string> resent;  // remembered as damaged here, sent again by this run
};

// The stage under the lease before the generation's name is used: the plan against the newest
// generation of the notebook, the space check, the files (sent while the snapshot is still being
// taken) and the snapshot. A run that finds its lease lost stops between the steps.
std::expected<SentGeneration, FileServiceError> send_generation(
    const fs::path& bundle_root, backup::BackupTransport& transport, const RunIds& ids,
    const NamingContext& naming, backup::LeaseKeeper& keeper, SnapshotTaking& taking,
    std::optional<NotebookSnapshot>& snapshot, const fs::path& app_data_dir) {
  auto newest = engine::newest_manifest_of_notebook(transport, ids.notebook_id);
  if (!newest) return std::unexpected(newest.error());
  std::optional<BackupManifest> previous = std::move(*newest);
  auto plan = engine::plan_files(bundle_root, transport, previous ? &*previous : nullptr, naming,
                                 backup::damaged_objects::remembered(app_data_dir, ids.destination_id));
  if (!plan) return std::unexpected(plan.error());
  std::vector<std::string> resent = std::move(plan->resent);
  previous.reset();  // the plan holds what it needed of it

  auto space = transport.available_space();
  if (!space) return std::unexpected(space.error());
  if (*space) {
    const std::uint64_t need = saturating_add(
        saturating_add(snapshot::database_size(bundle_root), plan->upload_bytes), plan->upload_bytes / 10);
    transport.reservation_step();
    if (**space < need) return std::unexpected(fse::DestinationInsufficientSpace{need, **space});
  }

  if (!keeper.keep()) return std::unexpected(keeper.lost_error());
  const std::uint64_t skipped = plan->skipped_count;
  // The files go while the snapshot is still being taken: the two read different things (the
  // database through its connection, the bundle's files) and meet only in the manifest written
  // after both. The upload consumes the plan: its keys become the manifest's entries.
  std::optional<std::expected<engine::UploadedFiles, FileServiceError>> uploaded;
  uploaded.emplace(engine::upload_files(bundle_root, transport, std::move(plan->entries), ids.generation_id,
                                        naming, [&keeper] { keeper.keep(); }));
  plan->entries = {};
  auto taken = taking.result();
  if (!taken) return std::unexpected(taken.error());
  snapshot.emplace(std::move(*taken));
  if (!*uploaded) return std::unexpected(uploaded->error());
  if (!keeper.keep()) return std::unexpected(keeper.lost_error());
  SentGeneration sent{.out = {.run_id = ids.run_id,
                              .destination_id = ids.destination_id,
                              .notebook_id = ids.notebook_id,
                              .generation_id = ids.generation_id,
                              .objects_written = (*uploaded)->objects_written,
                              .objects_skipped = saturating_add(skipped, (*uploaded)->objects_skipped),
                              .objects_replaced = (*uploaded)->objects_replaced,
                              .bytes_written = (*uploaded)->bytes_written},
                      .entries = std::move((*uploaded)->entries),
                      .resent = std::move(resent)};
  uploaded.reset();
  BackupRunOutcome& out = sent.out;
  const GenerationId generation{ids.generation_id};
  auto snapshot_name = destination::snapshot_key(generation, snapshot->sha256, naming);
  if (!snapshot_name) return std::unexpected(snapshot_name.error());
  auto put = engine::upload_snapshot(transport, *snapshot_name, snapshot->path, snapshot->size,
                                     snapshot->sha256, out.bytes_written, out.objects_written);
  if (!put) return std::unexpected(put.error());
  if (*put == backup::ContentWrite::Present) out.objects_skipped = saturating_add(out.objects_skipped, 1);
  if (*put == backup::ContentWrite::Replaced) out.objects_replaced = saturating_add(out.objects_replaced, 1);
  // A stored snapshot the run reuses is read by the gate alone, which mends it from the copy.
  if (*put != backup::ContentWrite::Present) snapshot->remove_copy();
  if (!keeper.keep()) return std::unexpected(keeper.lost_error());
  return sent;
}

// The manifest the run writes for what it sent.
BackupManifest manifest_of(const RunIds& ids, const NotebookSnapshot& snapshot,
                           std::vector<records::ManifestEntry> entries, std::uint64_t ordinal,
                           const std::optional<EncryptionDeclaration>& declaration) {
  BackupManifest manifest;
  manifest.notebook_id = ids.notebook_id;
  manifest.notebook_title = snapshot.notebook_title;
  manifest.created_at = snapshot::now();
  manifest.source = {.schema_version = snapshot.schema_version, .app_version = std::string(kAppVersion)};
  manifest.snapshot = {.path = "notebook.db", .size = snapshot.size, .sha256 = snapshot.sha256};
  manifest.entries = std::move(entries);
  manifest.freshness = snapshot.freshness;
  manifest.ordinal = ordinal;
  manifest.generation_id = ids.generation_id;
  if (declaration) manifest.encryption = envelope::describe_encryption(*declaration);
  return manifest;
}

// The publish stage: the generation written under its name and made listed, or taken back.
//
// The rule it keeps: a generation is listed only while the run held its lease. Nothing is written
// under the generation's name before a look finds the lease the run's own; the manifest is first
// stored as a draft, which no reader takes for a generation; the gate reads that draft back and
// verifies the generation; only a generation that verified gets its manifest, the one write that
// makes it listed; and a look after that write must find the lease still the run's own, since a
// run that took the destination over meanwhile may have listed the generations before the
// manifest landed and be deleting what it uses. A run that fails anywhere after its draft is
// stored withdraws its generation (`withdraw_generation`): the withdrawal record keeps it
// unlisted for good, also when a manifest request of the run lands later, and where the record
// cannot be written this computer owes it and passes over the generation until it is. After the
// last look the lease no longer matters to this generation; losing it later only skips the
// reclaim.
std::expected<BackupManifest, FileServiceError> publish_generation(
    backup::BackupTransport& transport, const RunIds& ids, const NamingContext& naming,
    backup::LeaseKeeper& keeper, BackupManifest manifest, NotebookSnapshot& snapshot, std::uint64_t ordinal,
    const BackupRunOptions& options, BackupRunOutcome& out) {
  const GenerationId generation{ids.generation_id};
  auto manifest_key = destination::manifest_key(generation);
  if (!manifest_key) return std::unexpected(manifest_key.error());
  auto draft_key = destination::draft_manifest_key(generation);
  if (!draft_key) return std::unexpected(draft_key.error());
  // The last look before anything is written under the generation's name, whatever the time
  // since the one before: the lease is the run's own (and fresh again), or nothing is written.
  if (auto r = keeper.confirm(); !r) return std::unexpected(r.error());
  if (options.after_lease_look) options.after_lease_look(false);
  // First as a draft: a request that lands after the run gave up on it (held somewhere on the
  // way past every attempt), or after the manifest itself, leaves only a draft in the
  // generation's folder, which a later reclaim takes away. Streamed, and refused before anything
  // is sent when past what readers take.
  if (auto r = engine::store_manifest(transport, *draft_key, manifest); !r) return std::unexpected(r.error());
  // The gate below reads the draft back from the destination: this copy has served.
  manifest = BackupManifest{};

  std::string sent_manifest_sha256;  // of the manifest sent under the generation's name, once sent
  auto verified = [&]() -> std::expected<BackupManifest, FileServiceError> {
    // A run that already finds its lease another's stops here rather than after its gate.
    if (auto r = keeper.confirm(); !r) return std::unexpected(r.error());
    const engine::CheckedSnapshot checked{snapshot.sha256, snapshot.freshness,
                                          snapshot.folder().empty() ? nullptr : &snapshot.path,
                                          snapshot.size};
    auto gated = engine::verify_generation(transport, generation, naming, &checked, &*draft_key);
    if (!gated) return gated;
    snapshot.remove_copy();
    if (checked.replaced) {  // counted as sent, not as reused
      out.objects_skipped = out.objects_skipped > 0 ? out.objects_skipped - 1 : 0;
      out.objects_replaced = saturating_add(out.objects_replaced, 1);
      out.objects_written = saturating_add(out.objects_written, 1);
      out.bytes_written = saturating_add(out.bytes_written, snapshot.size);
    }
    // The gate passed: the manifest it read is written as the generation itself, remembered as
    // the generation's by the digest of what was stored.
    auto digest = engine::store_manifest(transport, *manifest_key, *gated);
    if (!digest) {
      // It may have landed, or land later: what the run sent is known by its digest.
      sent_manifest_sha256 = engine::manifest_digest(*gated);
      return std::unexpected(digest.error());
    }
    sent_manifest_sha256 = *digest;
    backup::manifest_memory::remember_digest(transport, destination::generation_text(generation), *digest);
    // Write, then look: a run that still holds its lease now held it while its generation was
    // listed, so any run that takes the destination over later lists it before it reclaims.
    if (auto r = keeper.confirm(); !r) return std::unexpected(r.error());
    if (options.after_lease_look) options.after_lease_look(true);
    (void)transport.delete_object(*draft_key);  // a draft left behind goes with a later reclaim
    if (auto r = engine::advance_reclaim_watermark(transport, ordinal); !r) return std::unexpected(r.error());
    return gated;
  }();
  if (!verified) withdraw_generation(transport, generation, ids, sent_manifest_sha256);
  return verified;
}

// The verified generation is kept whatever the reclaim finds. A reclaim that cannot run (a
// damaged generation beside this one, a failed listing) is reported beside the success.
void reclaim_stage(backup::BackupTransport& transport, const RunIds& ids, const NamingContext& naming,
                   backup::LeaseKeeper& keeper, BackupManifest verified, const Clock& clock,
                   BackupRunOutcome& out) {
  keeper.keep();
  auto finished =
      engine::reclaim_after_gate(transport, keeper, ids.generation_id, std::move(verified), naming, clock);
  if (!finished) {
    audit_emit::emit_failed(audit_emit::bundle_lifecycle_failed, "backup_reclaim_refused",
                            {{"run_id", ids.run_id},
                             {"destination_id", ids.destination_id},
                             {"generation_id", ids.generation_id},
                             {"site", std::string("reclaim_after_gate")},
                             {"reason", finished.error().message()}});
    finished = engine::ReclaimOutcome{.reclaim_refused_stale_listing = true,
                                      .reclaim_refused_reason = finished.error().message()};
  }
  out.reclaimed = finished->reclaimed;
  out.reclaim_skipped_concurrent = finished->reclaim_skipped_concurrent;
  out.reclaim_refused_stale_listing = finished->reclaim_refused_stale_listing;
  if (out.reclaimed > 0)
    audit_emit::emit(audit_emit::bundle_lifecycle, "backup_orphans_reclaimed",
                     {{"run_id", ids.run_id},
                      {"destination_id", ids.destination_id},
                      {"notebook_id", ids.notebook_id},
                      {"generation_id", ids.generation_id},
                      {"reclaimed", out.reclaimed}});
}

// The run once announced, from the integrity probe to the reclaim; its lease is given back when
// it returns, however it ends.
std::expected<BackupRunOutcome, FileServiceError> run_announced(
    const sqlite::Database& db, const fs::path& bundle_root, backup::BackupTransport& transport,
    const RunIds& ids, std::optional<NotebookSnapshot>& snapshot, const BackupRunOptions& options) {
  // The run reads the whole database (the check, the compacted copy, the copy's own checks):
  // through the connection's large cache kept for searches it would leave that cache full of
  // pages no one reads again. Its reads go through a small cache, given back when it ends.
  const sqlite::CheckCache small_cache(db);
  SnapshotTaking taking(db);
  if (auto r = snapshot::quick_check_beside(db); !r) return std::unexpected(r.error());
  const NamingContext naming = engine::naming_of(transport);
  const Clock& clock = options.clock ? *options.clock : Clock::system();
  if (auto r = backup::acquire_lease(transport, ids.run_id, clock, options.lease_settle, options.lease_pause);
      !r)
    return std::unexpected(r.error());
  const LeaseRelease release(transport, ids.run_id, options.lease_pause);
  // A run of any length keeps its lease fresh: between its steps, and beside an upload that
  // outlasts the renewal interval. Once it finds the lease another's, or gone (another run took
  // the destination over, and may be reclaiming what this one uploaded), it stops before it
  // records anything: its uploads stay for a later reclaim.
  backup::LeaseKeeper keeper(transport, ids.run_id, clock);
  keeper.keep_beside(options.lease_look_every);
  auto ordinal = engine::reserve_reclaim_ordinal(transport);
  if (!ordinal) return std::unexpected(ordinal.error());

  auto sent =
      send_generation(bundle_root, transport, ids, naming, keeper, taking, snapshot, options.app_data_dir);
  if (!sent) return std::unexpected(sent.error());
  if (options.after_uploads) options.after_uploads(ids.run_id);

  auto declaration = engine::read_encryption_declaration(transport);
  if (!declaration) return std::unexpected(declaration.error());
  BackupManifest manifest = manifest_of(ids, *snapshot, std::move(sent->entries), *ordinal, *declaration);
  auto verified = publish_generation(transport, ids, naming, keeper, std::move(manifest), *snapshot, *ordinal,
                                     options, sent->out);
  if (!verified) return std::unexpected(verified.error());
  reclaim_stage(transport, ids, naming, keeper, std::move(*verified), clock, sent->out);
  // Sent again and looked at by the upload, sound or replaced, in a generation that verified.
  backup::damaged_objects::forget(options.app_data_dir, ids.destination_id, sent->resent);
  return std::move(sent->out);
}

}  // namespace

std::string_view run_failure_step(const FileServiceError& error) {
  if (error.is<fse::PreMigrationBackupFailed>()) return "snapshot";
  if (error.is<fse::DestinationUnavailable>()) return "destination_unavailable";
  if (error.is<fse::DestinationObjectTooLarge>()) return "object_too_large";
  if (error.is<fse::DestinationInsufficientSpace>()) return "destination_space";
  if (error.is<fse::DestinationLeaseHeld>()) return "concurrent_run";
  if (error.is<fse::BackupSourceIntegrity>()) return "source_integrity";
  if (error.is<fse::BackupGateFailed>()) return "gate";
  return "write";
}

std::expected<BackupRunOutcome, FileServiceError> run_backup(const NotebookConnection& connection,
                                                             const fs::path& bundle_root,
                                                             backup::BackupTransport& transport,
                                                             const BackupRunOptions& options) {
  auto guard = db::lock_connection(connection);
  if (!guard) return std::unexpected(guard.error());
  // Every request of the run, its first read included, carries the run's id.
  auto scope = engine::RunScope::adopt_or_bind(transport, uuid::new_v7());
  auto declaration = engine::read_encryption_declaration(transport);
  if (!declaration) return std::unexpected(declaration.error());
  const bool encrypted = engine::is_encrypted_instance(transport);
  if (!encrypted && *declaration)
    return std::unexpected(fse::BackupEncryptionStateMismatch{"encrypted", "not encrypted"});
  if (encrypted && !*declaration)
    return std::unexpected(fse::BackupEncryptionStateMismatch{"not encrypted", "encrypted"});

  RunIds ids;
  ids.run_id = scope.run_id();
  ids.destination_id = transport.destination_id();
  auto notebook_id = snapshot::read_format_manifest(bundle_root);
  if (!notebook_id) return std::unexpected(notebook_id.error());
  ids.notebook_id = std::move(*notebook_id);
  ids.generation_id = uuid::new_v7();
  audit_emit::emit(audit_emit::bundle_lifecycle, "backup_started",
                   {{"run_id", ids.run_id},
                    {"destination_id", ids.destination_id},
                    {"notebook_id", ids.notebook_id},
                    {"generation_id", ids.generation_id}});

  std::optional<NotebookSnapshot> snapshot;
  auto outcome = run_announced(guard->database(), bundle_root, transport, ids, snapshot, options);
  if (!outcome) {
    const FileServiceError& error = outcome.error();
    audit_emit::emit_failed(
        audit_emit::bundle_lifecycle_failed,
        error.is<fse::BackupSourceIntegrity>() ? "backup_source_integrity_failed" : "backup_failed",
        {{"run_id", ids.run_id},
         {"destination_id", ids.destination_id},
         {"notebook_id", ids.notebook_id},
         {"generation_id", ids.generation_id},
         {"step", std::string(run_failure_step(error))}});
    return outcome;
  }
  audit_emit::emit(audit_emit::bundle_lifecycle, "backup_succeeded",
                   {{"run_id", ids.run_id},
                    {"destination_id", ids.destination_id},
                    {"notebook_id", ids.notebook_id},
                    {"generation_id", ids.generation_id},
                    {"objects_written", outcome->objects_written},
                    {"objects_skipped", outcome->objects_skipped},
                    {"bytes_written", outcome->bytes_written},
                    {"reclaim_skipped_concurrent", outcome->reclaim_skipped_concurrent},
                    {"streamed", true}});
  return outcome;
}

}  // namespace quillstow::backup_dispatch
