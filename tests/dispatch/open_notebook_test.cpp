/*
 * These tests follow a notebook through open, create, reopen, replace and shutdown. They compare
 * the reply, the lifecycle events, the registry that guards settings access, and the lock as seen
 * from outside. The central table opens each target while another notebook is already open,
 * because the main question is what a failure leaves behind: early refusals keep the previous
 * notebook, later ones have already closed it. The remaining tests cover file modes, shutdown
 * records, the settings guard and opens that race on two threads.
 */
#include <gtest/gtest.h>

#include <barrier>
#include <functional>
#include <thread>

#include "dispatch_fixture.hpp"

namespace quillstow::notebook_state {
namespace {

using test::bundle_cli;
using test::Lines;
using test::lock_is_free;
using test::OpenNotebookTest;
using test::shell_quote;

// had_active is fixed to true because the table opens a previous notebook before every case. The
// reopening test, which starts with nothing open, spells out its own line.
constexpr const char* kIntentKeep =
    "quillstow.bundle_lifecycle notebook_open_intent create_if_absent=%s had_active=true";

std::string intent(bool create) {
  // The longest result, with create_if_absent=false, is 86 characters, so 160 bytes leave ample
  // room.
  char buf[160];
  std::snprintf(buf, sizeof buf, kIntentKeep, create ? "true" : "false");
  return buf;
}
// handle_cleared tells whether the failure came after the previous notebook had been closed. In
// the table it is false for not_found and create_guard, and true for create_or_open.
std::string failed(std::string_view step, bool cleared) {
  return "quillstow.bundle_lifecycle_failed notebook_open_failed step=" + std::string(step) +
         " handle_cleared=" + (cleared ? "true" : "false");
}
std::string opened(bool created, bool seeded) {
  return std::string("quillstow.bundle_lifecycle notebook_opened created=") + (created ? "true" : "false") +
         " seeded=" + (seeded ? "true" : "false");
}

// Which notebook is open after the attempt: the earlier one, none at all, or the one just asked
// for.
enum class After { Previous, Nothing, Target };

// One row of the table. The setup is a function because the scratch folder exists only once the
// test runs, and it returns text rather than a path so that relative or untidy spellings reach the
// code unchanged.
struct OpenCase {
  const char* label;
  bool create;
  // Prepares the scratch folder and returns the path text to open.
  std::function<std::string(const test::fs::path& dir)> setup;
  std::string reply;  // the error text, or "" for success
  Lines events;       // on the lifecycle streams, after the previous notebook was opened
  After after;
  std::string seeded_name;  // the root node the shell must read after success
};

// Joins the notebook fixture to the parameter interface, so every row starts with its own scratch
// folder, handle and registry.
class OpenTable : public test::OpenNotebookTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenTable, ReplyEventsAndWhatStaysOpen) {
  const OpenCase& c = GetParam();
  // Gives the handle something to lose. Without an open notebook, a refusal that keeps it could
  // not be told from one that closes it.
  const test::fs::path previous = make_open("previous.quillstow");
  ASSERT_EQ(open_root(), previous);
  const std::string target = c.setup(dir.path());
  // Opening the previous notebook and preparing the target may log lines too; the expected list
  // starts after them.
  captured.clear();

  // Calls the functions directly with the text from setup, so the spelling under test is passed on
  // as it stands.
  auto r = c.create ? notebook_state::open_or_create_notebook(*handle, registry, target)
                    : notebook_state::open_notebook(*handle, registry, target);
  // An empty reply stands for success. The ASSERT forms end the test on the wrong outcome, before
  // the value or the error is read from a result that lacks it.
  if (c.reply.empty()) {
    ASSERT_TRUE(r) << r.error();
  } else {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.reply);
  }
  EXPECT_EQ(lifecycle(), c.events);

  switch (c.after) {
    case After::Previous:
      EXPECT_EQ(open_root(), previous);
      // A free lock here would mean that the refused open had let go of a notebook the handle
      // still reports as open.
      EXPECT_FALSE(lock_is_free(previous));
      break;
    case After::Nothing:
      // An empty path means that no notebook is open. The lock and the registry entry must be gone
      // as well, or a closed notebook would keep blocking others or still pass the settings check.
      EXPECT_EQ(open_root(), test::fs::path());
      EXPECT_TRUE(lock_is_free(previous));
      EXPECT_FALSE(check_bundle_scope(registry, "bundle_settings", previous.string()));
      break;
    case After::Target: {
      // Guards the reads of r below it, where a failed result has no rows.
      ASSERT_TRUE(r);
      // The root is stored in canonical form, so a target such as "//Doubled.quillstow/" has to be
      // resolved before it is compared.
      EXPECT_EQ(open_root(), test::fs::canonical(target));
      ASSERT_EQ(r->size(), 1u);
      EXPECT_EQ((*r)[0].name, c.seeded_name);
      EXPECT_TRUE(check_bundle_scope(registry, "bundle_settings", target));
      // The switch must release the old lock and hold the new one; both halves are checked, since
      // either could fail alone.
      EXPECT_TRUE(lock_is_free(previous));
      EXPECT_FALSE(lock_is_free(target));
      break;
    }
  }

  // Shutdown answers whether a notebook was open, so it is false exactly for the cases that ended
  // with nothing open.
  EXPECT_EQ(shutdown(), c.after != After::Nothing);
  EXPECT_TRUE(lock_is_free(previous));
  // Read from outside once the lock is free: whatever the attempt did, the previous notebook still
  // has its own root node and name.
  EXPECT_EQ(bundle_cli(previous, "SELECT kind, name FROM nodes WHERE parent_id IS NULL;"),
            "notebook|Template\n");
  if (c.after == After::Target) {
    EXPECT_TRUE(lock_is_free(target));
    // The seeded name must be stored in the database, not just returned in the reply.
    EXPECT_EQ(bundle_cli(target, "SELECT kind, name FROM nodes WHERE parent_id IS NULL;"),
              "notebook|" + c.seeded_name + "\n");
  }
}

std::string mkdirs(const test::fs::path& p) {
  test::fs::create_directories(p);
  return p.string();
}

// The relative path fails before any intent is logged, so its event list is empty. The next two
// fail after the intent but before the old notebook is closed. The three create_or_open failures
// come after that. In the successful cases the name is the folder name without its extension in
// any letter case, so "Trip Log.QuillStow" gives "Trip Log", and a bare ".quillstow" falls back to
// "Untitled Notebook".
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenTable,
    ::testing::Values(OpenCase{"relative_path",
                               false,
                               [](auto&) { return std::string("notes/x.quillstow"); },
                               "bundle_root rejected: relative_path",
                               {},
                               After::Previous,
                               ""},
                      OpenCase{"no_manifest",
                               false,
                               [](auto& d) { return mkdirs(d / "empty.quillstow"); },
                               "notebook_not_found",
                               {intent(false), failed("not_found", false)},
                               After::Previous,
                               ""},
                      OpenCase{"hidden_file_guard",
                               true,
                               [](auto& d) {
                                 mkdirs(d / "used.quillstow");
                                 // A hidden file is enough to make the folder count as used, so
                                 // creating a notebook there is refused. The "empty_folder" case,
                                 // which has no such file, succeeds.
                                 test::write_file(d / "used.quillstow" / ".hidden", "x");
                                 return (d / "used.quillstow").string();
                               },
                               std::string(create_guard_text),
                               {intent(true), failed("create_guard", false)},
                               After::Previous,
                               ""},
                      OpenCase{"missing_parent",
                               true,
                               [](auto& d) { return (d / "missing" / "x.quillstow").string(); },
                               "notebook io error during create_dir: No such file or directory (os error 2)",
                               {intent(true), failed("create_or_open", true)},
                               After::Nothing,
                               ""},
                      OpenCase{"regular_file",
                               true,
                               [](auto& d) {
                                 // A plain file with the right extension passes the early checks
                                 // and is refused only once the old notebook has been closed.
                                 test::write_file(d / "x.quillstow", "not a folder");
                                 return (d / "x.quillstow").string();
                               },
                               "notebook bundle path rejected: not_a_bundle",
                               {intent(true), failed("create_or_open", true)},
                               After::Nothing,
                               ""},
                      OpenCase{"no_extension",
                               false,
                               [](auto& d) {
                                 mkdirs(d / "plain");
                                 // The format.json file gets this folder past the not_found check
                                 // that stops the empty folder above, so the missing extension is
                                 // what refuses it.
                                 test::write_file(d / "plain" / "format.json", "{}");
                                 return (d / "plain").string();
                               },
                               "notebook bundle path rejected: extension",
                               {intent(false), failed("create_or_open", true)},
                               After::Nothing,
                               ""},
                      OpenCase{"new_mixed_case",
                               true,
                               [](auto& d) { return (d / "Trip Log.QuillStow").string(); },
                               "",
                               {intent(true), opened(true, true)},
                               After::Target,
                               "Trip Log"},
                      OpenCase{"bare_extension",
                               true,
                               [](auto& d) { return (d / ".quillstow").string(); },
                               "",
                               {intent(true), opened(true, true)},
                               After::Target,
                               "Untitled Notebook"},
                      OpenCase{"empty_folder",
                               true,
                               [](auto& d) { return mkdirs(d / "Fresh.quillstow"); },
                               "",
                               {intent(true), opened(true, true)},
                               After::Target,
                               "Fresh"},
                      OpenCase{"doubled_separators",
                               true,
                               [](auto& d) { return d.string() + "//Doubled.quillstow/"; },
                               "",
                               {intent(true), opened(true, true)},
                               After::Target,
                               "Doubled"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(OpenNotebookTest, ReopeningAnExistingNotebookNeitherCreatesNorSeeds) {
  const test::fs::path p = make_open("Kept.quillstow");
  // The notebook holds a single node here, so the output is one id and a newline; that is why the
  // newline is added in the comparison below.
  const std::string root_id = bundle_cli(p, "SELECT id FROM nodes;");
  EXPECT_TRUE(shutdown());
  captured.clear();
  auto r = open(p);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 1u);
  // The same id as before shows that the stored root was read back and not replaced by a newly
  // seeded one.
  EXPECT_EQ((*r)[0].id + "\n", root_id);
  EXPECT_EQ(lifecycle(),
            (Lines{"quillstow.bundle_lifecycle notebook_open_intent create_if_absent=false had_active=false",
                   opened(false, false)}));
  // The folder is called Kept but the root keeps its stored name: the folder name is used only for
  // seeding.
  EXPECT_EQ((*r)[0].name, "Template");
  // The open notebook itself, again: closed before the store opens it anew.
  r = open(p);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(open_root(), test::fs::canonical(p));
}

TEST_F(OpenNotebookTest, ANewBundleFolderIsPrivateAndAFolderTheUserMadeKeepsItsModes) {
  // The mask is set so that the user's folder really gets 0755 whatever the environment. It
  // belongs to the whole process, so the old value is put back after the creates.
  const mode_t old = ::umask(022);
  const test::fs::path made = dir / "Made.quillstow";
  test::fs::create_directory(made);  // 0755: the user's own empty folder
  auto r = create(dir / "New.quillstow");
  ASSERT_TRUE(r) << r.error();
  r = create(made);
  ASSERT_TRUE(r) << r.error();
  ::umask(old);
  // A new bundle folder is 700 and a folder that was already there stays 755, but the database
  // file is 600 in both, so the contents stay private either way.
  const std::string listing = test::run("cd " + shell_quote(dir.path().string()) +
                                        " && stat -c '%a %n' New.quillstow New.quillstow/notebook.db "
                                        "Made.quillstow Made.quillstow/notebook.db")
                                  .out;
  EXPECT_EQ(listing,
            "700 New.quillstow\n600 New.quillstow/notebook.db\n755 Made.quillstow\n600 "
            "Made.quillstow/notebook.db\n");
}

TEST_F(OpenNotebookTest, ShutdownRecordsWhetherANotebookWasOpen) {
  const test::fs::path p = make_open("One.quillstow");
  captured.clear();
  // The three values are flush_ok, failed_stores and timed_out, passed on to the event as given. A
  // bad flush does not keep the notebook open: the second call finds none and returns false.
  EXPECT_TRUE(notebook_state::record_shutdown(*handle, {false, 3, true}));
  EXPECT_FALSE(notebook_state::record_shutdown(*handle, {true, 0, false}));
  EXPECT_EQ(lifecycle(), (Lines{"quillstow.bundle_lifecycle app_shutdown flush_ok=false failed_stores=3 "
                                "timed_out=true had_active=true",
                                "quillstow.bundle_lifecycle app_shutdown flush_ok=true failed_stores=0 "
                                "timed_out=false had_active=false"}));
  EXPECT_TRUE(lock_is_free(p));
}

TEST_F(OpenNotebookTest, SettingsGuardNamesOnlyTheOpenNotebook) {
  const test::fs::path a = make_open("A.quillstow");
  // The guard returns the canonical path, so trailing slashes do not stop a match.
  EXPECT_EQ(check_bundle_scope(registry, "bundle_settings", a.string() + "//"), test::fs::canonical(a));

  // Opening B replaces A in the registry, which makes A an existing bundle that is no longer
  // allowed.
  const test::fs::path b = make_open("B.quillstow");
  captured.clear();
  // Both refusals are logged with their own reason. A bundle that exists but is not open gets the
  // general reply, while a path that cannot be resolved is refused with the path error.
  EXPECT_EQ(check_bundle_scope(registry, "bundle_settings", a.string()).error(), "bundle not opened");
  EXPECT_EQ(check_bundle_scope(registry, "bundle_settings", (dir / "gone").string()).error(),
            "bundle_root rejected: canonicalize_failed");
  EXPECT_EQ(lifecycle(),
            (Lines{"quillstow.bundle_lifecycle_failed bundle_root_not_registered scope=bundle_settings "
                   "reason=not_registered",
                   "quillstow.bundle_lifecycle_failed bundle_root_not_registered scope=bundle_settings "
                   "reason=canonicalize_failed"}));

  // A failed open closes B: its settings are no longer guarded as open.
  test::write_file(dir / "file.quillstow", "x");
  // The create must fail late, after B has been closed; an early refusal would leave B open and
  // registered.
  ASSERT_FALSE(create(dir / "file.quillstow"));
  EXPECT_EQ(check_bundle_scope(registry, "bundle_settings", b.string()).error(), "bundle not opened");

  // A shutdown does the same for the handle's own registry.
  make_open("C.quillstow");
  EXPECT_TRUE(check_bundle_scope(registry, "bundle_settings", (dir / "C.quillstow").string()));
  EXPECT_TRUE(shutdown());
  EXPECT_EQ(check_bundle_scope(registry, "bundle_settings", (dir / "C.quillstow").string()).error(),
            "bundle not opened");
}

TEST_F(OpenNotebookTest, OpensFromTwoThreadsLeaveTheLastInstalledOpenAndTheOtherUnlocked) {
  // Three rounds give the race several chances to fall out differently. From the second round on,
  // the opens also have to replace the winner of the round before.
  for (int round = 0; round < 3; ++round) {
    const test::fs::path a = dir / ("a" + std::to_string(round) + ".quillstow");
    const test::fs::path b = dir / ("b" + std::to_string(round) + ".quillstow");
    std::barrier start(2);
    // Each result is written by one thread and read only after both joins, so no lock is needed
    // around them.
    std::expected<std::vector<NodeRow>, std::string> ra, rb;
    // Copied before the threads start, so only the opens themselves run side by side.
    copy_notebook(a.filename().string());
    copy_notebook(b.filename().string());
    std::thread ta([&] {
      start.arrive_and_wait();
      ra = open(a);
    });
    std::thread tb([&] {
      start.arrive_and_wait();
      rb = open(b);
    });
    ta.join();
    tb.join();
    // Losing the race is not an error: both calls succeed, and the later install closes the
    // notebook of the earlier one.
    ASSERT_TRUE(ra) << ra.error();
    ASSERT_TRUE(rb) << rb.error();
    const test::fs::path winner = open_root();
    ASSERT_TRUE(winner == test::fs::canonical(a) || winner == test::fs::canonical(b));
    const test::fs::path loser = winner == test::fs::canonical(a) ? b : a;
    // A loser that stayed locked would be a notebook that no handle could close any more.
    EXPECT_TRUE(lock_is_free(loser));
    EXPECT_FALSE(lock_is_free(winner));
  }
}

TEST_F(OpenNotebookTest, DestroyingTheHandleClosesTheNotebook) {
  const test::fs::path p = make_open("Closing.quillstow");
  // No shutdown comes first, so releasing the lock is left to the destructor alone.
  handle.reset();
  EXPECT_TRUE(lock_is_free(p));
}

}  // namespace
}  // namespace quillstow::notebook_state
