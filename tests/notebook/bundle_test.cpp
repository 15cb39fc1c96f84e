// Creating and opening bundles: the manifest's exact bytes, the lock across processes, schema
// classification with migration, read-only opening and refusal, a bundle without its database,
// and the listing of a folder. The sqlite3 shell, jq and flock judge what is on disk.
#include "notebook/bundle.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "base/uuid.hpp"
#include "fixtures/bundle/bundle_fixture.hpp"
#include "lock_testing.hpp"
#include "notebook/rollback_copy.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using test::kLockTarget;
using test::outside_flock;
using test::TempDir;

// Audit targets by which the tests pick out captured events. Completed lifecycle steps and refused
// schemas are reported under separate targets, so a test can check one without seeing the other.
constexpr std::string_view kBundleTarget = "quillstow_svc_file::bundle";
constexpr std::string_view kLifecycle = "quillstow.bundle_lifecycle";
constexpr std::string_view kLifecycleFailed = "quillstow.bundle_lifecycle_failed";

// Has the same layout as the manifest that create writes: two-space indent and no newline at the
// end. The arguments are pasted in unescaped, so they must not contain quotes or backslashes.
std::string manifest_json(const std::string& version, const std::string& id = "nb-1") {
  return "{\n  \"format\": \"quillstow\",\n  \"format_version\": \"" + version +
         "\",\n  \"notebook_id\": \"" + id +
         "\",\n  \"created_at\": 1700000000,\n  \"created_by\": \"quillstow-svc-file/0.9.3\"\n}";
}

// A bundle folder with `format.json` and, when `version` is given, a closed database at it.
fs::path make_bundle(const fs::path& at, std::optional<std::uint32_t> version = 18,
                     const std::string& format_version = "0.18.0") {
  // Makes missing parents too and accepts a folder that exists already, so callers can pass nested
  // paths such as "elsewhere/linked.quillstow".
  fs::create_directories(at);
  test::write_file(at / "format.json", manifest_json(format_version));
  if (version) {
    // The connection lives only to the end of this block, so whoever opens the bundle next finds
    // no other user of the database.
    const auto conn = test::database_at(at / "notebook.db", *version);
  }
  return at;
}

TEST(Bundle, CreateWritesTheManifestAndAMigratedDatabase) {
  TempDir dir;
  const auto bundle = dir / "Field Notes.quillstow";
  fs::create_directory(bundle);
  // Creating through a link tells two things apart: the root has to be the resolved folder, while
  // the audit event keeps the name the caller used.
  fs::create_directory_symlink(bundle, dir / "link.quillstow");
  audit::CapturingSubscriber cap;
  const auto before = std::chrono::system_clock::now();
  auto opened = bundle::create(dir / "link.quillstow");
  ASSERT_TRUE(opened) << opened.error().message();

  EXPECT_EQ(opened->root, fs::canonical(bundle));
  EXPECT_FALSE(opened->connection.read_only());
  const auto& m = opened->manifest;
  EXPECT_TRUE(uuid::is_canonical(m.notebook_id));
  // In the canonical form, 8-4-4-4-12, index 14 is the first digit of the third group (8 + 1 + 4 +
  // 1), which holds the UUID version.
  EXPECT_EQ(m.notebook_id[14], '7');
  // The manifest stores whole seconds, so the time is compared with a tolerance of five seconds
  // and not for equality.
  EXPECT_NEAR(static_cast<double>(m.created_at),
              static_cast<double>(std::chrono::system_clock::to_time_t(before)), 5.0);
  EXPECT_EQ(opened->lock.notebook_id(), m.notebook_id);
  // Only the id and the time differ from run to run. They are taken from the returned manifest,
  // and all other bytes are fixed here.
  const std::string expected =
      "{\n  \"format\": \"quillstow\",\n  \"format_version\": \"0.18.0\",\n  \"notebook_id\": \"" +
      m.notebook_id + "\",\n  \"created_at\": " + std::to_string(m.created_at) +
      ",\n  \"created_by\": \"quillstow-svc-file/0.9.3\"\n}";
  EXPECT_EQ(test::read_file(bundle / "format.json"), expected);
  EXPECT_EQ(test::run("jq -r .notebook_id " + test::shell_quote((bundle / "format.json").string())).out,
            m.notebook_id + "\n");
  // WAL mode is recorded in the database file itself, so a separate shell process sees it as well.
  EXPECT_EQ(test::cli_trimmed(bundle / "notebook.db", "PRAGMA user_version; PRAGMA journal_mode;"),
            "18\nwal");
  // A database that was just made has no earlier state worth keeping, so bringing it to version 18
  // leaves no rollback copy.
  EXPECT_TRUE(rollback_copy::scan_copies(bundle).empty());
  // Temporary files have to be gone once the manifest is in place, or they would stay in the
  // user's bundle.
  for (const auto& e : fs::directory_iterator(bundle))
    EXPECT_FALSE(e.path().filename().string().starts_with(".tmp")) << e.path();

  // The schema of a new bundle is not reported as a migration; the single "created" event below is
  // the whole audit trail on these targets.
  EXPECT_EQ(test::ops(cap, kLifecycle), std::vector<std::string>{});
  const auto events = cap.events_for(kBundleTarget);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].field("outcome"), "created");
  EXPECT_EQ(events[0].field("notebook_id"), m.notebook_id);
  EXPECT_EQ(events[0].field("basename"), "link.quillstow");
}

// The permission bits of each named file in `folder`, as `stat` prints them ("600 notebook.db").
std::string modes(const fs::path& folder, std::initializer_list<const char*> names) {
  // Changing into the folder first makes stat print bare names, so the expected text does not
  // depend on the temporary path.
  std::string cmd = "cd " + test::shell_quote(folder.string()) + " && stat -c '%a %n'";
  for (const char* n : names) cmd += std::string(" ") + n;
  return test::run(cmd).out;
}

TEST(Bundle, ANewDatabaseIsPrivateToItsOwnerAndAnExistingOneKeepsItsModes) {
  TempDir dir;
  // With this mask a file made in the ordinary way would be 644, so the 600 expected below cannot
  // come from the environment the tests run in.
  const mode_t old = ::umask(022);
  const auto bundle = dir / "Private.quillstow";
  fs::create_directory(bundle);
  {
    auto opened = bundle::create(bundle);
    ASSERT_TRUE(opened) << opened.error().message();
    // Checked while open: SQLite keeps its WAL and shared-memory files until the last close.
    EXPECT_EQ(modes(bundle, {"notebook.db", "notebook.db-wal", "notebook.db-shm"}),
              "600 notebook.db\n600 notebook.db-wal\n600 notebook.db-shm\n");
  }
  // A notebook whose owner opened it up to others stays as they set it, its new WAL included.
  const auto shared = make_bundle(dir / "Shared.quillstow");
  // Only the database is changed. SQLite gives its WAL and shared-memory files the mode of the
  // database file, which is why all three are expected at 644.
  ASSERT_EQ(::chmod((shared / "notebook.db").c_str(), 0644), 0);
  {
    auto opened = bundle::open(shared);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(modes(shared, {"notebook.db", "notebook.db-wal", "notebook.db-shm"}),
              "644 notebook.db\n644 notebook.db-wal\n644 notebook.db-shm\n");
  }
  ::umask(old);
}

TEST(Bundle, CreateNeverReplacesAManifestAndCleansUpOnlyWhatItWrote) {
  TempDir dir;
  const auto bundle = make_bundle(dir / "a.quillstow");
  const std::string before = test::read_file(bundle / "format.json");
  auto r = bundle::create(bundle);
  ASSERT_FALSE(r);
  // The manifest is put in place by a step that fails when the name exists, and this is the
  // system's own error for that. Overwriting would give an existing notebook a new id.
  EXPECT_EQ(r.error().message(), "notebook io error during persist_manifest: File exists (os error 17)");
  // The same failure through the function that cleans up: neither file was written by this call,
  // so both have to survive it.
  auto cleaned = bundle::create_or_clean_up(bundle);
  ASSERT_FALSE(cleaned);
  EXPECT_EQ(test::read_file(bundle / "format.json"), before);
  EXPECT_TRUE(fs::exists(bundle / "notebook.db"));
  for (const auto& e : fs::directory_iterator(bundle))
    EXPECT_FALSE(e.path().filename().string().starts_with(".tmp")) << e.path();

  // Another process holds the folder while it creates: its files are not ours to remove.
  const auto busy = dir / "busy.quillstow";
  fs::create_directory(busy);
  // Plays the other process. A second acquire is refused within one process too, so no child is
  // needed, and the holder keeps the lock until the test ends.
  auto holder = lock::acquire(busy);
  ASSERT_TRUE(holder);
  // The contents are not valid on purpose: the files must be spared because the lock was not
  // obtained, not because they look like a real notebook.
  test::write_file(busy / "format.json", "being written by the holder");
  test::write_file(busy / "notebook.db", "");
  auto locked = bundle::create_or_clean_up(busy);
  ASSERT_FALSE(locked);
  EXPECT_TRUE(locked.error().is<fse::NotebookLocked>());
  EXPECT_TRUE(fs::exists(busy / "format.json"));
  EXPECT_TRUE(fs::exists(busy / "notebook.db"));
}

TEST(Bundle, CreateOrCleanUpRemovesItsOwnFilesAfterALateFailure) {
  TempDir dir;
  const auto bundle = dir / "b.quillstow";
  fs::create_directory(bundle);
  fs::create_directory(bundle / "notebook.db-wal");  // SQLite cannot make its WAL: the open fails
  auto r = bundle::create_or_clean_up(bundle);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<fse::Sqlite>()) << r.error().debug();
  // Here the lock was held and the folder held neither file before the call, so whatever the call
  // wrote has to go and a retry would not meet a leftover manifest.
  EXPECT_FALSE(fs::exists(bundle / "format.json"));
  EXPECT_FALSE(fs::exists(bundle / "notebook.db"));
  EXPECT_EQ(outside_flock(bundle), 0);
}

TEST(Bundle, OpenHoldsTheLockAgainstOtherProcessesUntilClosed) {
  TempDir dir;
  const auto bundle = make_bundle(dir / "n.quillstow");
  {
    auto opened = bundle::open(bundle);
    ASSERT_TRUE(opened) << opened.error().message();
    // A result of 1 means that the lock could not be taken from outside, and 0 that it was free.
    EXPECT_EQ(outside_flock(bundle), 1);
    // The child answers by its return value so that the parent can tell the outcomes apart: 0 for
    // the right refusal, 1 if the bundle opened, 2 for a different error.
    const int child = test::in_child([&] {
      auto second = bundle::open(bundle);
      if (second) return 1;
      return second.error().message() == "notebook bundle is locked by another process" ? 0 : 2;
    });
    EXPECT_EQ(child, 0);
    // The lock also holds against the process that owns it, so two open handles on one bundle
    // cannot exist side by side.
    auto again = bundle::open(bundle);
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().is<fse::NotebookLocked>());
  }
  // Leaving the block destroyed the opened bundle, and that alone releases the lock; there is no
  // separate close call.
  EXPECT_EQ(outside_flock(bundle), 0);
  EXPECT_EQ(test::in_child([&] { return bundle::open(bundle) ? 0 : 1; }), 0);
  // The lock file outlives the lock. Its presence therefore says nothing about whether the bundle
  // is in use.
  EXPECT_TRUE(fs::exists(bundle / ".quillstow.lock"));
}

// The message is compared as a prefix, since for broken JSON it goes on with the parser's own
// text.
struct ManifestCase {
  std::string text;  // written as format.json; empty: no file at all
  std::string message;
};

TEST(Bundle, OpenChecksTheManifest) {
  const ManifestCase cases[] = {
      {"", "notebook bundle is invalid: missing_manifest"},
      {"{", "notebook bundle is invalid: malformed_manifest: "},
      {R"({"format":"quillstow","format_version":"0.18.0","notebook_id":"x","created_at":1})",
       "notebook bundle is invalid: malformed_manifest: missing field `created_by`"},
      {R"({"format":"quillstow","format_version":"0.18.0","notebook_id":"x","created_at":1.5,"created_by":"y"})",
       "notebook bundle is invalid: malformed_manifest: invalid type: floating point `1.5`, expected i64"},
      {R"({"format":"other","format_version":"0.18.0","notebook_id":"x","created_at":1,"created_by":"y"})",
       "notebook bundle is invalid: wrong_format_discriminator"},
      {manifest_json("0.18"), "notebook bundle is invalid: unparseable_format_version"},
      {manifest_json("1.0.0"),
       "notebook bundle uses a future format version: found 1.0.0, supported 0.x.y or 0.x.y"},
  };
  for (const ManifestCase& c : cases) {
    TempDir dir;
    const auto bundle = dir / "m.quillstow";
    fs::create_directory(bundle);
    if (!c.text.empty()) test::write_file(bundle / "format.json", c.text);
    audit::CapturingSubscriber cap;
    auto r = bundle::open(bundle);
    ASSERT_FALSE(r) << c.text;
    EXPECT_TRUE(r.error().message().starts_with(c.message)) << r.error().message();
    // The lock is taken before the manifest is read, so even a refused bundle gets its lock file.
    // The database must not appear, because opening it comes after the manifest checks.
    EXPECT_TRUE(fs::exists(bundle / ".quillstow.lock"));
    EXPECT_FALSE(fs::exists(bundle / "notebook.db"));
    EXPECT_EQ(outside_flock(bundle), 0);
    const auto lock_events = cap.events_for(kLockTarget);
    // One event for taking the lock and one for releasing it. The second has no id even where the
    // manifest contains one, as with version 1.0.0: the lock learns the id only after the manifest
    // is accepted.
    ASSERT_EQ(lock_events.size(), 2u);
    EXPECT_EQ(lock_events[1].field("notebook_id"), "None");
  }
  // Any minor and patch of major 0 opens, pre-release and build parts included.
  for (const char* version : {"0.0.0", "0.99.7", "0.18.0-beta.2+linux"}) {
    TempDir dir;
    EXPECT_TRUE(bundle::open(make_bundle(dir / "v.quillstow", 18, version))) << version;
  }
}

TEST(Bundle, OpenRefusesABundleWithoutItsDatabase) {
  TempDir dir;
  // Gives a folder with a valid manifest and no database.
  const auto bundle = make_bundle(dir / "partial.quillstow", std::nullopt);
  audit::CapturingSubscriber cap;
  auto r = bundle::open(bundle);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "notebook bundle is invalid: missing_database");
  // SQLite would create a missing file on opening, so the check has to come first; otherwise a
  // lost database would turn into an empty notebook.
  EXPECT_FALSE(fs::exists(bundle / "notebook.db"));
  const auto lock_events = cap.events_for(kLockTarget);
  ASSERT_EQ(lock_events.size(), 2u);
  // Unlike the refused manifests above, this one was accepted before the failure, so the release
  // event can name the notebook.
  EXPECT_EQ(lock_events[1].field("notebook_id"), "Some(\"nb-1\")");
}

TEST(Bundle, Version17FixtureMigratesBehindARollbackCopy) {
  TempDir dir;
  const auto bundle = make_bundle(dir / "old.quillstow", std::nullopt);
  // The shell builds the old database from a dump, so the starting point does not depend on the
  // migration code under test.
  ASSERT_EQ(test::run("sqlite3 " + test::shell_quote((bundle / "notebook.db").string()) + " < " +
                      test::shell_quote((test::fixture_dir() / "notebook-v17.sql").string()))
                .exit_code,
            0);
  // Two older copies, so that the new one makes three and the trimming to the newest two has
  // something to remove.
  for (const char* name : {"notebook.db.bak-v15", "notebook.db.bak-v16"})
    test::write_file(bundle / name, "older");

  audit::CapturingSubscriber cap;
  {
    auto opened = bundle::open(bundle);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_FALSE(opened->connection.read_only());
    EXPECT_EQ(test::value(opened->connection, "PRAGMA user_version"), 18);
    // The data came along, with the layer order filled in by the last step.
    auto guard = db::lock_connection(opened->connection);
    // The inner query fixes the row order before the values are joined. Each item is kind,
    // z_index, a colon and z_minor, so "picture0:1" is a picture at z_index 0 with z_minor 1; the
    // text at z_index 0 has z_minor 0 and differs only there.
    auto z = (*guard)->query_value<std::string>(
        "SELECT group_concat(kind || z_index || ':' || z_minor, ' ') FROM "
        "(SELECT * FROM canvas_instances ORDER BY created_at)");
    ASSERT_TRUE(z);
    EXPECT_EQ(*z, "picture0:1 rich_text0:0 picture1:0");
  }
  const auto copy = bundle / "notebook.db.bak-v17";
  // The copy still has the old version and all three rows, which shows that it was taken before
  // the first migration step.
  EXPECT_EQ(test::cli_trimmed(
                copy, "PRAGMA user_version; PRAGMA integrity_check; SELECT count(*) FROM canvas_instances;"),
            "17\nok\n3");
  std::vector<std::uint32_t> kept;
  for (const auto& c : rollback_copy::list_copies(bundle)) kept.push_back(c.version);
  // Newest first. Version 15 is gone: only two copies are kept, and the one just made counts as
  // one of them.
  EXPECT_EQ(kept, (std::vector<std::uint32_t>{17, 16}));

  // The order matters: the copy has to be complete before the schema is changed, or there would be
  // nothing to go back to.
  EXPECT_EQ(test::ops(cap, kLifecycle),
            (std::vector<std::string>{"pre_migration_backup_taken", "schema_migrated"}));
  EXPECT_EQ(cap.events_for(kLifecycle)[1].field("fields"), "notebook_id=nb-1 from_version=17 to_version=18");
  EXPECT_EQ(cap.events_for(kBundleTarget).back().field("outcome"), "opened");
}

TEST(Bundle, VersionZeroUnderAManifestMigratesWithoutACopy) {
  TempDir dir;
  const auto bundle = make_bundle(dir / "zero.quillstow", 0);
  audit::CapturingSubscriber cap;
  auto opened = bundle::open(bundle);
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(test::value(opened->connection, "PRAGMA user_version"), 18);
  // Version 0 is the value of a database on which no schema version was ever set, so it migrates
  // straight to 18 without a copy being made.
  EXPECT_TRUE(rollback_copy::scan_copies(bundle).empty());
  EXPECT_EQ(test::ops(cap, kLifecycle), std::vector<std::string>{"schema_migrated"});
  EXPECT_EQ(cap.events_for(kLifecycle)[0].field("fields"), "notebook_id=nb-1 from_version=0 to_version=18");
}

TEST(Bundle, NewerSchemasOpenReadOnlyOrAreRefused) {
  TempDir dir;
  const auto bundle = make_bundle(dir / "new.quillstow");
  // Only the number changes; the tables stay as version 18 made them. The outcome therefore
  // depends on user_version alone.
  test::cli_trimmed(bundle / "notebook.db", "PRAGMA user_version=19;");
  {
    audit::CapturingSubscriber cap;
    auto opened = bundle::open(bundle);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_TRUE(opened->connection.read_only());
    EXPECT_EQ(test::ops(cap, kLifecycle), std::vector<std::string>{"bundle_opened_read_only"});
    EXPECT_EQ(cap.events_for(kLifecycle)[0].field("fields"), "notebook_id=nb-1 observed=19 max_supported=1");
  }
  // Opening read-only must neither lower the version nor make a copy, so the newer build that
  // wrote the file finds it unchanged.
  EXPECT_EQ(test::cli_trimmed(bundle / "notebook.db", "PRAGMA user_version;"), "19");
  EXPECT_TRUE(rollback_copy::scan_copies(bundle).empty());

  // One version further and even reading is refused.
  test::cli_trimmed(bundle / "notebook.db", "PRAGMA user_version=20;");
  audit::CapturingSubscriber cap;
  auto refused = bundle::open(bundle);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "notebook schema_version 20 is newer than this build supports");
  EXPECT_EQ(test::ops(cap, kLifecycleFailed), std::vector<std::string>{"schema_rejected_too_new"});
  EXPECT_EQ(cap.events_for(kLifecycleFailed)[0].field("fields"),
            "notebook_id=nb-1 observed=20 max_supported=1");
  // The refusal comes after the lock was taken, so the error path has to release it again.
  EXPECT_EQ(outside_flock(bundle), 0);
  EXPECT_EQ(test::ops(cap, kLockTarget),
            (std::vector<std::string>{"notebook_lock_acquired", "notebook_lock_released"}));
}

TEST(Bundle, ClassifiesEveryVersion) {
  using K = SchemaState::Kind;
  const std::pair<std::uint32_t, K> cases[] = {{0, K::NeedsMigration}, {17, K::NeedsMigration},
                                               {18, K::Current},       {19, K::ReadOnly},
                                               {20, K::TooNew},        {UINT32_MAX, K::TooNew}};
  // The rows sit on both sides of each boundary: below 18 migrates, 18 is current, exactly 19 is
  // read-only and 20 upwards is too new. The state also carries the version, which has to come
  // through unchanged up to the largest value.
  for (const auto& [v, kind] : cases) EXPECT_EQ(bundle::classify_version(v), (SchemaState{kind, v})) << v;
}

TEST(Bundle, ListsTheBundlesOfAFolder) {
  TempDir dir;
  // None of these has a database, so the listing has to manage with the manifest alone. The names
  // also try the order, with "A" beside "a" and a letter outside ASCII, and an extension in
  // capitals.
  for (const char* name :
       {"b.quillstow", "A.quillstow", "a.quillstow", "\xCE\xA3igma.QUILLSTOW", "sigma.quillstow"})
    make_bundle(dir / name, std::nullopt);
  // Gives one bundle its own id, to show that the listed id is read from that bundle's manifest.
  test::write_file(dir / "b.quillstow/format.json", manifest_json("0.18.0", "id-b"));
  // From here on come folders and files that must not be listed: a link to a bundle, a folder
  // without a manifest, an unsupported major version, a plain file, and a bundle without the
  // extension.
  make_bundle(dir / "elsewhere/linked.quillstow", std::nullopt);
  fs::create_directory_symlink(dir / "elsewhere/linked.quillstow", dir / "linked.quillstow");
  fs::create_directory(dir / "empty.quillstow");
  make_bundle(dir / "future.quillstow", std::nullopt, "1.0.0");
  test::write_file(dir / "file.quillstow", "");
  make_bundle(dir / "notes", std::nullopt);

  std::vector<std::string> names;
  for (const auto& e : bundle::list_notebooks_in_root(dir.path())) names.push_back(e.name);
  // "A" sorts before "a", and "sigma" before the name whose first byte is 0xCE, above all ASCII.
  // The extension is cut off in either case.
  EXPECT_EQ(names, (std::vector<std::string>{"A", "a", "b", "sigma", "\xCE\xA3igma"}));
  const auto listed = bundle::list_notebooks_in_root(dir.path());
  EXPECT_EQ(listed[2], (NotebookListEntry{"b", (dir / "b.quillstow").string(), "id-b"}));

  // A folder that cannot be listed gives an empty list, not an error.
  EXPECT_TRUE(bundle::list_notebooks_in_root(dir / "missing").empty());
  EXPECT_EQ(test::as_nobody([&] { return bundle::list_notebooks_in_root(dir.path()).empty() ? 0 : 1; }), 0);
}

TEST(Bundle, CleanupAfterAFailedCreate) {
  TempDir dir;
  make_bundle(dir / "half.quillstow", std::nullopt);
  // Removes the folder itself with everything in it, so it suits only a folder that belongs to the
  // failed create.
  bundle::cleanup_failed_create(dir / "half.quillstow");
  EXPECT_FALSE(fs::exists(dir / "half.quillstow"));

  make_bundle(dir / "kept.quillstow", std::nullopt);
  fs::create_directory_symlink(dir / "kept.quillstow", dir / "link.quillstow");
  // For a link only the link is removed. Following it would delete a notebook that lives
  // elsewhere.
  bundle::cleanup_failed_create(dir / "link.quillstow");
  EXPECT_FALSE(fs::is_symlink(dir / "link.quillstow"));
  EXPECT_TRUE(fs::exists(dir / "kept.quillstow/format.json"));
}

}  // namespace
}  // namespace quillstow
