// Day files: retention, the writer's day change, and installation of the process subscriber
// (each installation in a child process of its own, with its standard error caught).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "audit/audit_emit.hpp"
#include "audit/audit_sink.hpp"
#include "audit/event.hpp"
#include "audit_test_util.hpp"

namespace quillstow {
namespace {

using audit::Level;
using audit_sink::DailyAuditFile;
using test::read_file;
using test::TempDir;
using test::utc;
using test::write_file;
namespace fs = std::filesystem;

// Exit codes a child reports about what `install` returned.
constexpr int kReturnedLogs = 10, kReturnedNothing = 11, kReturnedOther = 12;

// Runs in the child and turns the result of `install` into an exit code, since that is how the
// outcome gets back to the parent. The codes stay clear of 90, which `run_in_child` uses when
// redirection fails, and of the small numbers that tests return for their own steps.
int install_status(const std::optional<fs::path>& got, const fs::path& app_data) {
  if (!got) return kReturnedNothing;
  return *got == app_data / "logs" ? kReturnedLogs : kReturnedOther;
}

// Clocks handed to `install` must outlive the process's subscriber; the children never free them.
ManualClock& leaked_clock(TimePoint t) { return *new ManualClock(t); }

// ---------------------------------------------------------------------------------------------
// Retention

TEST(Retention, CutoffIsThirtyCalendarDaysBack) {
  // The steps are calendar days, so month lengths matter: 30 days before 1 March is 31 January in
  // leap year 2024 but 30 January in 2023. The result has the form used in the file names, which
  // lets retention compare the two as text.
  const std::pair<CivilDate, const char*> cases[] = {
      {{2025, 3, 31}, "2025-03-01"}, {{2024, 3, 1}, "2024-01-31"},  {{2023, 3, 1}, "2023-01-30"},
      {{2025, 1, 15}, "2024-12-16"}, {{2025, 3, 30}, "2025-02-28"},
  };
  for (const auto& [today, cutoff] : cases) EXPECT_EQ(audit_sink::retention_cutoff(today), cutoff);
}

// What the test creates on disk under the entry's name.
enum class Kind { File, Dir, Link };

struct Entry {
  std::string name;
  Kind kind;
  // Concerns the directory entry itself; for a link, that is the link and not its target.
  bool survives;
};

TEST(Retention, DeletesOnlyDayFilesBeforeTheCutoff) {
  struct Case {
    const char* cutoff;
    std::vector<Entry> entries;
  };
  // A name qualifies only as `audit-`, ten bytes, `.log`, in lower case and with nothing around
  // it. The ten bytes need not be a date: they are compared with the cutoff, and smaller ones go.
  // So `0000000000` and `2020-1-1-x` are deleted while `9999999999` stays. The last name of the
  // first case also has ten bytes and would sort before `2025-03-01`, since `1` is less than `2`;
  // it survives because it is not valid UTF-8.
  const Case cases[] = {
      {"2025-03-01",
       {
           {"audit-2025-03-01.log", Kind::File, true},  // the cutoff day itself stays
           {"audit-2025-02-28.log", Kind::File, false},
           {"audit-2020-01-01.log", Kind::File, false},
           {"audit-2025-03-31.log", Kind::File, true},
           {"audit-latest.log", Kind::File, true},
           {"audit-2020-01-01.log.bak", Kind::File, true},
           {"notes.txt", Kind::File, true},
           {"audit-2019-01-01.log", Kind::Dir, true},    // cannot be unlinked; ignored
           {"audit-2019-01-02.log", Kind::Link, false},  // the link goes, not what it points at
           {"audit-0000000000.log", Kind::File, false},
           {"audit-9999999999.log", Kind::File, true},
           {"audit-2020-1-1-x.log", Kind::File, false},  // any 10 bytes, compared as bytes
           {"AUDIT-2020-01-01.log", Kind::File, true},
           {"audit-2020-01-01.LOG", Kind::File, true},
           {"audit-2020-01-01.lo", Kind::File, true},
           {"xaudit-2020-01-01.log", Kind::File, true},
           {std::string("audit-1\xff\xff\xff\xff\xff\xff\xff\xff\xff.log"), Kind::File, true},  // not UTF-8
       }},
      {"2024-01-31",
       {
           {"audit-2024-01-31.log", Kind::File, true},
           {"audit-2024-01-30.log", Kind::File, false},
           {"audit-2024-02-29.log", Kind::File, true},
       }},
  };
  for (const Case& c : cases) {
    // A new folder per case, so leftovers of one cutoff cannot affect the next.
    TempDir dir;
    const fs::path logs = dir / "logs";
    fs::create_directory(logs);
    // Lies outside `logs` as the target of the link row, to show below that deleting the link
    // leaves the target's content alone.
    write_file(dir / "outside.txt", "keep me");
    for (const Entry& e : c.entries) {
      switch (e.kind) {
        case Kind::File:
          write_file(logs / e.name, "x\n");
          break;
        case Kind::Dir:
          fs::create_directory(logs / e.name);
          break;
        case Kind::Link:
          fs::create_symlink(dir / "outside.txt", logs / e.name);
          break;
      }
    }
    audit_sink::remove_expired_day_files(logs, c.cutoff);
    for (const Entry& e : c.entries) {
      // `symlink_status` does not follow links, so the link row asks about the link and not about
      // `outside.txt`.
      EXPECT_EQ(fs::exists(fs::symlink_status(logs / e.name)), e.survives) << c.cutoff << " " << e.name;
    }
    EXPECT_EQ(read_file(dir / "outside.txt"), "keep me");
  }
}

TEST(Retention, MissingFolderIsNoError) {
  TempDir dir;
  // The check is that the call returns; an exception would fail the test.
  audit_sink::remove_expired_day_files(dir / "nope", "2025-03-01");
  SUCCEED();
}

// ---------------------------------------------------------------------------------------------
// Day files and their writer

TEST(DayFile, OpensForAppendingWithOwnerOnlyMode) {
  TempDir dir;
  // Two rounds with a descriptor each. The second open finds the file already there and must
  // append, as a truncating open would leave only `two`.
  for (const char* text : {"one\n", "two\n"}) {
    UniqueFd fd = audit_sink::open_day_file(dir.path(), "2025-03-01");
    ASSERT_TRUE(fd);
    ASSERT_EQ(::write(fd.get(), text, 4), 4);
  }
  EXPECT_EQ(read_file(dir / "audit-2025-03-01.log"), "one\ntwo\n");
  struct stat st;
  ASSERT_EQ(::stat((dir / "audit-2025-03-01.log").c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions, here read and write for the owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(DayFile, FailuresGiveNoDescriptor) {
  TempDir dir;
  // The folder itself is not created here, so a missing one is a failure.
  EXPECT_FALSE(audit_sink::open_day_file(dir / "missing", "2025-03-01"));
  EXPECT_FALSE(
      audit_sink::open_day_file(fs::path(dir.path().string() + std::string("\0x", 2)), "2025-03-01"));
  // The explicit length keeps the zero byte in the date. System calls end a path at the first zero
  // byte, so without a refusal a file with a shorter name would be opened.
  EXPECT_FALSE(audit_sink::open_day_file(dir.path(), std::string_view("2025\0", 5)));
  // A directory that already has the day's name cannot be opened for writing.
  fs::create_directory(dir / "audit-2025-03-02.log");
  EXPECT_FALSE(audit_sink::open_day_file(dir.path(), "2025-03-02"));
}

TEST(DailyAuditFile, FirstWriteAfterMidnightOpensTheNextDay) {
  TempDir dir;
  // One microsecond before midnight, so the smallest possible step changes the date.
  ManualClock clock(utc(2025, 3, 1, 23, 59, 59, 999999));
  // The date passed in must be that of the open descriptor: the writer compares it with the
  // clock's date to notice a new day.
  DailyAuditFile file(dir.path(), "2025-03-01", audit_sink::open_day_file(dir.path(), "2025-03-01"), clock);
  EXPECT_EQ(file.write("late\n"), 5u);
  clock.advance(std::chrono::microseconds(1));
  // The clock now reads 2025-03-02 00:00:00, so this write has to open the new file before any
  // byte goes out. The first file ends with `late`.
  EXPECT_EQ(file.write("early\n"), 6u);
  // An empty write reports zero bytes and leaves no trace in either file.
  EXPECT_EQ(file.write(""), 0u);
  DailyAuditFile copy = file;  // copies share the open file
  EXPECT_EQ(copy.write("again\n"), 6u);
  EXPECT_EQ(read_file(dir / "audit-2025-03-01.log"), "late\n");
  EXPECT_EQ(read_file(dir / "audit-2025-03-02.log"), "early\nagain\n");
}

TEST(DailyAuditFile, FailedReopenDropsLinesUntilTheNextDateChange) {
  TempDir dir;
  const fs::path logs = dir / "logs";
  fs::create_directory(logs);
  ManualClock clock(utc(2025, 3, 1, 12));
  DailyAuditFile file(logs, "2025-03-01", audit_sink::open_day_file(logs, "2025-03-01"), clock);
  EXPECT_EQ(file.write("a\n"), 2u);
  // The old descriptor is still open, but the folder is gone, so opening the file for 2 March will
  // fail.
  fs::remove_all(logs);
  clock.advance(std::chrono::hours(24));
  // The date changes to 2 March, the open fails, and the line is dropped. The full length is
  // returned nonetheless, so a caller cannot detect the loss from the result.
  EXPECT_EQ(file.write("lost\n"), 5u);  // reported as written all the same
  fs::create_directory(logs);
  // The folder is back, but the failed attempt already counted for 2 March. A retry happens only
  // at a date change, so the rest of that day is lost and its file never appears.
  EXPECT_EQ(file.write("lost too\n"), 9u);  // same day: no new attempt
  EXPECT_FALSE(fs::exists(logs / "audit-2025-03-02.log"));
  // On to 3 March: a new date brings a new attempt, which succeeds.
  clock.advance(std::chrono::hours(24));
  EXPECT_EQ(file.write("c\n"), 2u);
  EXPECT_EQ(read_file(logs / "audit-2025-03-03.log"), "c\n");
}

TEST(DailyAuditFile, StartsWithoutADescriptor) {
  TempDir dir;
  ManualClock clock(utc(2025, 3, 1, 12));
  // The stored date equals the clock's date, so no date change prompts an open. The writer stays
  // without a file, drops the line and still reports its 8 bytes.
  DailyAuditFile file(dir.path(), "2025-03-01", UniqueFd(), clock);
  EXPECT_EQ(file.write("dropped\n"), 8u);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// ---------------------------------------------------------------------------------------------
// Installation

constexpr const char* kStamp = "2025-03-01T09:15:02.123456Z";

// The events of the golden file-mode run, emitted around the installation.
int emit_golden_events(const fs::path& data) {
  // Fixed to the instant in `kStamp`, so the stamps in the expected text are known in advance.
  auto& clock = leaked_clock(utc(2025, 3, 1, 9, 15, 2, 123456));
  ::unsetenv("NO_COLOR");  // colours never reach the file mode
  // These two come before the installation and must not show up anywhere; the expected texts leave
  // them out.
  audit_emit::emit("quillstow.tag_mutation", "before_install", {});
  audit::log_record("lib", Level::Error, "before install");
  // Kept until the end, because the events below must be sent before the child exits with this
  // status.
  const int status = install_status(audit_sink::install(data, clock), data);
  // `My "first" page` contains spaces, so it is quoted and its inner quotes get a backslash each;
  // the empty `note` stays bare. The node id has no white space and needs no quotes.
  audit_emit::emit(
      "quillstow.hierarchy_mutation", "node_inserted",
      {{"node_id", "0190f5d2-3c4b-7a1e-9d2f-0123456789ab"}, {"name", "My \"first\" page"}, {"note", ""}});
  // This stream has no target of its own, so it arrives under `quillstow.audit_failed` with its
  // name in `stream`. The line break in the reason is kept, so this one event takes two lines of
  // output.
  audit_emit::emit_failed("quillstow.dataset_mutation_failed", "import_failed", {{"reason", "too\nlarge"}});
  audit_emit::emit_failed("quillstow.host_request_refused", "refused", {{"code", 403}});
  audit::event(Level::Info, "quillstow_svc_file::lock",
               {{"event", "lock_acquired"}, {"path", audit::display(fs::path("/n b/.quillstow.lock"))}});
  // Debug and Trace separate the two outputs: the day file leaves them out, while the terminal
  // shows them if `QS_LOG` asks for that much.
  audit::event(Level::Debug, "quillstow_svc_file::lock", {{"event", "debug_detail"}});
  audit::event(Level::Trace, "quillstow_svc_file::lock", {{"event", "trace_detail"}});
  // The escape characters must come out as the visible text `\x1b`, so that a library's message
  // cannot recolour the terminal.
  audit::log_record("some_lib::io", Level::Warn, "disk \x1b[31mred\x1b[0m");
  audit::log_record("some_lib::io", Level::Debug, "chatty");
  audit::event(Level::Error, "quillstow_svc_file::bundle", {{"event", "open_failed"}, {"ok", false}});
  return status;
}

TEST(Install, TerminalShowsWhatItsVariableAsksAndTheDayFileKeepsEverything) {
  const std::string s = kStamp;
  const std::string info1 = s +
                            "  INFO quillstow.hierarchy_mutation: op=\"node_inserted\" "
                            "fields=node_id=0190f5d2-3c4b-7a1e-9d2f-0123456789ab "
                            "name=\"My \\\"first\\\" page\" note=\n";
  // Two events in three lines, because the reason of the first contains a line break.
  const std::string warn1 =
      s +
      "  WARN quillstow.audit_failed: op=\"import_failed\" stream=\"quillstow.dataset_mutation_failed\" "
      "fields=reason=\"too\nlarge\"\n" +
      s + "  WARN quillstow.host_request_refused: op=\"refused\" fields=code=403\n";
  const std::string info2 =
      s + "  INFO quillstow_svc_file::lock: event=\"lock_acquired\" path=/n b/.quillstow.lock\n";
  const std::string debug = s + " DEBUG quillstow_svc_file::lock: event=\"debug_detail\"\n";
  const std::string trace = s + " TRACE quillstow_svc_file::lock: event=\"trace_detail\"\n";
  const std::string warn2 = s + "  WARN some_lib::io: disk \\x1b[31mred\\x1b[0m\n";
  const std::string chatty = s + " DEBUG some_lib::io: chatty\n";
  const std::string error = s + " ERROR quillstow_svc_file::bundle: event=\"open_failed\" ok=false\n";
  // What the day file must hold in all rows: Info and above, in the order sent. Debug and Trace
  // never reach it, even when the terminal shows them.
  const std::string file = info1 + warn1 + info2 + warn2 + error;
  // `QS_LOG` sets the terminal level only. Unset, empty and unknown values all mean Warn, and
  // letter case does not matter (`DEBUG`, `Warning`). At `info` the terminal shows the same text
  // as the file; `debug` adds the detail line and `chatty`, and `trace` adds one more line.
  const std::pair<const char*, std::string> cases[] = {
      {nullptr, warn1 + warn2 + error},
      {"", warn1 + warn2 + error},
      {"warn", warn1 + warn2 + error},
      {"Warning", warn1 + warn2 + error},
      {"not-a-level", warn1 + warn2 + error},
      {"error", error},
      {"info", file},
      {"DEBUG", info1 + warn1 + info2 + debug + warn2 + chatty + error},
      {"trace", info1 + warn1 + info2 + debug + trace + warn2 + chatty + error},
  };
  for (const auto& [level, terminal] : cases) {
    TempDir dir;
    const fs::path data = dir / "data";
    const auto run = test::run_in_child(dir, [&] {
      // Changed inside the child, so one row's setting does not carry over to the next row or to
      // the test process.
      if (level)
        ::setenv("QS_LOG", level, 1);
      else
        ::unsetenv("QS_LOG");
      return emit_golden_events(data);
    });
    const std::string label = std::string("QS_LOG=") + (level ? level : "(unset)");
    // Without a successful installation the two comparisons below would say nothing useful.
    ASSERT_EQ(run.status, kReturnedLogs) << label;
    EXPECT_EQ(read_file(data / "logs" / "audit-2025-03-01.log"), file) << label;
    EXPECT_EQ(run.err, terminal) << label;
  }
}

// At `info` both outputs must hold the same bytes, so one expected text serves for both. Standard
// error stays free of colour although `NO_COLOR` is unset, because a day file is in use.
TEST(Install, FileModeWritesGoldenLinesToStandardErrorAndTheDayFile) {
  TempDir dir;
  const fs::path data = dir / "data" / "com.example";  // parents are created too
  const auto run = test::run_in_child(dir, [&] {
    ::setenv("QS_LOG", "info", 1);  // the terminal shows what the file keeps
    auto& clock = leaked_clock(utc(2025, 3, 1, 9, 15, 2, 123456));
    ::unsetenv("NO_COLOR");  // colours never reach the file mode
    audit_emit::emit("quillstow.tag_mutation", "before_install", {});
    audit::log_record("lib", Level::Error, "before install");
    const int status = install_status(audit_sink::install(data, clock), data);
    audit_emit::emit(
        "quillstow.hierarchy_mutation", "node_inserted",
        {{"node_id", "0190f5d2-3c4b-7a1e-9d2f-0123456789ab"}, {"name", "My \"first\" page"}, {"note", ""}});
    audit_emit::emit_failed("quillstow.dataset_mutation_failed", "import_failed", {{"reason", "too\nlarge"}});
    audit_emit::emit_failed("quillstow.host_request_refused", "refused", {{"code", 403}});
    audit::event(Level::Info, "quillstow_svc_file::lock",
                 {{"event", "lock_acquired"}, {"path", audit::display(fs::path("/n b/.quillstow.lock"))}});
    audit::event(Level::Debug, "quillstow_svc_file::lock", {{"event", "debug_detail"}});
    audit::event(Level::Trace, "quillstow_svc_file::lock", {{"event", "trace_detail"}});
    audit::log_record("some_lib::io", Level::Warn, "disk \x1b[31mred\x1b[0m");
    audit::log_record("some_lib::io", Level::Debug, "chatty");
    audit::event(Level::Error, "quillstow_svc_file::bundle", {{"event", "open_failed"}, {"ok", false}});
    return status;
  });
  ASSERT_EQ(run.status, kReturnedLogs);
  const std::string s = kStamp;
  // Spelled out as one text in sending order. The two early reports and the Debug and Trace events
  // are absent.
  const std::string expected =
      s +
      "  INFO quillstow.hierarchy_mutation: op=\"node_inserted\" "
      "fields=node_id=0190f5d2-3c4b-7a1e-9d2f-0123456789ab "
      "name=\"My \\\"first\\\" page\" note=\n" +
      s +
      "  WARN quillstow.audit_failed: op=\"import_failed\" stream=\"quillstow.dataset_mutation_failed\" "
      "fields=reason=\"too\nlarge\"\n" +
      s + "  WARN quillstow.host_request_refused: op=\"refused\" fields=code=403\n" + s +
      "  INFO quillstow_svc_file::lock: event=\"lock_acquired\" path=/n b/.quillstow.lock\n" + s +
      "  WARN some_lib::io: disk \\x1b[31mred\\x1b[0m\n" + s +
      " ERROR quillstow_svc_file::bundle: event=\"open_failed\" ok=false\n";
  const fs::path day_file = data / "logs" / "audit-2025-03-01.log";
  EXPECT_EQ(read_file(day_file), expected);
  EXPECT_EQ(run.err, expected);
  struct stat st;
  ASSERT_EQ(::stat(day_file.c_str(), &st), 0);
  // The file made during installation has the same owner-only mode as one opened directly.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Install, RunsRetentionBeforeOpeningToday) {
  TempDir dir;
  const fs::path logs = dir / "data" / "logs";
  fs::create_directories(logs);
  // Installation happens on 31 March 2025, which puts the cutoff at 1 March. The files of 28
  // February and of 2020 are due for deletion, and the one dated exactly 1 March is kept.
  for (const char* n : {"audit-2025-02-28.log", "audit-2025-03-01.log", "audit-2020-01-01.log",
                        "audit-latest.log", "audit-2020-01-01.log.bak", "notes.txt"}) {
    write_file(logs / n, "old\n");
  }
  // An old day name on a directory: retention must pass over it and installation must still
  // succeed.
  fs::create_directory(logs / "audit-2019-12-31.log");
  const auto run = test::run_in_child(dir, [&] {
    const int status =
        install_status(audit_sink::install(dir / "data", leaked_clock(utc(2025, 3, 31, 8))), dir / "data");
    audit_emit::emit("quillstow.tag_mutation", "tag_created", {});
    return status;
  });
  ASSERT_EQ(run.status, kReturnedLogs);
  // Directory iteration has no fixed order, so the names are compared as a set.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(logs)) names.insert(e.path().filename().string());
  EXPECT_EQ(names,
            (std::set<std::string>{"audit-2025-03-01.log", "audit-latest.log", "audit-2020-01-01.log.bak",
                                   "notes.txt", "audit-2019-12-31.log", "audit-2025-03-31.log"}));
  // The kept file has its old content, which shows that today's line went to the file of 31 March
  // alone.
  EXPECT_EQ(read_file(logs / "audit-2025-03-01.log"), "old\n");
  EXPECT_EQ(read_file(logs / "audit-2025-03-31.log"),
            "2025-03-31T08:00:00.000000Z  INFO quillstow.tag_mutation: op=\"tag_created\" fields=\n");
}

TEST(Install, LinesFollowTheDateOfEachWrite) {
  TempDir dir;
  const auto run = test::run_in_child(dir, [&] {
    // The last microsecond of 1 March, so the two events fall on different dates although they are
    // only a microsecond apart.
    auto& clock = leaked_clock(utc(2025, 3, 1, 23, 59, 59, 999999));
    const int status = install_status(audit_sink::install(dir.path(), clock), dir.path());
    audit_emit::emit("quillstow.tag_mutation", "one", {});
    clock.advance(std::chrono::microseconds(1));
    audit_emit::emit("quillstow.tag_mutation", "two", {});
    return status;
  });
  ASSERT_EQ(run.status, kReturnedLogs);
  // Stamp and file name must agree for both lines: an event stamped 2 March does not land in the
  // file of 1 March.
  EXPECT_EQ(read_file(dir / "logs" / "audit-2025-03-01.log"),
            "2025-03-01T23:59:59.999999Z  INFO quillstow.tag_mutation: op=\"one\" fields=\n");
  EXPECT_EQ(read_file(dir / "logs" / "audit-2025-03-02.log"),
            "2025-03-02T00:00:00.000000Z  INFO quillstow.tag_mutation: op=\"two\" fields=\n");
}

TEST(Install, SecondInstallReturnsNothingAndChangesNothing) {
  TempDir dir;
  const auto run = test::run_in_child(dir, [&] {
    ::setenv("QS_LOG", "info", 1);
    auto& clock = leaked_clock(utc(2025, 3, 1, 9, 15, 2, 123456));
    // The children's return numbers tell the parent which step failed; zero means that all of them
    // behaved as expected.
    if (install_status(audit_sink::install(dir / "first", clock), dir / "first") != kReturnedLogs) return 1;
    // Only the first installation in a process counts. Further calls give nothing, whether or not
    // they name a folder.
    if (audit_sink::install(dir / "second", clock)) return 2;
    if (audit_sink::install(std::nullopt, clock)) return 3;
    // The first `install` has already connected the log records, so this must be refused. Had it
    // taken effect at Trace, the Debug record below might get through.
    if (audit::connect_log_records(Level::Trace)) return 4;
    audit_emit::emit("quillstow.tag_mutation", "tag_created", {});
    audit::log_record("lib", Level::Debug, "still filtered at info");
    return 0;
  });
  ASSERT_EQ(run.status, 0);
  const std::string line =
      std::string(kStamp) + "  INFO quillstow.tag_mutation: op=\"tag_created\" fields=\n";
  EXPECT_EQ(read_file(dir / "first" / "logs" / "audit-2025-03-01.log"), line);
  // Later events keep going to the first folder; no line reaches the second one.
  EXPECT_EQ(read_file(dir / "second" / "logs" / "audit-2025-03-01.log"), "");
  EXPECT_EQ(run.err, line);
}

TEST(Install, LogRecordsAlreadyConnectedStillInstallsTheFileSubscriber) {
  TempDir dir;
  const auto run = test::run_in_child(dir, [&] {
    // Takes the log record connection before `install` can, which makes that one step of the
    // installation fail.
    if (!audit::connect_log_records(Level::Info)) return 1;
    const int status = install_status(
        audit_sink::install(dir.path(), leaked_clock(utc(2025, 3, 1, 9, 15, 2, 123456))), dir.path());
    audit::log_record("lib", Level::Info, "hello");
    return status;
  });
  // An empty result therefore does not mean that nothing was installed: the subscriber is active,
  // and the record still reaches the day file.
  EXPECT_EQ(run.status, kReturnedNothing);
  EXPECT_EQ(read_file(dir / "logs" / "audit-2025-03-01.log"), std::string(kStamp) + "  INFO lib: hello\n");
}

TEST(Install, WithoutAUsableFolderLinesGoToStandardErrorOnly) {
  TempDir dir;
  write_file(dir / "a-file", "");
  // A directory takes the name of today's file, so `logs` itself is usable but the file cannot be
  // opened.
  fs::create_directories(dir / "daydir" / "logs" / "audit-2025-03-01.log");
  write_file(dir / "logsfile", "");
  fs::create_directories(dir / "logsfile-data");
  write_file(dir / "logsfile-data" / "logs", "");
  // Four different obstacles with one expected outcome: `install` returns nothing and the lines go
  // to standard error.
  const std::pair<const char*, std::optional<fs::path>> cases[] = {
      {"no folder", std::nullopt},
      {"folder under a regular file", dir / "a-file" / "data"},
      {"logs is a regular file", dir / "logsfile-data"},
      {"today's day file cannot be opened", dir / "daydir"},
  };
  for (const auto& [label, data] : cases) {
    const auto run = test::run_in_child(dir, [&] {
      ::setenv("NO_COLOR", "1", 1);
      ::unsetenv("QS_LOG");  // standard error is the only record: INFO shows
      const auto got = audit_sink::install(data, leaked_clock(utc(2025, 3, 1, 9, 15, 2, 123456)));
      // An Info event on purpose. Beside a day file the terminal would hide it while `QS_LOG` is
      // unset, but here standard error has to show it.
      audit_emit::emit("quillstow.blob_mutation", "blob_written", {{"size", 12}});
      return got ? 1 : 0;
    });
    EXPECT_EQ(run.status, 0) << label;
    EXPECT_EQ(run.err,
              std::string(kStamp) + "  INFO quillstow.blob_mutation: op=\"blob_written\" fields=size=12\n")
        << label;
  }
  // Nothing was written into the directory that stood in the way either.
  EXPECT_TRUE(fs::is_empty(dir / "daydir" / "logs" / "audit-2025-03-01.log"));
}

TEST(Install, ColoursOnStandardErrorAloneUnlessNoColorIsSet) {
  TempDir dir;
  struct Case {
    bool with_folder;
    const char* no_color;  // nullptr: unset
    bool colours;
  };
  // Colours need both conditions: no day file, and `NO_COLOR` unset or empty. Any other value
  // turns them off, even `0`, since only its being non-empty counts. With a folder there are no
  // colours in either row.
  const Case cases[] = {
      {false, nullptr, true}, {false, "", true},      {false, "1", false},
      {false, "0", false},    {true, nullptr, false}, {true, "", false},
  };
  for (const Case& c : cases) {
    // The two rows with a folder get different names, `d-unset` and `d-`, so each finds a day file
    // with just its own line.
    const fs::path data = dir / (c.no_color ? std::string("d-") + c.no_color : std::string("d-unset"));
    const auto run = test::run_in_child(dir, [&] {
      ::unsetenv("QS_LOG");
      if (c.no_color)
        ::setenv("NO_COLOR", c.no_color, 1);
      else
        ::unsetenv("NO_COLOR");
      const auto folder = c.with_folder ? std::optional<fs::path>(data) : std::nullopt;
      audit_sink::install(folder, leaked_clock(utc(2025, 3, 1, 9, 15, 2, 123456)));
      // A Warn event is visible in both modes while `QS_LOG` is unset, so the rows differ in
      // colour alone.
      audit_emit::emit_failed("quillstow.tag_mutation_failed", "tag_rename_failed", {{"a", 1}});
      return 0;
    });
    const std::string label = std::string(c.with_folder ? "file mode" : "stderr mode") +
                              ", NO_COLOR=" + (c.no_color ? std::string("'") + c.no_color + "'" : "unset");
    ASSERT_EQ(run.status, 0) << label;
    const std::string plain =
        std::string(kStamp) + "  WARN quillstow.tag_mutation_failed: op=\"tag_rename_failed\" fields=a=1\n";
    const std::string coloured = "\x1b[2m" + std::string(kStamp) +
                                 "\x1b[0m \x1b[33m WARN\x1b[0m \x1b[2mquillstow.tag_mutation_failed:\x1b[0m "
                                 "\x1b[3mop\x1b[0m\x1b[2m=\x1b[0m\"tag_rename_failed\" "
                                 "\x1b[3mfields\x1b[0m\x1b[2m=\x1b[0ma=1\n";
    EXPECT_EQ(run.err, c.colours ? coloured : plain) << label;
    if (c.with_folder) {
      EXPECT_EQ(read_file(data / "logs" / "audit-2025-03-01.log"), plain) << label;
    }
  }
}

TEST(Install, FailedStandardErrorWriteIsReportedAndTheDayFileStillGetsTheLine) {
  TempDir dir;
  const auto run = test::run_in_child(dir, [&] {
    // A read-only descriptor in place of standard error makes every write to it fail.
    const int ro = ::open("/dev/null", O_RDONLY);
    // Replaces the catching file that `run_in_child` had put on standard error, so the parent
    // cannot check `run.err` here and looks at the day file only.
    if (ro < 0 || ::dup2(ro, STDERR_FILENO) < 0) return 1;
    const int status = install_status(
        audit_sink::install(dir.path(), leaked_clock(utc(2025, 3, 1, 9, 15, 2, 123456))), dir.path());
    audit_emit::emit("quillstow.tag_mutation", "tag_created", {});
    // A second event shows that the failed write for the first one did not stop the output that
    // follows.
    audit_emit::emit("quillstow.tag_mutation", "tag_deleted", {});
    return status;
  });
  ASSERT_EQ(run.status, kReturnedLogs);
  EXPECT_EQ(read_file(dir / "logs" / "audit-2025-03-01.log"),
            std::string(kStamp) + "  INFO quillstow.tag_mutation: op=\"tag_created\" fields=\n" + kStamp +
                "  INFO quillstow.tag_mutation: op=\"tag_deleted\" fields=\n");
}

TEST(Install, ConcurrentEventsLeaveOnlyWholeLines) {
  TempDir dir;
  constexpr int kThreads = 8, kEach = 1000;
  // Long lines make a mix-up visible: if a line were written in pieces, other threads' text could
  // land among the 200 letters.
  const std::string pad(200, 'p');
  const auto run = test::run_in_child(dir, [&] {
    ::setenv("QS_LOG", "info", 1);
    const int status = install_status(
        audit_sink::install(dir.path(), leaked_clock(utc(2025, 3, 1, 9, 15, 2, 123456))), dir.path());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // `t` is captured by value because the loop goes on changing it while the thread runs.
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          audit_emit::emit("quillstow.search_mutation", "indexed", {{"thread", t}, {"i", i}, {"pad", pad}});
        }
      });
    }
    // The child must not return before all events are written, as its exit would cut the output
    // short.
    for (auto& th : threads) th.join();
    return status;
  });
  ASSERT_EQ(run.status, kReturnedLogs);
  // One digit is enough for the thread number, which runs from 0 to 7. `regex_match` has to cover
  // the whole line, so a torn line or two joined ones do not match.
  const std::regex shape(
      std::string(kStamp) +
      R"(  INFO quillstow\.search_mutation: op="indexed" fields=thread=(\d) i=(\d+) pad=p{200})");
  // The day file and standard error are checked alike, since both receive all 8000 lines at
  // `info`.
  for (const std::string& text : {read_file(dir / "logs" / "audit-2025-03-01.log"), run.err}) {
    const auto lines = test::split_lines(text);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kEach));
    // Next index expected per thread; a thread not seen before starts at 0. Lines of different
    // threads may alternate, but each thread's own lines must count up without gaps, in the file
    // as well as on standard error.
    std::map<int, int> next;
    for (const std::string& l : lines) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(l, m, shape)) << l;
      const int t = std::stoi(m[1]), i = std::stoi(m[2]);
      ASSERT_EQ(i, next[t]++);
    }
    EXPECT_EQ(next.size(), static_cast<std::size_t>(kThreads));
  }
}

}  // namespace
}  // namespace quillstow
