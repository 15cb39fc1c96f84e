#include "backup/transport/lease_ops.hpp"

#include <chrono>
#include <optional>

#include "audit/audit_emit.hpp"
#include "backup/format/lease.hpp"
#include "backup/transport/run_journal.hpp"
#include "file_errors/backup_errors.hpp"

namespace quillstow::backup {
namespace {

// The wall clock in whole seconds, or nothing when it reads earlier than the epoch.
std::optional<std::uint64_t> now_secs(const Clock& clock) {
  const auto since_epoch = clock.now().time_since_epoch();
  if (since_epoch < std::chrono::microseconds::zero()) return std::nullopt;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

// A lease stamped ahead of the clock is as young as can be; so is any lease under a clock
// that reads before the epoch.
std::uint64_t age_of(const records::Lease& lease, std::optional<std::uint64_t> now) {
  if (!now || *now < lease.acquired_at) return 0;
  return *now - lease.acquired_at;
}

std::optional<records::Lease> read_stored(BackupTransport& transport) {
  auto bytes = transport.get_record(Lease::kKey, kMaxRecordBytes);
  if (!bytes) return std::nullopt;
  auto lease = records::read_lease(*bytes);
  if (!lease) return std::nullopt;
  return std::move(*lease);
}

}  // namespace

std::expected<void, FileServiceError> acquire_lease(BackupTransport& transport, std::string_view run_id,
                                                    const Clock& clock) {
  const auto now = now_secs(clock);
  if (auto held = read_stored(transport); held && held->run_id != run_id) {
    const std::uint64_t age = age_of(*held, now);
    if (age < kLeaseFreshSecs) {
      // A run this computer started whose process is gone can never give its lease back:
      // waiting out the hour would only turn every run away until then.
      auto dead = run_journal::dead_holder(held->run_id);
      if (!dead) return std::unexpected(fse::DestinationLeaseHeld{std::move(held->run_id), age});
      audit_emit::emit("quillstow.bundle_lifecycle", "backup_lease_taken_over",
                       {{"destination_id", transport.destination_id()},
                        {"run_id", std::string(run_id)},
                        {"holder_run_id", held->run_id},
                        {"holder_pid", dead->pid},
                        {"age_secs", age}});
      // A dead restore's record also names the folder it was filling: the next restore beside
      // it removes the folder and the record together.
      if (dead->restore_folder.empty()) run_journal::forget(held->run_id);
    }
  }
  run_journal::record(run_id, now.value_or(0));
  // Encoding a text and an integer cannot fail, so the encoder's refusal has no path here.
  const std::string body = Lease::serialize(records::Lease{std::string(run_id), now.value_or(0)});
  auto written = transport.put_object(Lease::kKey, body);
  if (!written) run_journal::forget(run_id);
  return written;
}

void release_lease(BackupTransport& transport, std::string_view run_id) {
  if (auto held = read_stored(transport); !held || held->run_id == run_id)
    (void)transport.delete_object(Lease::kKey);
  run_journal::forget(run_id);
}

bool lease_held_by_other(BackupTransport& transport, std::string_view run_id, const Clock& clock) {
  auto held = read_stored(transport);
  if (!held || held->run_id == run_id) return false;
  return age_of(*held, now_secs(clock)) < kLeaseFreshSecs && !run_journal::dead_holder(held->run_id);
}

}  // namespace quillstow::backup
