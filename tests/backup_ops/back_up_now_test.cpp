// The body of `back_up_now` over folder destinations with a session on scripted stores: its
// refusals (no notebook, no database, a locked destination), a plain and an encrypted run
// judged by the auditor (PyNaCl opens the sealed objects), the declaration check that tells an
// absent declaration from an unreadable one, the backup history in app-settings.json, and the
// reply's clamped counts read back by jq.
#include "backup_ops/ops/back_up_now.hpp"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <cmath>

#include "backup/engine/encryption.hpp"
#include "backup/keys/key_witness.hpp"
#include "backup_fixture.hpp"
#include "base/sha256.hpp"
#include "dispatch/active_notebook.hpp"
#include "file_errors/backup_errors.hpp"
#include "op_helpers.hpp"
#include "session_workspace.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using backup_dispatch::back_up_now;
using backup_dispatch::upsert_backup_history;
using command_dto::BackupRequest;
using command_dto::DestinationRef;
namespace ref = command_dto::destination_ref;

constexpr envelope::KdfCosts kCosts{19456, 2, 1};

using test::at_seconds;

// Two equal results mean the file was neither swapped for another inode nor rewritten in place,
// because the modification time is compared to the nanosecond. A missing file gives "(none)" both
// times, so the comparison proves something only when the file exists at the first call.
std::string identity_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return "(none)";
  return std::to_string(st.st_ino) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}

// The clock stands still until a test moves it, so successive runs fall in the same second and get
// the same history time.
struct BackUpNow : test::SessionWorkspace {
  ManualClock clock{at_seconds(1'750'000'000)};

  // Fills a notebook with one blob and one settings file beside the database rows, then moves its
  // bundle into the active slot. The first backup's object count depends on exactly these
  // contents. With `with_database` false the slot is marked as having no usable database, although
  // the bundle was created with one.
  void open_notebook(bool with_database = true) {
    test::Notebook nb(dir / "Field.quillstow");
    nb.rows(5);
    nb.blob("a blob");
    nb.file(".settings/settings.json", "{}");
    auto active = handle.lock_active();
    if (with_database)
      active.slot().emplace(std::move(nb.bundle));
    else
      active.slot().emplace(std::move(nb.bundle), ActiveNotebook::without_database);
  }
  BackupRequest to(const fs::path& p) {
    return BackupRequest{command_dto::DestinationRef{ref::Path{p.string()}}};
  }
  // Each call builds a fresh request from the path alone, so what carries over between two calls
  // is the destination folder, the settings under `app`, the session and the active notebook.
  std::expected<command_dto::BackupRunDto, BackupCommandError> backup(const fs::path& p) {
    return back_up_now(*s.session, handle, app, to(p), clock);
  }
};

// Joins step, message and lock mark into one string, so a single comparison checks all three, for
// example "write: the notebook database is unavailable". A success gives "(succeeded)", which
// cannot be mistaken for a refusal.
std::string refusal(const std::expected<command_dto::BackupRunDto, BackupCommandError>& r) {
  if (r) return "(succeeded)";
  return std::string(backup_step_word(r.error().step)) + ": " + r.error().message +
         (r.error().locked_reason ? " [locked]" : "");
}

// The first call has to come before `open_notebook`, since an empty slot is what it tests. The
// folder is looked for after each refusal because a later check could still fail after creating
// it.
TEST_F(BackUpNow, RefusalsComeBeforeTheDestinationIsTouched) {
  EXPECT_EQ(refusal(backup(dest)), "no_active_notebook: no active notebook");
  EXPECT_FALSE(fs::exists(dest));
  open_notebook(false);
  EXPECT_EQ(refusal(backup(dest)), "write: the notebook database is unavailable");
  EXPECT_FALSE(fs::exists(dest));
}

TEST_F(BackUpNow, APlainFolderRunIsRecordedOnceASecond) {
  open_notebook();
  auto r = backup(dest);
  ASSERT_TRUE(r) << refusal(r);
  EXPECT_FALSE(r->encrypted);
  EXPECT_FALSE(r->reclaim_refused_stale_listing);
  EXPECT_EQ(r->objects_written, 4u);  // format.json, the blob, the settings file, the snapshot
  EXPECT_AUDIT_PASSES(dest);
  auto settings = settings_store::read_app_settings(app).value();
  ASSERT_EQ(settings.backup_history.size(), 1u);
  EXPECT_EQ(settings.backup_history[0],
            (BackupHistoryEntry{r->notebook_id, r->destination_id, 1'750'000'000.0}));

  // The clock has not moved, so the next run records the same pair with the same time. That is no
  // change to the history, and the settings file must not be rewritten for it.
  const fs::path file = settings_store::app_settings_path(app);
  const std::string before = identity_of(file);
  ASSERT_TRUE(backup(dest));
  EXPECT_EQ(identity_of(file), before);
  // Seven seconds later the same pair gets a new time. The file is rewritten, and the entry is
  // updated in place rather than added, so it is still at index 0.
  clock.set(at_seconds(1'750'000'007));
  ASSERT_TRUE(backup(dest));
  EXPECT_NE(identity_of(file), before);
  EXPECT_EQ(settings_store::read_app_settings(app).value().backup_history.at(0).last_success_at,
            1'750'000'007.0);
}

// The order matters: encryption is established on the folder before any backup, the locked attempt
// comes while the key store has no entry for it, and only then is the passphrase supplied.
TEST_F(BackUpNow, AnEncryptedFolderRunsSealedWhenUnlockedAndIsRefusedWhenLocked) {
  open_notebook();
  auto folder = backup::filesystem::open_destination(dest);
  ASSERT_TRUE(folder);
  envelope::SecretKey key;
  randombytes_buf(key.data(), 32);
  // The auditor opens the sealed objects with this data key directly, so its verdict does not
  // depend on the passphrase or on the key derivation.
  const std::string key_hex = to_hex(key.data(), 32);
  const std::string passphrase = "correct horse battery";
  // The transport handed over is a copy of `*folder`, which leaves `folder` usable for reading the
  // destination id below.
  ASSERT_TRUE(backup::engine::establish_encryption(
      std::make_unique<backup::filesystem::FilesystemTransport>(*folder), as_bytes(passphrase), key, kCosts));
  const std::string id = folder->destination_id();

  auto locked = backup(dest);
  EXPECT_EQ(refusal(locked),
            "destination_locked: this destination is encrypted and no key is available on this computer yet "
            "[locked]");

  // The key store entry is the passphrase, not the data key, and is filed under the destination
  // id. The witness names the same id.
  s.keys->items[id] = passphrase;
  KeyWitness w;
  w.destinations.push_back({id, std::string("scripted")});
  ASSERT_TRUE(key_witness::write(app, w));
  auto r = backup(dest);
  ASSERT_TRUE(r) << refusal(r);
  EXPECT_TRUE(r->encrypted);
  // No path may show the plain content-addressed layout, which would give away the digests of the
  // plaintext.
  EXPECT_EQ(test::run("find " + test::shell_quote(dest.string()) + " -path '*blobs/sha256*'").out, "");
  EXPECT_AUDIT_PASSES(dest, true, key_hex);
  // A second, unchanged run; the older generation still opens and checks out.
  ASSERT_TRUE(backup(dest));
  EXPECT_AUDIT_PASSES(dest, true, key_hex);
  // Without the key the auditor cannot vouch for anything.
  EXPECT_NE(test::audit(dest, true, std::string(64, '0')).exit_code, 0);
}

// A destination reached through the common interface whose reads can be made to fail.
class Unreachable final : public backup::BackupTransport {
 public:
  std::optional<std::string> declaration;
  bool down = false;
  // `down` is tested first, so an unreachable destination never reports an object as missing. The
  // declaration check relies on that difference.
  std::expected<std::string, FileServiceError> get_object(std::string_view key) override {
    if (down) return std::unexpected(fse::DestinationUnavailable{"connection refused"});
    if (key == ".quillstow-backup-encryption.json" && declaration) return *declaration;
    return std::unexpected(fse::DestinationObjectMissing{std::string(key)});
  }
  std::expected<void, FileServiceError> put_object(std::string_view, std::string_view) override { return {}; }
  std::expected<void, FileServiceError> put_object_from_file(std::string_view, ByteSource&,
                                                             std::uint64_t) override {
    return {};
  }
  std::expected<std::optional<backup::ObjectMeta>, FileServiceError> head_object(std::string_view) override {
    if (down) return std::unexpected(fse::DestinationUnavailable{"connection refused"});
    return std::nullopt;
  }
  std::expected<std::vector<backup::ObjectMeta>, FileServiceError> list_objects(std::string_view) override {
    if (down) return std::unexpected(fse::DestinationUnavailable{"connection refused"});
    return std::vector<backup::ObjectMeta>{};
  }
  std::expected<void, FileServiceError> delete_object(std::string_view) override { return {}; }
  std::expected<std::uint64_t, FileServiceError> get_object_to(std::string_view key, ByteSink&) override {
    return std::unexpected(fse::DestinationObjectMissing{std::string(key)});
  }
  std::string destination_id() const override { return "dest-1"; }
  void set_destination_id(std::string) override {}
};

TEST(CarriesEncryptionDeclaration, AnAbsentDeclarationIsFalseAndAnUnreadableOneAnError) {
  // `set` runs before the transport is moved into the opened destination, since the test keeps no
  // pointer to it afterwards.
  auto make = [](std::function<void(Unreachable&)> set) {
    auto t = std::make_unique<Unreachable>();
    set(*t);
    return OpenedDestination{
        OpenedDestination::PairedHost{PairedHostAccess{PairedHostAccess::NotEncrypted{std::move(t)}}}};
  };
  auto absent = make([](Unreachable&) {});
  // An expected equals false only when it holds the value false, so an error would fail this line
  // as well.
  EXPECT_EQ(backup_dispatch::carries_encryption_declaration(absent), false);
  auto down = make([](Unreachable& t) { t.down = true; });
  auto r = backup_dispatch::carries_encryption_declaration(down);
  // This asks whether there is a value at all, not whether the value is false.
  ASSERT_FALSE(r);
  EXPECT_EQ(backup_dispatch::command_error_from(r.error()).step, BackupStep::DestinationUnavailable);
}

TEST(BackupHistory, UpsertKeepsOrderUntilA65thPairThenSortsNewestFirst) {
  AppSettings settings;
  // 7919 leaves 47 modulo 64, and 47 is odd, so the 64 times are all different and cover 1000 to
  // 1063 out of order: nb-0 gets 1000, nb-1 1047, nb-2 1030. Insertion order therefore differs
  // from time order, and an early sort would show.
  for (int i = 0; i < 64; ++i)
    EXPECT_TRUE(upsert_backup_history(settings, "nb-" + std::to_string(i), "dest", 1000.0 + (i * 7919) % 64));
  const auto full = settings.backup_history;
  // The same time again changes nothing; a new time for an existing pair keeps its place.
  EXPECT_FALSE(upsert_backup_history(settings, "nb-10", "dest", full[10].last_success_at));
  // nb-10 goes from 1022 to 5000, the newest time of all, yet stays at index 10 because the list
  // is not yet over its limit.
  EXPECT_TRUE(upsert_backup_history(settings, "nb-10", "dest", 5000.0));
  EXPECT_EQ(settings.backup_history[10].notebook_id, "nb-10");
  EXPECT_EQ(settings.backup_history[10].last_success_at, 5000.0);
  EXPECT_EQ(settings.backup_history[11], full[11]);
  // The 65th pair: newest first, the oldest (time 1000) gone.
  EXPECT_TRUE(upsert_backup_history(settings, "nb-64", "dest", 1500.0));
  // Of 65 entries one is dropped. nb-10 leads with 5000 and nb-64 follows with 1500, as no other
  // time exceeds 1063.
  ASSERT_EQ(settings.backup_history.size(), 64u);
  EXPECT_EQ(settings.backup_history[0].notebook_id, "nb-10");
  EXPECT_EQ(settings.backup_history[1].notebook_id, "nb-64");
  for (std::size_t i = 1; i < 64; ++i)
    EXPECT_GE(settings.backup_history[i - 1].last_success_at, settings.backup_history[i].last_success_at);
  // Only nb-0 held the time 1000, so its absence shows that the oldest entry was the one dropped.
  for (const auto& e : settings.backup_history) EXPECT_NE(e.last_success_at, 1000.0) << e.notebook_id;
}

TEST(BackupHistory, AClockBefore1970RecordsZero) {
  // One day before the epoch would be -86400 seconds; the result is held at zero instead of going
  // negative.
  EXPECT_EQ(backup_dispatch::history_seconds(ManualClock(at_seconds(-86'400))), 0.0);
  EXPECT_EQ(backup_dispatch::history_seconds(ManualClock(at_seconds(1'700'000'000))), 1'700'000'000.0);
}

TEST(BackupRunReply, CountsAreClampedAndBytesAreANumberWithAFraction) {
  backup_dispatch::BackupRunOutcome o;
  o.run_id = "r";
  o.destination_id = "d";
  o.notebook_id = "n";
  // The three counts surround the 32-bit maximum, 4294967295: one far above, one equal to it and
  // one just above. Plain truncation would turn 5000000000 into 705032704 and 4294967296 into 0,
  // so both would be told apart from clamping.
  o.objects_written = 5'000'000'000ull;
  o.objects_skipped = 4'294'967'295ull;
  o.reclaimed = 4'294'967'296ull;
  o.bytes_written = 1536;
  o.reclaim_refused_stale_listing = true;
  const std::string text =
      json::encode(command_dto::backup_run_reply(), backup_dispatch::backup_run_dto(o, true));
  // The fraction is looked for in the raw text, because a JSON reader may treat 1536.0 and 1536 as
  // the same number.
  EXPECT_NE(text.find("\"bytes_written\":1536.0"), std::string::npos) << text;
  // `keys_unsorted` keeps the order of the document, so this comparison fixes the order of the
  // reply's keys as well as their values.
  EXPECT_EQ(test::run("jq -c '[keys_unsorted, .objects_written, .objects_skipped, .reclaimed, .encrypted, "
                      ".reclaim_refused_stale_listing]'",
                      text)
                .out,
            "[[\"run_id\",\"destination_id\",\"notebook_id\",\"objects_written\",\"objects_skipped\",\"bytes_"
            "written\","
            "\"reclaimed\",\"encrypted\",\"reclaim_refused_stale_listing\"],4294967295,4294967295,4294967295,"
            "true,true]\n");
}

}  // namespace
}  // namespace quillstow
