#include "backup/transport/lease_ops.hpp"

#include <chrono>
#include <optional>

#include "backup/format/lease.hpp"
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
  auto bytes = transport.get_object(Lease::kKey);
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
    if (age < kLeaseFreshSecs)
      return std::unexpected(fse::DestinationLeaseHeld{std::move(held->run_id), age});
  }
  // Encoding a text and an integer cannot fail, so the encoder's refusal has no path here.
  const std::string body = Lease::serialize(records::Lease{std::string(run_id), now.value_or(0)});
  return transport.put_object(Lease::kKey, body);
}

void release_lease(BackupTransport& transport, std::string_view run_id) {
  if (auto held = read_stored(transport); held && held->run_id != run_id) return;
  (void)transport.delete_object(Lease::kKey);
}

bool lease_held_by_other(BackupTransport& transport, std::string_view run_id, const Clock& clock) {
  auto held = read_stored(transport);
  if (!held || held->run_id == run_id) return false;
  return age_of(*held, now_secs(clock)) < kLeaseFreshSecs;
}

}  // namespace quillstow::backup
