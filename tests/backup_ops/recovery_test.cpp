// What a person meets after a crash or with an unusual disk: a lease a killed run of this
// computer left behind, a destination on a read-only medium, the folders of killed restores,
// a restore aimed inside another notebook, and the age of backups at an encrypted folder.
#include <fcntl.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>

#include "backup/engine/manifest_memory.hpp"
#include "backup/engine/restore_folder.hpp"
#include "backup/transport/run_journal.hpp"
#include "backup_ops/ops/backup_staleness.hpp"
#include "backup_ops/ops/generation_listing.hpp"
#include "backup_ops/ops/verify_backup.hpp"
#include "hooked_transport.hpp"
#include "restore_fixture.hpp"

extern char** environ;

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using test::shell_quote;

// The id of a process that has ended (and been waited for).
pid_t ended_process() {
  pid_t pid = 0;
  char tool[] = "/bin/true";
  char* argv[] = {tool, nullptr};
  EXPECT_EQ(::posix_spawn(&pid, tool, nullptr, nullptr, argv, environ), 0);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  return pid;
}

std::string now_text() { return std::to_string(::time(nullptr)); }

struct Recovery : test::RestoreFixture {
  test::ComputerRecords records{app};
  std::string back_up_outcome() {
    auto r = backup_dispatch::run_backup(nb->bundle.connection, nb->root(), *transport);
    return r ? "(succeeded)" : r.error().message();
  }
  command_dto::DestinationRef where() const {
    return command_dto::DestinationRef{test::ref::Path{dest.string()}};
  }
};

// A lease is taken over at once only when this computer started its run and that run's
// process is gone; anything else keeps the hour's rule.
TEST_F(Recovery, ALeaseOfADeadRunOfThisComputerIsTakenOverAtOnce) {
  make_notebook();
  open_destination();
  ASSERT_EQ(back_up_outcome(), "(succeeded)");
  const auto me = backup::run_journal::this_process("x", static_cast<std::uint64_t>(::time(nullptr)));
  struct Row {
    std::string name;
    std::optional<backup::run_journal::RunRecord> record;  // of the lease's run, when recorded
    bool taken_over;
    bool under_way = false;  // the run is one this process has under way
  };
  auto with = [&](auto change) {
    auto r = me;
    r.run_id = "killed-run";
    change(r);
    return std::optional(r);
  };
  const std::vector<Row> rows = {
      {"a run whose process is gone", with([](auto& r) { r.pid = ended_process(); }), true},
      {"a run of a process that started at another time (its id reused)",
       with([](auto& r) { r.start_ticks += 1; }), true},
      // Another boot id may as well be another computer sharing this application data (a
      // network home, a cloned machine id): nothing proves that run dead.
      {"a run of another boot", with([](auto& r) { r.boot_id = "another-boot"; }), false},
      {"a run this live process has under way", with([](auto&) {}), false, true},
      {"a run of this process that is over", with([](auto&) {}), true},
      {"a run of another boot whose record says it is over", with([](auto& r) {
         r.boot_id = "another-boot";
         r.finished = true;
       }),
       true},
      {"a run this computer has no record of (another computer's)", std::nullopt, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(backup::run_journal::folder_in(app));
    if (row.record) backup::run_journal::put(*row.record);
    if (row.under_way) backup::run_journal::record("killed-run", static_cast<std::uint64_t>(::time(nullptr)));
    const std::string lease = R"({"run_id":"killed-run","acquired_at":)" + now_text() + "}";
    test::write_file(dest / ".lease", lease);
    audit::CapturingSubscriber events;
    const std::string outcome = back_up_outcome();
    if (row.taken_over) {
      EXPECT_EQ(outcome, "(succeeded)");
      EXPECT_NE(
          test::last_fields(events.events(), "backup_lease_taken_over").find("holder_run_id=killed-run"),
          std::string::npos);
      EXPECT_FALSE(fs::exists(dest / ".lease"));
      // Its record stays for the lease's hour, marked over, so that a late copy of its lease is
      // taken over at once again.
      const auto held = backup::run_journal::finished_holder("killed-run");
      ASSERT_TRUE(held);
      EXPECT_TRUE(held->finished);
    } else {
      EXPECT_TRUE(
          outcome.starts_with("another backup is already running against this destination (run "
                              "killed-run, "))
          << outcome;
      EXPECT_EQ(test::last_fields(events.events(), "backup_lease_taken_over"), "");
      EXPECT_EQ(test::read_file(dest / ".lease"), lease);
    }
    backup::run_journal::forget("killed-run");
  }
}

// A backup that fails after its manifest was written takes the manifest back and records the
// withdrawal: a failed run leaves no generation that looks like a good one, and the next run is
// not held up by it.
TEST_F(Recovery, ABackupThatFailsLeavesNoListedGeneration) {
  for (const bool sealed : {false, true}) {
    SCOPED_TRACE(sealed ? "sealed" : "plain");
    dest = dir / (sealed ? "sealed-dest" : "plain-dest");
    make_notebook();
    open_destination(sealed);
    const std::string first = back_up();
    nb->rows(2);
    auto folder = backup::filesystem::open_destination(dest);
    ASSERT_TRUE(folder);
    auto owned = std::make_unique<test::HookedTransport>(*folder);
    test::HookedTransport& hooked = *owned;
    std::unique_ptr<backup::BackupTransport> run_over = std::move(owned);
    if (sealed) {
      std::uint8_t raw[32];
      ASSERT_EQ(sodium_hex2bin(raw, 32, key_hex.c_str(), key_hex.size(), nullptr, nullptr, nullptr), 0);
      const auto chunk = static_cast<backup::EnvelopeTransport&>(*transport).chunk_bytes();
      run_over = std::make_unique<backup::EnvelopeTransport>(
          std::move(run_over), envelope::SecretKey(std::span<const std::uint8_t>(raw, 32)), chunk);
    }
    // The moment the new manifest's draft is stored, the generation's own format.json goes
    // missing.
    hooked.after_put = [&](std::string_view key) {
      if (!key.starts_with("generations/") || !key.ends_with("/manifest.draft.json") ||
          key.find(first) != std::string_view::npos)
        return;
      for (const auto& entry : fs::directory_iterator(dest / fs::path(std::string(key)).parent_path()))
        if (entry.path().filename() != "manifest.draft.json") fs::remove(entry.path());
    };
    audit::CapturingSubscriber events;
    auto failed = backup_dispatch::run_backup(nb->bundle.connection, nb->root(), *run_over);
    ASSERT_FALSE(failed);
    // Of the failed generation's folder only the record that it was withdrawn is left.
    EXPECT_EQ(test::run("cd " + shell_quote(dest.string()) + " && find generations -type f | grep -v " +
                        first + " | sed 's|^generations/[^/]*/||'")
                  .out,
              "withdrawn.json\n");
    EXPECT_NE(test::last_fields(events.events(), "backup_failed"), "");
    EXPECT_EQ(back_up_outcome(), "(succeeded)");
    nb.reset();
  }
}

// A destination on a medium mounted read-only (a write-protected disk, a read-only share, a
// snapshot) can still be listed, verified and restored from; nothing is written there.
TEST_F(Recovery, ARestoreFromAReadOnlyMediumWorks) {
  // Less room than the space reserve: the small medium holds backups only.
  probe.reset();
  probe = test::report_available(16ull << 20);
  for (const bool sealed : {false, true}) {
    SCOPED_TRACE(sealed ? "sealed" : "plain");
    const fs::path medium = dir / (sealed ? "sealed-medium" : "plain-medium");
    test::SmallTmpfs mount(medium, "32m");
    if (!mount.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here (mounting needs root)";
    dest = medium / "Backups";
    transport.reset();
    make_notebook();
    open_destination(sealed);
    ASSERT_TRUE(transport);
    const std::string generation = back_up();
    transport.reset();
    const auto remounted = test::run("mount -o remount,ro " + shell_quote(medium.string()) + " 2>&1");
    if (remounted.exit_code != 0)
      GTEST_SKIP() << "the tmpfs could not be remounted read-only: " << remounted.out;
    const std::string before =
        test::run("cd " + shell_quote(dest.string()) + " && ls -laR --time-style=full-iso").out;

    auto listed = backup_dispatch::list_backup_generations(*s.session, handle, where());
    ASSERT_TRUE(listed) << test::outcome_of(listed);
    auto verified = backup_dispatch::verify_backup_generation(
        *s.session, command_dto::GenerationRequest{where(), generation});
    EXPECT_TRUE(verified) << test::outcome_of(verified);
    const std::string name = sealed ? "FromSealed" : "FromPlain";
    auto restored = restore(request(generation, name));
    ASSERT_TRUE(restored) << test::outcome_of(restored);
    EXPECT_EQ(test::run("sqlite3 " + shell_quote((out / (name + ".quillstow") / "notebook.db").string()) +
                        " 'PRAGMA integrity_check'")
                  .out,
              "ok\n");
    EXPECT_EQ(test::run("cd " + shell_quote(dest.string()) + " && ls -laR --time-style=full-iso").out,
              before);
    nb.reset();
  }
}

// A restore fills a folder of its own beside its target. The next restore into the same folder
// removes only folders it can prove are its own and over: its own naming, its marker inside, and
// a run of this computer whose process is gone (or, for a marker naming no run, an hour without
// renewal). A person's folder of the common temporary form, a link, a live restore's folder and
// anything of another computer, boot or sandbox stay as they are.
TEST_F(Recovery, ARestoreRemovesOnlyTheFoldersOfItsOwnEndedRestores) {
  make_notebook();
  open_destination();
  const std::string generation = back_up();
  const auto self = backup::engine::this_restore_run();
  if (!self) GTEST_SKIP() << "this computer's machine id, boot id or PID namespace cannot be read";
  const auto age = [&](const fs::path& at, std::int64_t secs) {
    const timespec when{static_cast<time_t>(::time(nullptr) - secs), 0};
    const timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, at.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  };
  // A folder of the restore form holding half a file; with a marker for `run` when `marked`.
  const auto folder = [&](const fs::path& at, bool marked,
                          std::optional<backup::engine::RestoreRunIdentity> run, std::int64_t marker_age) {
    fs::create_directories(at / "blobs");
    test::write_file(at / "blobs" / "half", "half a file");
    if (!marked) return;
    const fs::path marker = at / std::string(backup::engine::kRestoreMarkerName);
    test::write_file(marker, backup::engine::restore_marker_text(run));
    age(marker, marker_age);
  };
  const auto with = [&](auto change) {
    backup::engine::RestoreRunIdentity run = *self;
    change(run);
    return std::optional(run);
  };
  const pid_t gone = ended_process();
  const auto dead = with([&](auto& r) { r.pid = gone; });

  fs::create_directories(out / ".tmpUser01");
  test::write_file(out / ".tmpUser01" / "thesis-draft.txt", "chapter one");
  age(out / ".tmpUser01" / "thesis-draft.txt", 2 * 3600);
  age(out / ".tmpUser01", 2 * 3600);
  // A dead restore's folder elsewhere, reached through a link of the restore form.
  folder(dir / "elsewhere" / ".quillstow-restore-L1nkTarget00", true, dead, 0);
  fs::create_directory_symlink(dir / "elsewhere" / ".quillstow-restore-L1nkTarget00",
                               out / ".quillstow-restore-L1nkL1nkL1nk");
  struct Row {
    std::string name;
    bool marked;
    std::optional<backup::engine::RestoreRunIdentity> run;
    std::int64_t marker_age;
  };
  const std::vector<Row> rows = {
      {"Live00000000", true, self, 0},  // this very process: a restore under way
      {"DeAd00000000", true, dead, 0},
      {"PidReused000", true, with([](auto& r) { r.start_ticks += 1; }), 0},
      {"NoMarker0000", false, std::nullopt, 0},
      {"OtherBoot000", true, with([&](auto& r) {
         r.boot_id = "another-boot";
         r.pid = gone;
       }),
       2 * 3600},
      {"OtherSpace00", true, with([&](auto& r) {
         r.pid_namespace = "pid:[1]";
         r.pid = gone;
       }),
       2 * 3600},
      {"OtherMachine", true, with([&](auto& r) {
         r.machine_id = "0123456789abcdef0123456789abcdef";
         r.pid = gone;
       }),
       2 * 3600},
      {"OtherHost000", true, with([&](auto& r) {
         r.host_name = "another-host";
         r.pid = gone;
       }),
       2 * 3600},
      {"NoRunOld0000", true, std::nullopt, 2 * 3600},
      {"NoRunNew0000", true, std::nullopt, 60},
  };
  for (const Row& row : rows)
    folder(out / (".quillstow-restore-" + row.name), row.marked, row.run, row.marker_age);

  auto r = restore(request(generation, "Back"));
  ASSERT_TRUE(r) << test::outcome_of(r);
  EXPECT_EQ(test::run("ls -A " + shell_quote(out.string()) + " | LC_ALL=C sort | tr '\\n' ' '").out,
            ".quillstow-restore-L1nkL1nkL1nk .quillstow-restore-Live00000000 .quillstow-restore-NoMarker0000 "
            ".quillstow-restore-NoRunNew0000 .quillstow-restore-OtherBoot000 .quillstow-restore-OtherHost000 "
            ".quillstow-restore-OtherMachine .quillstow-restore-OtherSpace00 .tmpUser01 Back.quillstow ");
  EXPECT_EQ(test::run("cat " + shell_quote((out / ".tmpUser01" / "thesis-draft.txt").string())).out,
            "chapter one");
  EXPECT_TRUE(fs::exists(dir / "elsewhere" / ".quillstow-restore-L1nkTarget00" / "blobs" / "half"));
  // The restored notebook holds no marker of the folder it was made in.
  EXPECT_FALSE(fs::exists(out / "Back.quillstow" / std::string(backup::engine::kRestoreMarkerName)));
}

// Another notebook's folder is known by its own files, whatever it is called; a restore is not
// written anywhere inside one.
TEST_F(Recovery, ARestoreInsideAnotherNotebookIsRefused) {
  make_notebook();
  open_destination();
  const std::string generation = back_up();
  test::Notebook other(dir / "Other.quillstow");
  other.blob("theirs");
  const fs::path renamed = dir / "renamed notebook";
  fs::create_directories(renamed);
  test::write_file(renamed / "format.json", "{}");
  test::write_file(renamed / "notebook.db", "");
  fs::create_directories(renamed / "attachments" / "deep");
  const std::string forbidden =
      "restore_target_forbidden: a backup cannot be restored inside another notebook";
  for (const fs::path& parent :
       {dir / "Other.quillstow", dir / "Other.quillstow" / "blobs", renamed / "attachments" / "deep"}) {
    SCOPED_TRACE(parent.string());
    const std::string before = test::tree_of(parent);
    command_dto::RestoreRequest req = request(generation);
    req.into_parent_dir = parent.string();
    EXPECT_EQ(test::outcome_of(restore(req)), forbidden);
    EXPECT_EQ(test::tree_of(parent), before);
  }
  // The folder that holds notebooks is no notebook.
  command_dto::RestoreRequest beside = request(generation, "Beside");
  beside.into_parent_dir = dir.path().string();
  EXPECT_EQ(test::outcome_of(restore(beside)), "(succeeded)");
}

// The age of the backups at an encrypted folder is read through its data key whenever this
// computer has one; without a key it is not known.
TEST_F(Recovery, StalenessOfAnEncryptedFolderIsKnownWithItsKey) {
  make_notebook();
  open_destination(true);
  back_up();
  const std::string id = transport->destination_id();
  {
    auto active = handle.lock_active();
    active.slot().emplace(std::move(nb->bundle));
  }
  const auto state = [&](bool with_session) {
    auto r = with_session ? backup_dispatch::backup_staleness(*s.session, handle, app, dest)
                          : backup_dispatch::backup_staleness(handle, app, dest);
    if (!r) return test::outcome_of(r);
    return std::string(staleness_word(r->state)) + (r->signal ? " signal" : "");
  };
  EXPECT_EQ(state(true), "up_to_date");
  EXPECT_EQ(state(false), "locked signal");
  s.keys->items.erase(id);
  EXPECT_EQ(state(true), "locked signal");
}

}  // namespace
}  // namespace quillstow
