/*
 * Withdraws the generations that failed runs left behind, and keeps the list of withdrawals that
 * could not be made yet. withdraw does the work against the transport and answers a Result. Its
 * two callers, withdraw_failed_run for a fresh failure and pay_what_is_owed for stored entries,
 * turn that Result into changes of the owed list in destination memory and into audit events.
 * During a payment an entry leaves the list on Withdrawn or Dropped, while a StillOwed one stays
 * for the next payment.
 */
#include "backup/engine/withdrawal.hpp"

#include <algorithm>
#include <array>

#include "audit/audit_emit.hpp"
#include "backup/engine/generations.hpp"
#include "backup/engine/manifest_transfer.hpp"
#include "backup/format/hashing_stream.hpp"
#include "backup/format/layout.hpp"
#include "file_errors/backup_errors.hpp"

namespace quillstow::backup::engine {
namespace {

// Withdrawn means the record was written. StillOwed means a fetch or the record write failed and a
// later try may succeed. Dropped means the entry can never be matched to a manifest of its run, so
// nothing was written and another try is pointless.
enum class Outcome { Withdrawn, StillOwed, Dropped };

struct Result {
  Outcome outcome;
  // Empty for Withdrawn; otherwise the text the callers audit as "reason".
  std::string reason;
};

// The one withdraw.
Result withdraw(BackupTransport& transport, const OwedWithdrawal& entry) {
  // Two layers are tested: the parse itself may fail, or it may succeed and hold no id.
  auto id = destination::parse_generation_id(entry.generation_id);
  if (!id || !*id) return {Outcome::Dropped, "the entry names no generation"};
  auto key = destination::manifest_key(*id);
  if (!key) return {Outcome::Dropped, key.error().message()};
  // What stands under the generation's name now decides what may go: only the run's own manifest.
  bool manifest_there = false;
  auto fetched = fetch_manifest(transport, *key);
  if (fetched) {
    // An entry without a digest sent no manifest, so whatever manifest is found belongs to another
    // run. This must be settled before record_withdrawal, since the record hides the generation
    // for good.
    if (entry.manifest_sha256.empty() || fetched->sha256 != entry.manifest_sha256)
      return {Outcome::Dropped, "the generation's manifest is not the one the failed run sent"};
    manifest_there = true;
  } else if (fetched.error().is<fse::DestinationObjectTooLarge>()) {
    // A manifest too large to fetch counts as another run's, without its digest being known.
    return {Outcome::Dropped, "the generation's manifest is not the one the failed run sent"};
  } else if (!fetched.error().is<fse::DestinationObjectMissing>()) {
    return {Outcome::StillOwed, fetched.error().message()};
  }
  // A missing manifest also leads here, with manifest_there still false. Nothing has been deleted
  // so far, so a failed write leaves the destination's manifest in place for the next try.
  if (auto recorded = record_withdrawal(transport, *id); !recorded)
    return {Outcome::StillOwed, recorded.error().message()};
  // Hidden from now on: what the run left goes now where it can, else with a later reclaim.
  if (manifest_there) (void)transport.delete_object(*key);
  (void)remove_generation_folder(transport, *id);
  // The record alone settles the debt, so this is the answer even when one of the two deletions
  // failed.
  return {Outcome::Withdrawn, {}};
}

// Erases by value inside the change instead of writing back a list read earlier, so entries added
// in the meantime survive. If the change fails, the entry is still stored and the next payment
// meets it again.
void forget_owed(std::string_view destination_id, const OwedWithdrawal& entry) {
  (void)destination_memory::change(
      destination_memory::app_data(), destination_id,
      [&](destination_memory::Remembered& kept) { std::erase(kept.owed, entry); });
}

std::vector<audit_emit::Field> fields_of(std::string_view destination_id, const OwedWithdrawal& entry) {
  return {{"destination_id", std::string(destination_id)},
          {"generation_id", entry.generation_id},
          {"run_id", entry.run_id}};
}

}  // namespace

// Runs the manifest's written form through the hash in pieces of up to 64 KiB and discards the
// bytes, so the whole text is never held here. The result is compared as a string with the digest
// fetch_manifest reports, so both must keep the same hex form.
std::string manifest_digest(const BackupManifest& manifest) {
  ManifestWriter writer(manifest);
  HashingReader hashed(writer);
  std::array<std::uint8_t, 65536> buf;
  for (;;) {
    auto n = hashed.read(buf);
    if (!n || *n == 0) break;
  }
  return hex::encode_digest(hashed.finish()).sha256;
}

void withdraw_failed_run(BackupTransport& transport, const OwedWithdrawal& run) {
  const std::string destination_id = transport.destination_id();
  const Result done = withdraw(transport, run);
  if (done.outcome == Outcome::Withdrawn) return;
  auto fields = fields_of(destination_id, run);
  fields.push_back({"reason", std::string(done.reason)});
  if (done.outcome == Outcome::StillOwed) {
    auto kept = destination_memory::change(destination_memory::app_data(), destination_id,
                                           [&](destination_memory::Remembered& kept) {
                                             // Keeps one entry per run: a run that is already owed
                                             // is not added again.
                                             if (std::ranges::find(kept.owed, run) == kept.owed.end())
                                               kept.owed.push_back(run);
                                           });
    if (kept) {
      audit_emit::emit_failed(audit_emit::bundle_lifecycle_failed, "backup_withdrawal_still_owed",
                              audit_emit::Fields(fields));
      return;
    }
  }
  // Reached in two ways: the withdrawal was dropped, or it is still owed but destination memory
  // could not take the entry.
  audit_emit::emit_failed(audit_emit::bundle_lifecycle_failed, "backup_generation_left",
                          audit_emit::Fields(fields));
}

std::vector<std::string> owed_generations(std::string_view destination_id) {
  std::vector<std::string> out;
  for (const OwedWithdrawal& entry :
       destination_memory::read(destination_memory::app_data(), destination_id).owed)
    if (auto id = destination::parse_generation_id(entry.generation_id); id && *id)
      out.push_back(std::move(**id));
  // std::ranges::unique only removes equal neighbours, so the sort must come first. Two failed
  // runs of one generation thus give one id: b, a, b becomes a, b, b and then a, b.
  std::ranges::sort(out);
  out.erase(std::ranges::unique(out).begin(), out.end());
  return out;
}

bool owes(std::string_view destination_id) {
  return !destination_memory::read(destination_memory::app_data(), destination_id).owed.empty();
}

void pay_what_is_owed(BackupTransport& transport) {
  const std::string destination_id = transport.destination_id();
  // A copy of the list, so forget_owed can change the stored one while the loop runs.
  const auto owed = destination_memory::read(destination_memory::app_data(), destination_id).owed;
  for (const OwedWithdrawal& entry : owed) {
    const Result done = withdraw(transport, entry);
    auto fields = fields_of(destination_id, entry);
    switch (done.outcome) {
      case Outcome::Withdrawn:
        forget_owed(destination_id, entry);
        audit_emit::emit(audit_emit::bundle_lifecycle, "backup_withdrawal_written",
                         audit_emit::Fields(fields));
        break;
      case Outcome::Dropped:
        forget_owed(destination_id, entry);
        fields.push_back({"reason", std::string(done.reason)});
        audit_emit::emit_failed(audit_emit::bundle_lifecycle_failed, "backup_withdrawal_dropped",
                                audit_emit::Fields(fields));
        break;
      // The stored entry is left alone, and the loop goes on with the next one.
      case Outcome::StillOwed:
        fields.push_back({"reason", std::string(done.reason)});
        audit_emit::emit_failed(audit_emit::bundle_lifecycle_failed, "backup_withdrawal_still_owed",
                                audit_emit::Fields(fields));
        break;
    }
  }
}

}  // namespace quillstow::backup::engine
