#include "backup/transport/lease_ops.hpp"

#include <chrono>
#include <iterator>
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
// A release tries this often to read (and remove) its lease before it leaves it for the next run
// to take over: a lease left behind costs every run of both computers until it is taken. The
// tries are spread over a few seconds, so that a destination that fails for a moment (the same
// moment that may have failed the run) has passed it before the last one.
constexpr std::chrono::milliseconds kReleasePauses[] = {
    std::chrono::milliseconds(500), std::chrono::milliseconds(1000), std::chrono::milliseconds(2000)};
constexpr int kReleaseTries = static_cast<int>(std::size(kReleasePauses)) + 1;

void pause_for(const LeasePause& pause, std::chrono::milliseconds how_long) {
  if (pause)
    pause(how_long);
  else
    std::this_thread::sleep_for(how_long);
}

std::string_view lease_kind(LeaseUse use) {
  switch (use) {
    case LeaseUse::Backup:
      return "";
    case LeaseUse::Restore:
      return "restore";
    case LeaseUse::Delete:
      return "delete";
  }
  return "";
}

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

// What ".lease" holds when it could be read: nothing, bytes that do not parse, or a lease.
struct Stored {
  bool present = false;
  // Larger than any record is read: no lease, judged by its size alone (no lease comes near it).
  bool oversized = false;
  std::string bytes;
  std::string version;  // what a conditional rewrite or delete of these bytes names
  std::optional<records::Lease> lease;
};

// Reads ".lease" through the transport (with its own retries). A read that fails for any reason
// but a plain absence or a size no lease has is the caller's error: what it did not read it
// cannot judge.
std::expected<Stored, FileServiceError> read_stored(BackupTransport& transport) {
  Stored out;
  auto read = transport.get_versioned_record(Lease::kKey, kMaxRecordBytes);
  if (!read) {
    if (read.error().is<fse::DestinationObjectMissing>()) return out;
    if (read.error().is<fse::DestinationObjectTooLarge>()) {
      out.present = out.oversized = true;
      return out;
    }
    return std::unexpected(read.error());
  }
  out.present = true;
  out.bytes = std::move(read->bytes);
  out.version = std::move(read->version);
  if (auto lease = records::read_lease(out.bytes)) out.lease = std::move(*lease);
  return out;
}

// The failure of a run that could not read the lease: it is neither judged nor touched.
FileServiceError lease_unreadable(const FileServiceError& error) {
  const auto* unavailable = error.get_if<fse::DestinationUnavailable>();
  const std::string why = unavailable ? unavailable->reason : error.message();
  return fse::DestinationUnavailable{"the lease could not be read (" + why +
                                     "); it is left as it is and nothing was written"};
}

// The failure of a run that wrote its lease and could not read it back: the lease it wrote is
// given back (or left for this computer's next run to take over), and nothing else was written.
FileServiceError lease_unread_back(const FileServiceError& error) {
  const auto* unavailable = error.get_if<fse::DestinationUnavailable>();
  const std::string why = unavailable ? unavailable->reason : error.message();
  return fse::DestinationUnavailable{"the lease could not be read back after this run wrote it (" + why +
                                     "); nothing else was written, and backing up again is safe"};
}

// Whether ".lease" still holds exactly what was judged (an oversized object: one still too large
// to be a lease); an absent lease answers false with `gone` set.
std::expected<bool, FileServiceError> still_holds(BackupTransport& transport, const Stored& judged,
                                                  bool& gone) {
  auto again = read_stored(transport);
  if (!again) return std::unexpected(again.error());
  gone = !again->present;
  return again->present && again->oversized == judged.oversized && again->bytes == judged.bytes;
}

// What a rewrite or delete of the lease judged did.
enum class Change {
  Made,     // the lease was still what was judged, and it was rewritten or removed
  Changed,  // it is something else now (or gone): judged again before anything is done
};

// Writes `body` over the lease judged, only while it is still what was read: where the
// destination can refuse a stale write, the write itself carries the condition (so that a copy
// of it delivered late, once the lease changed, changes nothing); elsewhere the lease is read
// again just before a plain write.
std::expected<Change, FileServiceError> rewrite_judged(BackupTransport& transport, const Stored& judged,
                                                       std::string_view body) {
  if (!judged.oversized && !judged.version.empty()) {
    auto r = transport.put_object_if(Lease::kKey, body, judged.version);
    if (!r) return std::unexpected(r.error());
    if (*r == ConditionalChange::Done) return Change::Made;
    if (*r == ConditionalChange::Changed) return Change::Changed;
  }
  bool gone = false;
  auto same = still_holds(transport, judged, gone);
  if (!same) return std::unexpected(same.error());
  if (!*same) return Change::Changed;
  if (auto r = transport.put_object(Lease::kKey, body); !r) return std::unexpected(r.error());
  return Change::Made;
}

// Removes the lease judged as `rewrite_judged` writes over it; one gone meanwhile is `Made`.
std::expected<Change, FileServiceError> delete_judged(BackupTransport& transport, const Stored& judged) {
  if (!judged.oversized && !judged.version.empty()) {
    auto r = transport.delete_object_if(Lease::kKey, judged.version);
    if (!r) return std::unexpected(r.error());
    if (*r == ConditionalChange::Done) return Change::Made;
    if (*r == ConditionalChange::Changed) {
      // Gone, or another lease: the next look tells which.
      bool gone = false;
      auto again = still_holds(transport, judged, gone);
      if (!again) return std::unexpected(again.error());
      return gone ? Change::Made : Change::Changed;
    }
  }
  bool gone = false;
  auto same = still_holds(transport, judged, gone);
  if (!same) return std::unexpected(same.error());
  if (gone) return Change::Made;
  if (!*same) return Change::Changed;
  if (auto r = transport.delete_object(Lease::kKey); !r) return std::unexpected(r.error());
  return Change::Made;
}

// Whose the lease judged is to `run_id`.
LeaseHolder holder_of(const Stored& stored, std::string_view run_id, const Clock& clock) {
  if (!stored.lease) return {};
  if (stored.lease->run_id == run_id) return {.kind = LeaseHolder::Kind::Own};
  const bool fresh = age_of(*stored.lease, now_secs(clock)) < kLeaseFreshSecs;
  return {.kind = LeaseHolder::Kind::Other,
          .run_id = stored.lease->run_id,
          .binding = fresh && !run_journal::let_go_holder(stored.lease->run_id)};
}

// Writes the run's lease: exclusively where the destination can, else plainly; where the
// destination could not confirm that the name was free, waits `settle` so that a racing plain
// writer's lease has landed before the caller reads back.
std::expected<ExclusiveCreate, FileServiceError> create_lease(BackupTransport& transport,
                                                              std::chrono::milliseconds settle,
                                                              std::string_view body) {
  auto created = transport.create_object_exclusive(Lease::kKey, body);
  if (!created) return created;
  if (*created == ExclusiveCreate::Unsupported) {
    if (auto r = transport.put_object(Lease::kKey, body); !r) return std::unexpected(r.error());
    created = ExclusiveCreate::Unconfirmed;
  }
  if (*created == ExclusiveCreate::Unconfirmed) std::this_thread::sleep_for(settle);
  return created;
}

}  // namespace

std::string lease_text(std::string_view run_id, std::uint64_t stamp, LeaseUse use) {
  // Encoding texts and an integer cannot fail, so the encoder's refusal has no path here.
  return Lease::serialize(records::Lease{std::string(run_id), stamp, std::string(lease_kind(use))});
}

std::expected<void, FileServiceError> acquire_lease(BackupTransport& transport, std::string_view run_id,
                                                    const Clock& clock, std::chrono::milliseconds settle,
                                                    const LeasePause& pause) {
  return acquire_lease(transport, run_id, LeaseUse::Backup, clock, settle, pause);
}

std::expected<void, FileServiceError> acquire_lease(BackupTransport& transport, std::string_view run_id,
                                                    LeaseUse use, const Clock& clock,
                                                    std::chrono::milliseconds settle,
                                                    const LeasePause& pause) {
  const auto now = now_secs(clock);
  const std::string body = lease_text(run_id, now.value_or(0), use);
  run_journal::record(run_id, now.value_or(0));
  auto refuse = [&](records::Lease held) -> std::expected<void, FileServiceError> {
    run_journal::forget(run_id);
    const std::uint64_t age = age_of(held, now);
    return std::unexpected(fse::DestinationLeaseHeld{std::move(held.run_id), age, std::move(held.kind)});
  };
  // Set once a write of the run's lease may have reached the destination: a create or refresh
  // that answered, or one that failed after it may have been sent. From then on a failure treats
  // the lease there as the run's own and gives it back as a release does (or leaves the run's
  // record saying it is over), never forgetting a lease that may stand.
  bool may_hold = false;
  auto fail = [&](FileServiceError error) -> std::expected<void, FileServiceError> {
    if (may_hold)
      release_lease(transport, run_id, pause);
    else
      run_journal::forget(run_id);
    return std::unexpected(std::move(error));
  };

  for (int round = 0; round < kAcquireRounds; ++round) {
    auto stored = read_stored(transport);
    if (!stored) return fail(lease_unreadable(stored.error()));
    if (stored->lease && stored->lease->run_id == run_id) {
      // The run's own lease: a refresh, of the lease as it was read.
      may_hold = true;
      auto r = rewrite_judged(transport, *stored, body);
      if (!r) return fail(r.error());
      if (*r == Change::Changed) continue;
      return {};
    }
    if (stored->lease) {
      const std::uint64_t age = age_of(*stored->lease, now);
      if (age < kLeaseFreshSecs) {
        // Only a run this computer started, in this boot and this PID namespace, whose process
        // is gone can be judged dead, and only a run whose record says it is over (or a run of
        // this very process that it no longer runs) finished; every other holder may be at work,
        // however it looks.
        auto let_go = run_journal::let_go_holder(stored->lease->run_id);
        if (!let_go) return refuse(std::move(*stored->lease));
        audit_emit::emit("quillstow.bundle_lifecycle", "backup_lease_taken_over",
                         {{"destination_id", transport.destination_id()},
                          {"run_id", std::string(run_id)},
                          {"holder_run_id", stored->lease->run_id},
                          {"holder_pid", let_go->pid},
                          {"age_secs", age}});
        // Its record stays, saying the run is over, for as long as its lease could stay
        // fresh: another copy of that lease landing late is taken over as this one was.
        run_journal::finish(stored->lease->run_id);
      }
    }
    if (stored->present) {
      // A stale, dead or unparsable lease goes only while it is still the bytes judged: a lease
      // that changed meanwhile is judged again, one that cannot be read again stays.
      // Where the destination can refuse a stale delete, the delete itself carries the condition.
      auto conditional = ConditionalChange::Unsupported;
      if (!stored->oversized && !stored->version.empty()) {
        auto r = transport.delete_object_if(Lease::kKey, stored->version);
        if (!r) return fail(r.error());
        conditional = *r;
      }
      if (conditional == ConditionalChange::Changed) continue;
      if (conditional == ConditionalChange::Unsupported) {
        bool gone = false;
        auto same = still_holds(transport, *stored, gone);
        if (!same) return fail(lease_unreadable(same.error()));
        if (!*same && !gone) continue;
        if (*same)
          if (auto r = transport.delete_object(Lease::kKey); !r) return fail(r.error());
      }
    }
    const bool held_before = may_hold;
    may_hold = true;
    auto created = create_lease(transport, settle, body);
    if (!created) return fail(created.error());
    if (*created == ExclusiveCreate::Exists) {
      may_hold = held_before;  // refused: nothing of this create was written
      continue;
    }
    // Read back: on a destination without an exclusive create the last writer stands, and a
    // retried conditional write may have been the run's own.
    auto back = read_stored(transport);
    if (!back) return fail(lease_unread_back(back.error()));
    if (back->lease && back->lease->run_id == run_id) return {};
    if (back->lease) return refuse(std::move(*back->lease));
  }
  auto held = read_stored(transport);
  if (!held) return fail(lease_unreadable(held.error()));
  if (held->lease && held->lease->run_id != run_id) return refuse(std::move(*held->lease));
  return fail(fse::DestinationUnavailable{"the lease could not be taken: it changed on every attempt"});
}

void release_lease(BackupTransport& transport, std::string_view run_id, const LeasePause& pause,
                   const Clock& clock) {
  // The record is kept, refreshed and saying the run is over, whether or not the lease goes:
  // one that could not be read or removed may still be the run's, and a write of the run's
  // lease that a destination took late (answered as failed, delivered after the run ended) puts
  // it back. Either way the next run of any process that shares this computer's records takes
  // that lease over at once instead of waiting out its hour.
  const auto leave = [&] {
    if (const auto now = now_secs(clock)) run_journal::refresh(run_id, *now);
    run_journal::finish(run_id);
  };
  for (int attempt = 0; attempt < kReleaseTries; ++attempt) {
    if (attempt > 0) pause_for(pause, kReleasePauses[attempt - 1]);
    auto stored = read_stored(transport);
    if (!stored) continue;
    if (stored->present && !(stored->lease && stored->lease->run_id != run_id)) {
      auto removed = delete_judged(transport, *stored);
      if (!removed || *removed == Change::Changed) continue;  // changed meanwhile: judged again
    }
    return leave();
  }
  leave();
}

std::expected<LeaseHolder, FileServiceError> lease_holder(BackupTransport& transport, std::string_view run_id,
                                                          const Clock& clock) {
  auto stored = read_stored(transport);
  if (!stored) return std::unexpected(stored.error());
  return holder_of(*stored, run_id, clock);
}

LeaseKeeper::LeaseKeeper(BackupTransport& transport, std::string run_id, const Clock& clock)
    : LeaseKeeper(transport, std::move(run_id), LeaseUse::Backup, clock) {}

LeaseKeeper::LeaseKeeper(BackupTransport& transport, std::string run_id, LeaseUse use, const Clock& clock)
    : transport_(transport),
      run_id_(std::move(run_id)),
      use_(use),
      clock_(clock),
      written_at_(clock.unix_seconds()) {}

LeaseKeeper::~LeaseKeeper() { stop_beside(); }

LeaseKeeper::Look LeaseKeeper::look(std::int64_t now, FileServiceError* unreadable, bool write) {
  auto stored = read_stored(transport_);
  if (!stored) {
    if (unreadable) *unreadable = lease_unreadable(stored.error());
    return Look::Unreadable;
  }
  const auto holder = holder_of(*stored, run_id_, clock_);
  if (holder.kind != LeaseHolder::Kind::Own) {
    taken_ = holder.kind == LeaseHolder::Kind::Other;
    if (!lost_.exchange(true))
      audit_emit::emit_failed("quillstow.bundle_lifecycle_failed", "backup_lease_lost",
                              {{"destination_id", transport_.destination_id()}, {"run_id", run_id_}});
    return Look::Lost;
  }
  if (!write) return Look::Own;
  const std::uint64_t stamp = now < 0 ? 0 : static_cast<std::uint64_t>(now);
  // A renewal that fails to write, or finds the lease changed since it was read, is judged
  // again at the next look; the lease it would have replaced was the run's.
  auto renewed = rewrite_judged(transport_, *stored, lease_text(run_id_, stamp, use_));
  if (renewed && *renewed == Change::Made) {
    written_at_ = now;
    run_journal::refresh(run_id_, stamp);
  }
  return Look::Own;
}

bool LeaseKeeper::renewal_due(std::int64_t now) const {
  return now < written_at_ || now - written_at_ >= static_cast<std::int64_t>(kLeaseRenewSecs);
}

bool LeaseKeeper::keep() {
  std::lock_guard lock(mutex_);
  if (lost_) return false;
  const std::int64_t now = clock_.unix_seconds();
  if (!renewal_due(now)) return true;
  return look(now, nullptr) != Look::Lost;
}

bool LeaseKeeper::held() {
  std::lock_guard lock(mutex_);
  if (lost_) return false;
  const std::int64_t now = clock_.unix_seconds();
  return look(now, nullptr, renewal_due(now)) == Look::Own;
}

std::expected<void, FileServiceError> LeaseKeeper::confirm() { return confirm_look(true); }

std::expected<void, FileServiceError> LeaseKeeper::confirm_unwritten() { return confirm_look(false); }

std::expected<void, FileServiceError> LeaseKeeper::confirm_look(bool always_write) {
  std::lock_guard lock(mutex_);
  FileServiceError unreadable = fse::DestinationUnavailable{};
  const std::int64_t now = clock_.unix_seconds();
  const Look seen = lost_ ? Look::Lost : look(now, &unreadable, always_write || renewal_due(now));
  if (seen == Look::Unreadable) return std::unexpected(std::move(unreadable));
  if (seen == Look::Lost) return std::unexpected(lost_error());
  return {};
}

FileServiceError LeaseKeeper::lost_error() const {
  return fse::BackupIo{"lease", std::string(taken_ ? kLeaseTakenReason : kLeaseGoneReason)};
}

void LeaseKeeper::keep_beside(std::chrono::milliseconds every) {
  if (beside_.joinable()) return;
  beside_ = std::thread([this, every] {
    std::unique_lock lock(beside_mutex_);
    while (!beside_wake_.wait_for(lock, every, [this] { return beside_stopping_; })) {
      lock.unlock();
      const bool own = keep();
      lock.lock();
      if (!own) return;
    }
  });
}

void LeaseKeeper::stop_beside() {
  if (!beside_.joinable()) return;
  {
    std::lock_guard lock(beside_mutex_);
    beside_stopping_ = true;
  }
  beside_wake_.notify_all();
  beside_.join();
}

}  // namespace quillstow::backup
