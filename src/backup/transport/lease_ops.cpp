#include "backup/transport/lease_ops.hpp"

#include <chrono>
#include <optional>
#include <thread>

#include "audit/audit_emit.hpp"
#include "backup/format/lease.hpp"
#include "backup/transport/run_journal.hpp"
#include "file_errors/backup_errors.hpp"

namespace quillstow::backup {
namespace {

// An exclusive create that finds the name taken tries again after judging what took it; a
// lease that keeps changing under it this often belongs to someone else.
constexpr int kAcquireRounds = 4;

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

// What ".lease" holds: nothing, bytes that do not parse, or a lease.
struct Stored {
  bool present = false;
  std::string bytes;
  std::optional<records::Lease> lease;
};

Stored read_stored_full(BackupTransport& transport) {
  Stored out;
  auto bytes = transport.get_record(Lease::kKey, kMaxRecordBytes);
  if (!bytes) {
    // Anything but a plain absence may hide a lease: count it as present and unparsable, so
    // that an exclusive create decides.
    out.present = !bytes.error().is<fse::DestinationObjectMissing>();
    return out;
  }
  out.present = true;
  out.bytes = std::move(*bytes);
  if (auto lease = records::read_lease(out.bytes)) out.lease = std::move(*lease);
  return out;
}

std::optional<records::Lease> read_stored(BackupTransport& transport) {
  return read_stored_full(transport).lease;
}

// Writes the run's lease: exclusively where the destination can, else plainly and then after
// a settle, so that a racing plain writer's lease has landed before the read back.
std::expected<ExclusiveCreate, FileServiceError> create_lease(BackupTransport& transport,
                                                              std::chrono::milliseconds settle,
                                                              std::string_view body) {
  auto created = transport.create_object_exclusive(Lease::kKey, body);
  if (!created) return created;
  if (*created != ExclusiveCreate::Unsupported) return created;
  if (auto r = transport.put_object(Lease::kKey, body); !r) return std::unexpected(r.error());
  std::this_thread::sleep_for(settle);
  return ExclusiveCreate::Unsupported;
}

}  // namespace

std::expected<void, FileServiceError> acquire_lease(BackupTransport& transport, std::string_view run_id,
                                                    const Clock& clock, std::chrono::milliseconds settle) {
  const auto now = now_secs(clock);
  // Encoding a text and an integer cannot fail, so the encoder's refusal has no path here.
  const std::string body = Lease::serialize(records::Lease{std::string(run_id), now.value_or(0)});
  run_journal::record(run_id, now.value_or(0));
  auto refuse = [&](records::Lease held) -> std::expected<void, FileServiceError> {
    run_journal::forget(run_id);
    const std::uint64_t age = age_of(held, now);
    return std::unexpected(fse::DestinationLeaseHeld{std::move(held.run_id), age});
  };
  auto fail = [&](FileServiceError error) -> std::expected<void, FileServiceError> {
    run_journal::forget(run_id);
    return std::unexpected(std::move(error));
  };

  for (int round = 0; round < kAcquireRounds; ++round) {
    Stored stored = read_stored_full(transport);
    if (stored.lease && stored.lease->run_id == run_id) {
      // The run's own lease: a refresh.
      if (auto r = transport.put_object(Lease::kKey, body); !r) return fail(r.error());
      return {};
    }
    if (stored.lease) {
      const std::uint64_t age = age_of(*stored.lease, now);
      if (age < kLeaseFreshSecs) {
        // Only a run this computer started, in this boot and this PID namespace, whose process
        // is gone can be judged dead; every other holder may be at work, however it looks.
        auto dead = run_journal::dead_holder(stored.lease->run_id);
        if (!dead) return refuse(std::move(*stored.lease));
        audit_emit::emit("quillstow.bundle_lifecycle", "backup_lease_taken_over",
                         {{"destination_id", transport.destination_id()},
                          {"run_id", std::string(run_id)},
                          {"holder_run_id", stored.lease->run_id},
                          {"holder_pid", dead->pid},
                          {"age_secs", age}});
        run_journal::forget(stored.lease->run_id);
      }
    }
    if (stored.present) {
      // A stale, dead or unreadable lease goes, unless it changed since it was judged: then
      // whoever changed it is judged again.
      auto again = transport.get_record(Lease::kKey, kMaxRecordBytes);
      if (again && *again != stored.bytes) continue;
      if (auto r = transport.delete_object(Lease::kKey); !r) return fail(r.error());
    }
    auto created = create_lease(transport, settle, body);
    if (!created) return fail(created.error());
    if (*created == ExclusiveCreate::Exists) continue;
    // Read back: on a destination without an exclusive create the last writer stands, and a
    // retried conditional write may have been the run's own.
    Stored back = read_stored_full(transport);
    if (back.lease && back.lease->run_id == run_id) return {};
    if (back.lease) return refuse(std::move(*back.lease));
  }
  if (auto held = read_stored(transport); held && held->run_id != run_id) return refuse(std::move(*held));
  return fail(fse::DestinationUnavailable{"the lease could not be taken: it changed on every attempt"});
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

bool lease_is_own(BackupTransport& transport, std::string_view run_id) {
  auto held = read_stored(transport);
  return held && held->run_id == run_id;
}

LeaseKeeper::LeaseKeeper(BackupTransport& transport, std::string run_id, const Clock& clock)
    : transport_(transport), run_id_(std::move(run_id)), clock_(clock), written_at_(clock.unix_seconds()) {}

bool LeaseKeeper::keep() {
  if (lost_) return false;
  const std::int64_t now = clock_.unix_seconds();
  if (now >= written_at_ && now - written_at_ < static_cast<std::int64_t>(kLeaseRenewSecs)) return true;
  if (!lease_is_own(transport_, run_id_)) {
    lost_ = true;
    audit_emit::emit_failed("quillstow.bundle_lifecycle_failed", "backup_lease_lost",
                            {{"destination_id", transport_.destination_id()}, {"run_id", run_id_}});
    return false;
  }
  const std::uint64_t stamp = now < 0 ? 0 : static_cast<std::uint64_t>(now);
  // A renewal that fails to write is tried again at the next step; the lease it would have
  // replaced is still the run's.
  if (transport_.put_object(Lease::kKey, Lease::serialize(records::Lease{run_id_, stamp}))) {
    written_at_ = now;
    run_journal::refresh(run_id_, stamp);
  }
  return true;
}

}  // namespace quillstow::backup
