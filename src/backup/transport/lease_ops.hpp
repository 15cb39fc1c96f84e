// The advisory run lease of a destination, written once over any transport: taking it
// exclusively, keeping it while the run works, giving it back, and asking who holds it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "backup/transport/backup_transport.hpp"
#include "base/clock.hpp"

namespace quillstow::backup {

// A lease younger than this (in seconds) is fresh; from this age on it counts as abandoned.
inline constexpr std::uint64_t kLeaseFreshSecs = 3600;
// A run that works this long since it last wrote its lease writes it again, far inside the
// freshness window, so that a live run of any length never looks abandoned.
inline constexpr std::uint64_t kLeaseRenewSecs = 300;
// Where the destination cannot create exclusively, an acquire writes plainly and waits this long
// before it reads its lease back, so that a racing plain writer's lease has landed by then.
inline constexpr std::chrono::milliseconds kLeaseSettle{2000};
// How often the keeper beside a run's work looks at the clock (a look costs nothing until a
// renewal is due).
inline constexpr std::chrono::milliseconds kLeaseLookEvery{10000};

// Why a run that lost its lease stopped before it recorded anything, by what it found at the
// destination in its lease's place: another run's lease, or none at all.
inline constexpr std::string_view kLeaseTakenReason =
    "another run's lease is at this destination in place of this run's (another backup run took the "
    "destination over); nothing of this run was recorded, and backing up again is safe";
inline constexpr std::string_view kLeaseGoneReason =
    "this run's lease is no longer at this destination (something removed it while the run was at work); "
    "nothing of this run was recorded, and backing up again is safe";

// How a lease operation waits between its tries (none: it sleeps for that long).
using LeasePause = std::function<void(std::chrono::milliseconds)>;

// What a run holds a destination's lease for; the lease says so, and a refusal names it.
enum class LeaseUse { Backup, Restore, Delete };

// The lease `run_id` writes at `stamp` (Unix seconds) for `use`: the one text every write of a
// run's lease (its taking, its refresh and its renewals) sends, so that another computer is
// told what holds the destination however long the run has held it.
std::string lease_text(std::string_view run_id, std::uint64_t stamp, LeaseUse use);

// Takes the lease for `run_id`. The lease of another run is deleted only when its bytes were
// read and judged (stale, held by a run this computer can prove dead or over
// (run_journal::let_go_holder), or not a lease at all) and only while they are still those bytes;
// any other fresh lease answers `DestinationLeaseHeld` naming what holds it. A lease that cannot
// be read (after the
// transport's own retries) is never deleted: the acquire answers `DestinationUnavailable` saying
// so and writes nothing. The lease is created exclusively where the destination allows it, and
// read back in every case: a run that finds another's lease there after writing its own answers
// `DestinationLeaseHeld` too. A failed write answers the transport's error unchanged.
// An acquire that fails once it may have written its lease (a create that answered, or one that
// failed and may have been sent) gives that lease back as `release_lease` does before it answers,
// so a failed acquire never leaves a lease that nothing takes over; only a successful acquire is
// released by its caller.
std::expected<void, FileServiceError> acquire_lease(BackupTransport& transport, std::string_view run_id,
                                                    LeaseUse use, const Clock& clock = Clock::system(),
                                                    std::chrono::milliseconds settle = kLeaseSettle,
                                                    const LeasePause& pause = {});
// A backup's.
std::expected<void, FileServiceError> acquire_lease(BackupTransport& transport, std::string_view run_id,
                                                    const Clock& clock = Clock::system(),
                                                    std::chrono::milliseconds settle = kLeaseSettle,
                                                    const LeasePause& pause = {});

// Deletes the run's own lease, or bytes there that are no lease, when they are still what was
// read (conditionally, where the destination can refuse a stale delete); another run's lease
// stays. A lease it cannot read or remove stays too, after a few tries spread over a few seconds
// (`pause` waits between them). Either way the run's record stays for as long as a lease stays
// fresh, refreshed and saying that the run is over: a lease of the run that lands later (a
// request of the run delivered late) or that could not be removed names no work, and the next
// run of any process sharing this computer's records takes it over at once. Never fails, so it
// can stand on every exit path.
void release_lease(BackupTransport& transport, std::string_view run_id, const LeasePause& pause = {},
                   const Clock& clock = Clock::system());

// Who holds the destination's lease, as this computer can tell it.
struct LeaseHolder {
  enum class Kind {
    None,   // no lease, or bytes there that are no lease
    Own,    // the lease of the run asking
    Other,  // another run's lease
  };
  Kind kind = Kind::None;
  std::string run_id;    // of another run's lease
  bool binding = false;  // another run's lease that is fresh and whose run this computer cannot
                         // prove dead or over: the destination is that run's
};

// Reads the lease (with the transport's retries) and says whose it is to `run_id`; a read that
// fails answers its error, since what was not read cannot be judged.
std::expected<LeaseHolder, FileServiceError> lease_holder(BackupTransport& transport, std::string_view run_id,
                                                          const Clock& clock = Clock::system());

// Keeps one run's lease fresh while the run works: `keep` between steps, and a thread beside
// the run's work once `keep_beside` started it, write the lease anew once `kLeaseRenewSecs` have
// passed since it was last written, and only while it is still the run's own. A lease another run
// took meanwhile (or one that is gone) is left alone and the keeper remembers it lost. Safe to
// call from several threads.
class LeaseKeeper {
 public:
  // A backup's.
  LeaseKeeper(BackupTransport& transport, std::string run_id, const Clock& clock = Clock::system());
  // Renews the lease as `use` took it.
  LeaseKeeper(BackupTransport& transport, std::string run_id, LeaseUse use,
              const Clock& clock = Clock::system());
  ~LeaseKeeper();
  LeaseKeeper(const LeaseKeeper&) = delete;
  LeaseKeeper& operator=(const LeaseKeeper&) = delete;

  // Answers whether the lease is still the run's own (as far as the last look knows). A look
  // that cannot read the lease counts as nothing learnt: it is tried again at the next call.
  bool keep();
  bool lost() const { return lost_; }
  const std::string& run_id() const { return run_id_; }

  // Whether the lease is the run's own now: read afresh whatever the time since the last look
  // (and written anew when a renewal is due). A lease that cannot be read answers false, as one
  // that is another's does: what was not read is not relied on. The one answer to that question
  // for everything the run does under its lease, its reclaim included.
  bool held();

  // The run's look before it records anything: reads the lease now, whatever the time since the
  // last look, and writes it anew when it is the run's own. Another run's lease, or none, answers
  // `lost_error`; a lease that cannot be read answers `DestinationUnavailable`.
  std::expected<void, FileServiceError> confirm();
  // The same look before a step that changes the destination, writing the lease anew only when a
  // renewal is due (as `held` does).
  std::expected<void, FileServiceError> confirm_unwritten();

  // The failure of a run whose lease is lost: `BackupIo` (step "lease") saying what the look
  // found in its place (`kLeaseTakenReason` or `kLeaseGoneReason`).
  FileServiceError lost_error() const;

  // Looks every `every` (of the steady clock) on a thread of its own until the keeper ends, so
  // that a single upload longer than the renewal interval does not let the lease go stale.
  void keep_beside(std::chrono::milliseconds every = kLeaseLookEvery);

 private:
  enum class Look { Own, Lost, Unreadable };
  Look look(std::int64_t now, FileServiceError* unreadable, bool write = true);
  bool renewal_due(std::int64_t now) const;
  std::expected<void, FileServiceError> confirm_look(bool always_write);
  void stop_beside();

  BackupTransport& transport_;
  std::string run_id_;
  LeaseUse use_;
  const Clock& clock_;
  std::mutex mutex_;  // one look at a time
  std::int64_t written_at_;
  std::atomic<bool> lost_ = false;
  std::atomic<bool> taken_ = false;  // lost to another run's lease (else: none was there)

  std::mutex beside_mutex_;
  std::condition_variable beside_wake_;
  bool beside_stopping_ = false;
  std::thread beside_;
};

}  // namespace quillstow::backup
