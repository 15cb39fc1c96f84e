// Restoring generations from folder destinations into new bundle folders: round trips judged
// by the sqlite3 shell, sha256sum and find; manifests rewritten with jq that try to place files
// where a bundle keeps none; the cleanup after failures, with the lease and the events.
#include <sys/stat.h>

#include <ctime>
#include <functional>

#include "backup/engine/generations.hpp"
#include "restore_fixture.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using test::bundle_files;
using test::shell_quote;
using test::sorted_dump;

// Error output is joined to the result, so a failing query shows its message in the comparison
// instead of an empty string. Both arguments are quoted for the shell, which keeps the quotes
// inside a query intact.
std::string sql(const fs::path& db, const std::string& what) {
  return test::run("sqlite3 " + shell_quote(db.string()) + " " + shell_quote(what) + " 2>&1").out;
}

// Adds the full comparison to the shared fixture. It reads the live notebook `nb`, so it fits only
// a generation taken after the notebook's last change.
struct Restore : test::RestoreFixture {
  // The restored folder is the original bundle, byte for byte, and nothing else.
  void expect_round_trip(const fs::path& restored, const std::string& generation) {
    // The listing is taken before sqlite3 and bundle::open touch the folder, so a lock or journal
    // file in it would have come from the restore.
    const std::string listing = test::tree_of(restored);
    EXPECT_EQ(listing.find(".lock"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("-wal"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("-journal"), std::string::npos) << listing;
    EXPECT_EQ(test::run("find " + shell_quote(restored.string()) + " -type f ! -perm 600").out, "");
    // Prints whatever is neither a regular file nor a folder, such as a symbolic link.
    EXPECT_EQ(test::run("find " + shell_quote(restored.string()) + " ! -type f ! -type d").out, "");
    // A new notebook folder is its owner's alone (the test runs under umask 022).
    EXPECT_EQ(test::run("stat -c %a " + shell_quote(restored.string())).out, "700\n");
    // Every restored file but the database is a file of the original with the same digest.
    EXPECT_EQ(bundle_files(restored), bundle_files(nb->root()));
    // The database is held against the digest in the manifest, since the backup stores a snapshot
    // whose bytes may differ from the live file.
    auto manifest = backup::engine::require_generation_manifest(*transport, generation);
    ASSERT_TRUE(manifest);
    EXPECT_EQ(sha256_hex(test::read_file(restored / "notebook.db")), manifest->snapshot.sha256);
    EXPECT_EQ(sql(restored / "notebook.db", "PRAGMA integrity_check"), "ok\n");
    // The copy may list its schema in another order; the statements are the same.
    EXPECT_EQ(sorted_dump(restored / "notebook.db"), sorted_dump(nb->root() / "notebook.db"));
    // Opening comes last, after the checks on the folder's contents, because it may change what is
    // in there.
    auto opened = bundle::open(restored);
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().message());
  }
};

TEST_F(Restore, PlainAndSealedFoldersGiveBackTheBundle) {
  // Under umask 022 a folder made with default permissions would be 755, so the 700 expected later
  // has to come from the restore itself.
  const mode_t old_umask = ::umask(022);
  for (const bool sealed : {false, true}) {
    SCOPED_TRACE(sealed ? "sealed" : "plain");
    make_notebook();
    // `dest` has to be set first: both open_destination and request read it.
    dest = dir / (sealed ? "dest-sealed" : "dest-plain");
    open_destination(sealed);
    const std::string generation = back_up();
    // Capturing starts after the backup, so the events belong to the restore.
    audit::CapturingSubscriber events;
    // The sealed pass also shows that spaces around the name are dropped: "  Sealed  " ends up as
    // Sealed.quillstow.
    auto r = restore(request(generation, sealed ? "  Sealed  " : "Plain"));
    ASSERT_TRUE(r) << test::outcome_of(r);
    const fs::path restored = out / (sealed ? "Sealed.quillstow" : "Plain.quillstow");
    EXPECT_EQ(r->restored_path, restored.string());
    EXPECT_EQ(r->entries_restored, 5.0);  // format.json, two blobs, the attachment and the settings
    EXPECT_EQ(r->encrypted, sealed);
    // The count is encoded as a floating-point number, so 5 has to appear as 5.0 in the JSON.
    EXPECT_EQ(json::encode(command_dto::restore_reply(), *r),
              "{\"restored_path\":\"" + restored.string() + "\",\"entries_restored\":" +
                  std::to_string(static_cast<int>(r->entries_restored)) + ".0,\"notebook_id\":\"" +
                  r->notebook_id + "\",\"encrypted\":" + (sealed ? "true" : "false") + "}");
    // A success is reported twice, first with the destination id (inner) and then without it
    // (final). restore_events puts a space after each word, hence the one at the end.
    EXPECT_EQ(test::restore_events(events.events()),
              "restore_started restore_succeeded(inner) restore_succeeded(final) ");
    EXPECT_NE(test::last_fields(events.events(), "restore_started").find("generation_id=" + generation),
              std::string::npos);
    EXPECT_FALSE(fs::exists(dest / ".lease"));
    expect_round_trip(restored, generation);
    nb.reset();
  }
  ::umask(old_umask);
}

TEST_F(Restore, AnOlderGenerationGivesBackTheOlderBytes) {
  make_notebook();
  open_destination();
  const std::string first = back_up();
  // Saved now because the notebook is changed below, after which its folder no longer shows what
  // the first generation holds.
  const std::string before = bundle_files(nb->root());
  nb->file("attachments/json/form-1.json", R"({"a":2})");
  nb->rows(3);
  const std::string second = back_up();
  // With equal ids the two restores below would read the same generation and prove nothing about
  // the older one.
  ASSERT_NE(first, second);
  ASSERT_TRUE(restore(request(first, "Older")));
  EXPECT_EQ(test::read_file(out / "Older.quillstow/attachments/json/form-1.json"), R"({"a":1})");
  EXPECT_EQ(bundle_files(out / "Older.quillstow"), before);
  // The three later rows came after the first backup, so the older copy still counts the original
  // seven.
  EXPECT_EQ(sql(out / "Older.quillstow/notebook.db", "SELECT count(*) FROM nodes WHERE name LIKE 'n%'"),
            "7\n");
  // The upper-case id names the same generation.
  std::string upper = second;
  // The cast to unsigned char is required, since toupper is undefined for negative values other
  // than EOF. Digits pass through unchanged, so "a3f" becomes "A3F".
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_TRUE(restore(request(upper, "Newer")));
  expect_round_trip(out / "Newer.quillstow", second);
}

// The manifest of the generation rewritten by jq in place.
void rewrite_manifest(const fs::path& dest, const std::string& generation, const std::string& filter) {
  // The result goes to a second file first, because redirecting onto the manifest itself would
  // empty it before jq reads it. The && keeps the old manifest in place if jq fails. The filter
  // needs readable JSON, so callers use a plain destination.
  const fs::path m = dest / "generations" / generation / "manifest.json";
  auto r = test::run("jq " + shell_quote(filter) + " " + shell_quote(m.string()) + " > " +
                     shell_quote(m.string() + ".new") + " && mv " + shell_quote(m.string() + ".new") + " " +
                     shell_quote(m.string()));
  ASSERT_EQ(r.exit_code, 0) << r.out;
}

TEST_F(Restore, ManifestsThatPlaceFilesOutsideABundlesOwnAreRefused) {
  make_notebook();
  open_destination();
  const std::string generation = back_up();
  const fs::path m = dest / "generations" / generation / "manifest.json";
  const std::string original = test::read_file(m);
  // Each row pairs a jq edit with the path the refusal must quote; an empty path means the message
  // is not checked for one. The edits cover reserved names, the same entry listed twice, a file
  // that would also have to be a folder (attachments/a and attachments/a/b), and a snapshot placed
  // on another entry's path.
  const struct {
    std::string filter, path;
  } rows[] = {
      {R"(.entries[0].path = "notebook.lock")", "notebook.lock"},
      {R"(.entries[0].path = "notebook.db")", "notebook.db"},
      {R"(.entries[0].path = ".git/config")", ".git/config"},
      {R"(.entries += [.entries[0]])", ""},
      {R"(.entries[1].path = "attachments/a" | .entries[2].path = "attachments/a/b")", "attachments/a"},
      {R"(.snapshot.path = "format.json")", "format.json"},
  };
  // Taken after the backup, so it includes the destination. Kinds and names are compared, not
  // contents, which is enough to reveal a stray file or a lease left by a refused restore.
  const std::string parent_before = test::tree_of(dir.path());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.filter);
    // Each edit starts from the original manifest; otherwise the changes would pile up and an
    // earlier row could cause the refusal.
    test::write_file(m, original);
    rewrite_manifest(dest, generation, row.filter);
    auto r = restore(request(generation));
    ASSERT_FALSE(r);
    EXPECT_EQ(backup_step_word(r.error().step), "generation_unreadable") << r.error().message;
    if (!row.path.empty()) {
      EXPECT_NE(r.error().message.find("'" + row.path + "'"), std::string::npos) << r.error().message;
    }
    // symlink_status does not follow links, so even a dangling link at the target would count as
    // something left behind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(out / "Back.quillstow")));
  }
  test::write_file(m, original);
  EXPECT_EQ(test::tree_of(dir.path()), parent_before);
}

// A disk that fills while the restore writes is the restore's own failure, said as such, and
// the folder it was filling goes.
TEST_F(Restore, ADiskThatFillsDuringTheRestoreIsTheRestoresFailure) {
  make_notebook();
  // This blob alone is larger than the 65,536 bytes left free below, so the restore cannot finish
  // however it orders its writes.
  nb->blob(std::string(300000, 'f'));
  open_destination();
  const std::string generation = back_up();
  out = dir / "small";
  // Only the restore's output is on the small file system; the notebook and the destination stay
  // on the ordinary disk, so the backup is not affected. `out` is set beforehand because request
  // reads it.
  test::SmallTmpfs small(out, "2m");
  if (!small.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here (mounting needs root)";
  // After the room check, something else takes all but 64 KiB of the room: enough for the
  // restore's folder, not for its files.
  s.session->options.restore_hooks.after_first_look = [&](const fs::path&) {
    // dd writes until the disk is full and then fails, which the semicolon lets pass. truncate
    // then shortens the file by 64 KiB to free that much again.
    const std::string other = shell_quote((out / "other").string());
    test::run("dd if=/dev/zero of=" + other + " bs=4k 2>/dev/null; truncate -s -64K " + other);
  };
  auto r = restore(request(generation));
  EXPECT_EQ(
      test::outcome_of(r),
      "write: backup failed during restore: a restored file could not be written: No space left on device "
      "(os error 28)");
  // Only the filler file remains, so the partly filled restore folder has been removed.
  EXPECT_EQ(test::run("ls -A " + shell_quote(out.string())).out, "other\n");
}

TEST_F(Restore, ALinkPlantedInTheTargetReceivesNothing) {
  make_notebook();
  open_destination();
  const std::string generation = back_up();
  const fs::path outside = dir / "outside";
  fs::create_directories(outside);
  test::write_file(outside / "keep", "mine");
  const fs::path target = out / "Back.quillstow";
  // Two links are planted once the folder exists. "attachments" stands where the restore needs a
  // real folder for json/form-1.json, and "zz-link" matches no restored path, so it tests that
  // cleanup removes the link and leaves its target alone.
  s.session->options.restore_hooks.after_target_made = [&](const fs::path& t) {
    fs::create_directory_symlink(outside, t / "attachments");
    fs::create_symlink(outside / "keep", t / "zz-link");
  };
  audit::CapturingSubscriber events;
  auto r = restore(request(generation));
  ASSERT_FALSE(r);
  EXPECT_EQ(backup_step_word(r.error().step), "write") << r.error().message;
  // One listing proves two things: the attachment was not written through the link, and cleanup
  // did not delete `keep` through it.
  EXPECT_EQ(test::tree_of(outside), "f ./keep\n");
  EXPECT_EQ(test::read_file(outside / "keep"), "mine");
  EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
  EXPECT_NE(test::last_fields(events.events(), "restore_failed").find("cleaned_up=true"), std::string::npos);
}

// Drops the line end that a shell command leaves after its output, so the rest can be used as a
// path. Empty input stays empty.
std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// One failure of the cleanup table: what is left at the target, the lease and the events.
struct CleanupRow {
  std::string name;
  // Runs after the backup and before the restore, to damage the destination or prepare the target.
  std::function<void(const fs::path& dest, const fs::path& target, const std::string& generation)> arrange;
  // Set on the session for each row, so an empty value also clears the hooks of the row before.
  RestoreHooks hooks;
  std::string step;
  std::string tree_after;  // the start of the target's listing; "(absent)" when nothing is there
  // Empty when the restore is refused before it reports a start; `cleaned_up` is then not checked.
  std::string events;
  bool cleaned_up;
};

// A small blob object of the destination.
fs::path small_blob(const fs::path& dest) {
  // The c suffix makes find compare exact bytes; larger units are rounded up before comparing.
  return trimmed(
      test::run("find " + shell_quote((dest / "blobs").string()) + " -type f -size -100c | head -1").out);
}

// Each row breaks the restore at a different point, then checks the target, its neighbours, the
// lease and the events. Things the restore did not make must survive, and things it made must go.
TEST_F(Restore, FailuresRemoveOnlyWhatTheRestoreMade) {
  const std::string failed_both = "restore_started restore_failed(inner) restore_failed(final) ";
  const std::vector<CleanupRow> rows = {
      {"absent target, a missing object",
       [](const fs::path& d, const fs::path&, const std::string&) { fs::remove(small_blob(d)); },
       {},
       "write",
       "(absent)",
       failed_both,
       true},
      {"absent target, refused before the folder is made",
       [](const fs::path& d, const fs::path&, const std::string& g) {
         rewrite_manifest(d, g, R"(.entries[0].path = "notebook.lock")");
       },
       {},
       "generation_unreadable",
       "(absent)",
       failed_both,
       true},
      // The notebook is put together beside the target: the empty folder stays as it was.
      {"existing empty folder, a checksum failure",
       [](const fs::path& d, const fs::path& t, const std::string&) {
         fs::create_directory(t);
         const fs::path object = small_blob(d);
         std::string bytes = test::read_file(object);
         // Flips one bit and keeps the length, so the damage shows in the checksum and not in the
         // size.
         bytes[0] ^= 1;
         test::write_file(object, bytes);
       },
       {},
       "gate",
       "",
       failed_both,
       true},
      {"a folder made at the target after the first look",
       [](const fs::path&, const fs::path&, const std::string&) {},
       {.after_first_look =
            [](const fs::path& t) {
              // The folder appears after the target was first looked at, so a later check has to
              // notice it. The file inside belongs to someone else and must outlive the cleanup.
              fs::create_directory(t);
              test::write_file(t / "theirs", "x");
            }},
       "restore_target_not_empty",
       "f ./theirs\n",
       failed_both,
       true},
      {"a link in the made target to an outside file",
       [](const fs::path& d, const fs::path&, const std::string&) { fs::remove(small_blob(d)); },
       {.after_target_made =
            [](const fs::path& t) {
              // For a folder directly inside `out`, two steps up is the row's own temporary
              // folder, where the loop looks for "outside" afterwards. The missing object causes
              // the failure; the link tests what cleanup does with it.
              test::write_file(t.parent_path().parent_path() / "outside", "theirs");
              fs::create_symlink(t.parent_path().parent_path() / "outside", t / "zz");
            }},
       "write",
       "(absent)",
       failed_both,
       true},
      {"another run's fresh lease",
       [](const fs::path& d, const fs::path&, const std::string&) {
         // The lease carries the present time, so it cannot be taken for an old one.
         test::write_file(d / ".lease", R"({"run_id":"someone-else","acquired_at":)" +
                                            std::to_string(std::time(nullptr)) + "}");
       },
       {},
       "concurrent_run",
       "(absent)",
       "",
       true},
  };
  for (const CleanupRow& row : rows) {
    SCOPED_TRACE(row.name);
    test::TempDir fresh;
    // Each row gets a new destination, output folder and backup, because the rows damage them.
    // Both members must be set before open_destination and request read them.
    dest = fresh / "dest";
    out = fresh / "out";
    fs::create_directories(out);
    const fs::path target = out / "Back.quillstow";
    make_notebook();
    open_destination();
    const std::string generation = back_up();
    row.arrange(dest, target, generation);
    // Read after the row was arranged, so that another run's lease is recorded here; an empty
    // string stands for no lease.
    const std::string lease_before = fs::exists(dest / ".lease") ? test::read_file(dest / ".lease") : "";
    s.session->options.restore_hooks = row.hooks;
    audit::CapturingSubscriber events;
    auto r = restore(request(generation));
    ASSERT_FALSE(r);
    EXPECT_EQ(backup_step_word(r.error().step), row.step) << r.error().message;
    // Three outcomes are told apart: nothing at the target, an empty folder, or a listing that
    // begins with the given text.
    if (row.tree_after == "(absent)") {
      EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
    } else if (row.tree_after.empty()) {
      EXPECT_EQ(test::tree_of(target), "");
    } else {
      EXPECT_TRUE(test::tree_of(target).starts_with(row.tree_after)) << test::tree_of(target);
    }
    // Nor is the folder the restore was filling left beside the target.
    EXPECT_EQ(test::run("cd " + shell_quote(out.string()) +
                        " && find . -maxdepth 1 \\( -name '.tmp*' -o -name '.quillstow-restore-*' \\)")
                  .out,
              "");
    if (fs::exists(fresh / "outside")) {
      EXPECT_EQ(test::read_file(fresh / "outside"), "theirs");
    }
    EXPECT_EQ(test::restore_events(events.events()), row.events);
    if (!row.events.empty()) {
      // last_fields returns the last matching event, so this reads the final failure and not the
      // inner one.
      EXPECT_NE(test::last_fields(events.events(), "restore_failed")
                    .find(std::string("cleaned_up=") + (row.cleaned_up ? "true" : "false")),
                std::string::npos)
          << test::last_fields(events.events(), "restore_failed");
    }
    // The restore's own lease is gone; another run's is left byte for byte.
    if (lease_before.empty())
      EXPECT_FALSE(fs::exists(dest / ".lease"));
    else
      EXPECT_EQ(test::read_file(dest / ".lease"), lease_before);
    nb.reset();
  }
}

}  // namespace
}  // namespace quillstow
