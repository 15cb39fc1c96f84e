// A delete and a restore that work past the lease's renewal interval renew their lease as they
// took it: another computer that meets the renewed lease is told what holds the destination (a
// delete, a restore), never that a backup runs, and the renewed lease is as fresh as the clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "backup/format/lease.hpp"
#include "backup/transport/lease_ops.hpp"
#include "backup_fixture.hpp"
#include "backup_ops/ops/delete_generation.hpp"
#include "backup_ops/ops/restore.hpp"
#include "file_errors/backup_errors.hpp"
#include "forwarding_transport.hpp"
#include "session_workspace.hpp"

namespace quillstow {
namespace {
namespace lease_kind {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Passes every call on; moves the operation's clock past the renewal interval once `moves_clock`
// says a call is the one, and, at the first write of the lease after that, reads the lease and
// asks for it as another computer would.
class Watch : public test::ForwardingTransport {
 public:
  Watch(backup::BackupTransport& inner, ManualClock& clock) : ForwardingTransport(inner), clock_(clock) {}

  std::function<bool(std::string_view key)> moves_clock;
  std::atomic<bool> moved = false;
  std::optional<records::Lease> renewed;  // the lease as the renewal wrote it
  std::string told;                       // what another computer's run was answered

  std::expected<std::string, FileServiceError> get_object(std::string_view key) override {
    look(key);
    return ForwardingTransport::get_object(key);
  }
  std::expected<std::uint64_t, FileServiceError> get_object_to(std::string_view key,
                                                               ByteSink& sink) override {
    look(key);
    return ForwardingTransport::get_object_to(key, sink);
  }
  std::expected<void, FileServiceError> delete_object(std::string_view key) override {
    look(key);
    return ForwardingTransport::delete_object(key);
  }
  std::expected<void, FileServiceError> put_object(std::string_view key, std::string_view bytes) override {
    auto r = ForwardingTransport::put_object(key, bytes);
    if (key == Lease::kKey) wrote_lease();
    return r;
  }
  std::expected<backup::ConditionalChange, FileServiceError> put_object_if(
      std::string_view key, std::string_view bytes, std::string_view version) override {
    auto r = ForwardingTransport::put_object_if(key, bytes, version);
    if (key == Lease::kKey && r && *r == backup::ConditionalChange::Done) wrote_lease();
    return r;
  }

 private:
  void look(std::string_view key) {
    if (moved || !moves_clock || !moves_clock(key) || moved.exchange(true)) return;
    clock_.advance(std::chrono::seconds(backup::kLeaseRenewSecs + 1));
  }
  void wrote_lease() {
    std::lock_guard lock(mutex_);
    if (!moved || renewed) return;
    auto bytes = inner().get_record(Lease::kKey, backup::kMaxRecordBytes);
    if (!bytes) return;
    auto lease = records::read_lease(*bytes);
    if (!lease) return;
    renewed = std::move(*lease);
    // Another computer, a moment later.
    ManualClock other(clock_.now() + std::chrono::seconds(5));
    auto r = backup::acquire_lease(inner(), "another-computers-run", other, 0ms);
    told = r ? "taken" : r.error().message();
  }

  ManualClock& clock_;
  std::mutex mutex_;
};

struct LeaseKind : ::testing::Test {
  test::TempDir dir;
  test::ScratchTmpdir tmp;
  fs::path root = dir / "dest";
  fs::path app = dir / "data";
  test::ComputerRecords records{app};
  std::unique_ptr<ScopedFreeSpaceProbe> probe = test::report_available(1ull << 40);
  backup::filesystem::FilesystemTransport t = [this] {
    fs::create_directories(root);
    return backup::filesystem::open_destination(root).value();
  }();
  test::Notebook nb{dir / "Kind.quillstow"};
  std::vector<std::string> generations;
  ManualClock clock{Clock::system().now()};

  void SetUp() override {
    // Two generations, the older with a snapshot of its own for the delete's reclaim.
    for (int i = 0; i < 2; ++i) {
      nb.rows(2);
      nb.blob("kind " + std::to_string(i));
      auto r = backup_dispatch::run_backup(nb.bundle.connection, nb.root(), t);
      ASSERT_TRUE(r) << r.error().message();
      generations.push_back(r->generation_id);
    }
  }
};

TEST_F(LeaseKind, ARenewedLeaseTellsAnotherComputerWhatHoldsIt) {
  struct Case {
    const char* name;
    // Runs the operation through `watch` under `clock`; "ok" or what it answered.
    std::function<std::string(LeaseKind&, Watch&)> operation;
    std::function<bool(std::string_view)> moves_clock;  // the call after which the long part runs
    const char* kind;                                   // what the lease says
    const char* told;                                   // what another computer is told
  };
  const Case cases[] = {
      {"a delete whose reclaim runs past the renewal interval",
       [](LeaseKind& f, Watch& w) -> std::string {
         auto r = backup_dispatch::delete_opened_generation(
             w, *destination::parse_generation_id(f.generations.front()), false, f.clock);
         return r ? "ok" : r.error().message;
       },
       [](std::string_view key) { return key.ends_with("/manifest.json"); }, "delete",
       "a backup generation is being deleted from this destination"},
      {"a restore that reads past the renewal interval",
       [](LeaseKind& f, Watch& w) -> std::string {
         const fs::path out = f.dir / "out";
         fs::create_directories(out);
         const command_dto::RestoreRequest request{
             command_dto::DestinationRef{command_dto::destination_ref::Path{f.root.string()}},
             f.generations.back(), out.string(), "Restored"};
         RestoreHooks hooks;
         hooks.clock = &f.clock;
         hooks.lease_pause = [](std::chrono::milliseconds) {};
         auto r = backup_dispatch::restore_opened(w, request,
                                                  *destination::parse_generation_id(f.generations.back()),
                                                  out, "Restored", hooks, f.app);
         return r ? "ok" : r.error().message;
       },
       [](std::string_view key) { return key.starts_with("blobs/") || key.starts_with("snapshots/"); },
       "restore", "a restore from this destination is already running"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Watch watch(t, clock);
    watch.moves_clock = c.moves_clock;
    EXPECT_EQ(c.operation(*this, watch), "ok");
    ASSERT_TRUE(watch.moved) << "the operation never reached its long part";
    ASSERT_TRUE(watch.renewed) << "the lease was not renewed";
    EXPECT_EQ(watch.renewed->kind, c.kind);
    EXPECT_EQ(watch.renewed->acquired_at, static_cast<std::uint64_t>(clock.unix_seconds()));
    EXPECT_NE(watch.told.find(c.told), std::string::npos) << watch.told;
    // Given back when done: the next backup takes the destination at once.
    EXPECT_FALSE(fs::exists(root / ".lease"));
    auto next = backup_dispatch::run_backup(nb.bundle.connection, nb.root(), t);
    EXPECT_TRUE(next) << next.error().message();
  }
}

}  // namespace lease_kind
}  // namespace
}  // namespace quillstow
