/*
 * Exercises naming, writing and reading of form-answer files on a real disk, in temporary
 * directories. Names and paths are checked first, as pure string results; the later tests write to
 * a path, read it back and look at what lies on disk. Results come back as a value or an error,
 * which outcome() turns into one short string, so tables can compare success, refusal and io
 * failure alike. Checks that might hang or that need another user run inside helpers that hand
 * back only an integer status.
 */
#include "canvas/form_answers.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "canvas_test_support.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The refusal's reason or the io step, or "ok".
template <class T>
std::string outcome(const std::expected<T, FileServiceError>& r) {
  // The two error types of this feature are tried in turn. Any other error falls through to its
  // debug text, so an unexpected kind shows up in the failed comparison.
  if (r) return "ok";
  if (auto* e = r.error().template get_if<fse::FormAnswersRefused>()) return e->reason;
  if (auto* e = r.error().template get_if<fse::FormAnswersIo>()) return "io " + e->op;
  return r.error().debug();
}

using test::mode_of;

// The file name joins a fixed prefix, the page id and an extension; markdown becomes md, while csv
// and json serve as their own extensions. Inside a bundle the folder under attachments is named
// after the extension too, but an external path puts the file straight into the chosen folder.
TEST(FormAnswerNames, PageIdThenFormat) {
  EXPECT_EQ(form_answers::file_name("abc_DEF-123", "markdown"), "form-answers-abc_DEF-123.md");
  EXPECT_EQ(form_answers::bundle_relative_path("abc_DEF-123", "markdown"),
            "attachments/md/form-answers-abc_DEF-123.md");
  EXPECT_EQ(form_answers::bundle_relative_path("p1", "csv"), "attachments/csv/form-answers-p1.csv");
  EXPECT_EQ(form_answers::bundle_file_path("/nb.quillstow", "p1", "json"),
            fs::path("/nb.quillstow/attachments/json/form-answers-p1.json"));
  EXPECT_EQ(form_answers::external_file_path("/home/u/out", "p1", "csv"),
            fs::path("/home/u/out/form-answers-p1.csv"));

  struct Case {
    std::string page_id;
    std::string format;
    const char* outcome;
  };
  // A page id may be 64 characters long, and 65 is one too many. Dots, spaces, slashes and
  // non-ASCII bytes are refused. Formats must match exactly, so the extension md, a change of case
  // or a trailing space fails.
  const Case cases[] = {
      {std::string(64, 'a'), "csv", "ok"},      {std::string(65, 'a'), "csv", "invalid_page_id"},
      {"", "csv", "invalid_page_id"},           {"a.b", "csv", "invalid_page_id"},
      {"a b", "csv", "invalid_page_id"},        {"a/b", "csv", "invalid_page_id"},
      {"..", "csv", "invalid_page_id"},         {"caf\xC3\xA9", "csv", "invalid_page_id"},
      {"a.b", "nonsense", "invalid_page_id"},  // the page id is looked at first
      {"p1", "md", "unsupported_format"},       {"p1", "CSV", "unsupported_format"},
      {"p1", "Markdown", "unsupported_format"}, {"p1", "", "unsupported_format"},
      {"p1", "json ", "unsupported_format"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page_id + " / " + c.format);
    // The four functions have to agree on each row, so that an id such as .. or a/b cannot enter a
    // path through one of them after another has refused it.
    EXPECT_EQ(outcome(form_answers::file_name(c.page_id, c.format)), c.outcome);
    EXPECT_EQ(outcome(form_answers::bundle_relative_path(c.page_id, c.format)), c.outcome);
    EXPECT_EQ(outcome(form_answers::bundle_file_path("/b", c.page_id, c.format)), c.outcome);
    EXPECT_EQ(outcome(form_answers::external_file_path("/e", c.page_id, c.format)), c.outcome);
  }
  EXPECT_EQ(form_answers::file_name("p", "md").error().message(), "form answers refused: unsupported_format");
}

TEST(FormAnswerFiles, WriteThenReadRoundTrips) {
  TempDir bundle;
  // Nothing in this test creates attachments/md, so the first write has to make the folders
  // itself.
  const fs::path path = *form_answers::bundle_file_path(bundle.path(), "page-1", "markdown");
  // An absent file is a success holding nullopt, while the empty file at the end of the test reads
  // as an empty string. Callers can tell the two apart.
  EXPECT_EQ(form_answers::read_file(path).value(), std::nullopt);  // nothing yet

  const std::string first = "| q | a |\n|---|---|\n| name | Ada \xE2\x9C\x93 |\n";
  // The returned count is in bytes, not characters: the check mark alone adds three.
  EXPECT_EQ(form_answers::write_file(path, first), first.size());
  EXPECT_EQ(form_answers::read_file(path).value(), first);
  // The new content is shorter than the old, so an overwrite that failed to drop the old tail
  // would show in the next read.
  EXPECT_EQ(form_answers::write_file(path, "second"), 6u);
  EXPECT_EQ(form_answers::read_file(path).value(), "second");
  EXPECT_EQ(form_answers::write_file(path, ""), 0u);
  EXPECT_EQ(form_answers::read_file(path).value(), "");
  // Nothing else is left in the folder.
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(path.parent_path())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"form-answers-page-1.md"});
}

TEST(FormAnswerFiles, LimitsAndEncoding) {
  TempDir dir;
  const fs::path path = dir / "form-answers-p.csv";
  // 4 MiB is the largest size accepted, by the writer and the reader alike: 4,194,304 bytes pass
  // and one more is refused.
  const std::string max(4'194'304, 'x');
  EXPECT_EQ(form_answers::write_file(path, max), max.size());
  EXPECT_EQ(form_answers::read_file(path).value()->size(), max.size());
  EXPECT_EQ(outcome(form_answers::write_file(path, max + "y")), "payload_too_large");
  EXPECT_EQ(form_answers::read_file(path).value()->size(), max.size());  // the refused write touched nothing

  // The test helper plants content that form_answers::write_file would refuse, which shows that
  // the reader enforces the limit by itself.
  test::write_file(path, max + "y");
  EXPECT_EQ(outcome(form_answers::read_file(path)), "answers_file_too_large");
  // The byte FF occurs nowhere in UTF-8. One such byte refuses the whole file, however good the
  // text before it.
  test::write_file(path, "ok\xFF");
  EXPECT_EQ(outcome(form_answers::read_file(path)), "not_utf8");
  test::write_file(path, "\xED\xA0\x80");  // a surrogate is not UTF-8 either
  EXPECT_EQ(outcome(form_answers::read_file(path)), "not_utf8");
}

TEST(FormAnswerFiles, OnlyRegularFilesAreReadOrReplaced) {
  TempDir dir;
  test::write_file(dir / "target", "elsewhere");
  // A check that followed links would see a regular file behind the first link and nothing at all
  // behind the second, and so let both through.
  ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir / "folder");
  struct Case {
    fs::path path;
    const char* read;
    const char* write;
  };
  const Case cases[] = {
      {dir / "link", "not_a_regular_file", "not_a_regular_file"},
      {dir / "dangling", "not_a_regular_file", "not_a_regular_file"},
      {dir / "fifo", "not_a_regular_file", "not_a_regular_file"},
      {dir / "folder", "not_a_regular_file", "not_a_regular_file"},
      {"/dev/zero", "not_a_regular_file", "not_a_regular_file"},
      {dir / "target" / "below-a-file", "io stat", "io stat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    // Opening a fifo can wait for a peer and /dev/zero has no end, so without an early type check
    // either could hang. The ten-second limit turns that into a failed status.
    const int status = test::within_seconds(10, [&] {
      const bool ok = outcome(form_answers::read_file(c.path)) == c.read &&
                      outcome(form_answers::write_file(c.path, "answers")) == c.write;
      return ok ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
  }
  // The refused writes must not have gone through the links: the first target keeps its content,
  // and the dangling one has not come into being.
  EXPECT_EQ(test::read_file(dir / "target"), "elsewhere");
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  // A regular file and a path with nothing there are the two states a write may start from.
  EXPECT_TRUE(form_answers::check_target(dir / "target"));
  EXPECT_TRUE(form_answers::check_target(dir / "absent"));
}

// Permission bits do not hold back root, so the denied writes below would succeed if the body ran
// as root.
TEST(FormAnswerFiles, FolderModesAsAnOrdinaryUser) {
  // As nobody with an empty umask: the folders this write creates are private, the file is
  // 0600, and a folder the user already had keeps its mode.
  TempDir work;
  ::chmod(work.path().c_str(), 0777);
  const fs::path bundle = work / "nb.quillstow";
  const fs::path chosen = work / "exports";
  // Each failing check returns its own number, from 10 to 21, so the status tells which step went
  // wrong; 0 means that all passed.
  const int status = test::as_nobody([&] {
    ::umask(0);
    // With the umask at 0 these folders get exactly 0755, and nothing is masked off later. The
    // 0700 and 0600 found below must therefore come from the write itself.
    if (::mkdir(bundle.c_str(), 0755) != 0 || ::mkdir(chosen.c_str(), 0755) != 0) return 10;
    const fs::path inside = *form_answers::bundle_file_path(bundle, "p1", "csv");
    if (form_answers::write_file(inside, "a,b\n") != 4u) return 11;
    if (mode_of(bundle / "attachments") != 0700 || mode_of(bundle / "attachments" / "csv") != 0700) return 12;
    if (mode_of(inside) != 0600) return 13;
    if (mode_of(bundle) != 0755) return 14;
    const fs::path outside = *form_answers::external_file_path(chosen, "p1", "json");
    if (form_answers::write_file(outside, "[]") != 2u) return 15;
    if (mode_of(chosen) != 0755 || mode_of(outside) != 0600) return 16;
    // A folder it cannot write into fails at the temporary file.
    if (::chmod(chosen.c_str(), 0555) != 0) return 17;
    // Mode 0555 forbids new entries in the folder, though the existing file would still be
    // writable by its owner. The error shows that content goes to a temporary file beside the
    // target first.
    auto denied = form_answers::write_file(outside, "[1]");
    if (outcome(denied) != "io tempfile_in_answers_dir") return 18;
    if (denied.error().message() != "form answers io error during tempfile_in_answers_dir") return 19;
    // Since the failure comes before the replacement, the old content is still whole.
    if (*form_answers::read_file(outside) != "[]") return 20;
    // Nor can it create a folder where it has no right to.
    const fs::path deeper = *form_answers::bundle_file_path(chosen / "sub", "p1", "csv");
    // The chosen folder is still 0555, so making sub fails before a temporary file is tried.
    if (outcome(form_answers::write_file(deeper, "x")) != "io create_answers_dir") return 21;
    return 0;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace quillstow
