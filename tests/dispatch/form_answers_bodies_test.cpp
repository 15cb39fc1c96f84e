// The form answer file bodies: where the file lives for each destination, the checks of the page
// id, the format and an external folder (in their order, each with its event), the caps, reads
// of files never written, and a failed write that leaves the previous file as it was (cmp).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>

#include "dispatch/form_answers_dispatch.hpp"
#include "tag_fixture.hpp"

namespace quillstow::form_answers_dispatch {
namespace {

namespace fs = std::filesystem;
using command_dto::FormFileDestination;
using command_dto::form_file_destination::Bundle;
using command_dto::form_file_destination::External;
using test::Lines;
using test::text_of;

// Has letters, a digit, an underscore and a hyphen, the characters the tests show to be accepted.
// It becomes part of the file name as it stands.
const std::string kPage = "page_1-A";

// Each test starts with an open notebook and an existing folder beside its bundle for external
// exports. The helpers turn a call into one line of text, so the message and its events are
// compared together.
class FormAnswersBodies : public test::TagNotebook {
 protected:
  void SetUp() override {
    open_tags("Forms.quillstow");
    outside = dir / "exports";
    fs::create_directories(outside);
  }
  // "message | events" of a refused call, events as "target op fields".
  template <class T>
  std::string answer(const std::expected<T, std::string>& r) const {
    // A success is only "ok" here, without the reply's contents; tests that need the path or the
    // text call the function directly.
    std::string out = r ? "ok" : r.error();
    // The name given also selects the "_failed" events, as the strings built by refused() show.
    for (const auto& e : test::event_lines(captured, {"quillstow.attachment_mutation"})) out += " | " + e;
    return out;
  }
  std::string write(std::string_view page, const FormFileDestination& to, std::string_view format,
                    std::string_view text) {
    // Events of earlier calls would otherwise be appended to this call's answer.
    captured.clear();
    return answer(write_form_answers_file(*handle, page, to, format, text));
  }
  std::string read(std::string_view page, const FormFileDestination& from, std::string_view format) {
    captured.clear();
    return answer(read_form_answers_file(*handle, page, from, format));
  }
  // Expects exactly one event, so a missing or an additional one fails the comparison just as a
  // wrong message does.
  static std::string refused(const std::string& message, const std::string& fields) {
    return message + " | quillstow.attachment_mutation_failed form_answers_rejected " + fields;
  }

  fs::path outside;
};

TEST_F(FormAnswersBodies, WritesAndReadsInsideTheBundleAndOutside) {
  // Never written: no text, not an error.
  auto never = read_form_answers_file(*handle, kPage, Bundle{}, "csv");
  ASSERT_TRUE(never) << never.error();
  // The reply still says where the file would be and gives the cap, 4194304 bytes, which is 4 *
  // 1024 * 1024.
  EXPECT_EQ(*never, (command_dto::FormAnswersReadReply{"attachments/csv/form-answers-page_1-A.csv",
                                                       std::nullopt, 4194304}));

  captured.clear();
  auto to_bundle = write_form_answers_file(*handle, kPage, Bundle{}, "csv", "a,b\r\n1,2\r\n");
  ASSERT_TRUE(to_bundle) << to_bundle.error();
  // Two lines of three characters, each with CR and LF, make 2 * 5 = 10 bytes. The line ends are
  // counted and stored unchanged.
  EXPECT_EQ(*to_bundle,
            (command_dto::FormAnswersWriteReply{"attachments/csv/form-answers-page_1-A.csv", 10}));
  EXPECT_EQ(test::read_file(bundle / "attachments/csv/form-answers-page_1-A.csv"), "a,b\r\n1,2\r\n");
  EXPECT_EQ(test::event_lines(captured, {"quillstow.attachment_mutation"}),
            Lines{"quillstow.attachment_mutation form_answers_written destination=bundle "
                  "file=form-answers-page_1-A.csv bytes=10"});
  auto back = read_form_answers_file(*handle, kPage, Bundle{}, "csv");
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->text, "a,b\r\n1,2\r\n");

  // "markdown" writes .md; outside, the reply names the bare file and the event the folder.
  const fs::path spaced = dir / "my exports";
  fs::create_directories(spaced);
  captured.clear();
  // The folder ends in two slashes and has a space in its name. The event shows the resolved path
  // without the slashes, quoted because of the space.
  auto to_folder =
      write_form_answers_file(*handle, kPage, External{spaced.string() + "//"}, "markdown", "# Answers\n");
  ASSERT_TRUE(to_folder) << to_folder.error();
  EXPECT_EQ(*to_folder, (command_dto::FormAnswersWriteReply{"form-answers-page_1-A.md", 10}));
  EXPECT_EQ(test::read_file(spaced / "form-answers-page_1-A.md"), "# Answers\n");
  EXPECT_EQ(test::event_lines(captured, {"quillstow.attachment_mutation"}),
            Lines{"quillstow.attachment_mutation form_answers_written destination=external folder=\"" +
                  fs::canonical(spaced).string() + "\" file=form-answers-page_1-A.md bytes=10"});
  auto json = write_form_answers_file(*handle, kPage, External{outside.string()}, "json", "[]");
  ASSERT_TRUE(json) << json.error();
  EXPECT_EQ(json->path, "form-answers-page_1-A.json");
  EXPECT_TRUE(fs::exists(outside / "form-answers-page_1-A.json"));
}

TEST_F(FormAnswersBodies, PageIdAndFormatAreCheckedFirstEvenWithoutANotebook) {
  const std::string id64(64, 'x');
  // Must run while the notebook is open: it shows that 64 characters are accepted, so the same id
  // can reach the notebook check further down.
  ASSERT_TRUE(write_form_answers_file(*handle, id64, Bundle{}, "json", "{}"));
  ASSERT_TRUE(shutdown());
  const std::string bad_id = refused("answers file refused: invalid_page_id", "reason=invalid_page_id");
  // The rows fix the order: page id, then format, then open notebook. "page.1" with "md" reports
  // the id, and the valid id64 with "csv" gets as far as the missing notebook. Formats match
  // exactly, so "CSV" is refused, and so is "md", although "markdown" files end in .md.
  const struct {
    std::string page;
    std::string format;
    std::string answer;
  } cases[] = {
      {std::string(65, 'x'), "csv", bad_id},
      {"", "csv", bad_id},
      {"page.1", "csv", bad_id},
      {"page 1", "csv", bad_id},
      {"p\xC3\xA9", "csv", bad_id},
      {"page.1", "md", bad_id},  // the id before the format
      {kPage, "md", refused("answers file refused: unsupported_format", "reason=unsupported_format")},
      {kPage, "CSV", refused("answers file refused: unsupported_format", "reason=unsupported_format")},
      {id64, "csv", refused("no active notebook", "reason=no_active_notebook")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read(c.page, Bundle{}, c.format), c.answer) << c.page << " " << c.format;
    // The external folder exists and is valid, so the last row also shows that writing outside the
    // bundle still needs an open notebook.
    EXPECT_EQ(write(c.page, External{outside.string()}, c.format, "x"), c.answer)
        << c.page << " " << c.format;
  }
}

TEST_F(FormAnswersBodies, ExternalFoldersAreCheckedInOrder) {
  const std::string root = fs::canonical(bundle).string();
  fs::create_directories(bundle / "attachments" / "csv");
  test::write_file(dir / "plain.txt", "x");
  // The link lies outside the bundle but leads into it, so it is caught only if the folder is
  // resolved before it is compared.
  fs::create_directory_symlink(bundle / "attachments", dir / "into-bundle");
  // Its path starts with the same characters as the bundle's path. A plain text prefix check would
  // refuse it wrongly; whole path segments have to be compared.
  fs::create_directories(root + "-exports");  // beside the bundle, not inside it
  // For refusals that come after the checks on the text alone. Their event repeats the folder as
  // the caller gave it, trailing slash included, and quotes it only if it contains a space.
  auto folder = [](const std::string& reason, const std::string& as_given) {
    return refused("answers folder refused: " + reason,
                   "reason=" + reason + " folder=" +
                       (as_given.find(' ') != std::string::npos ? "\"" + as_given + "\"" : as_given));
  };
  // The relative, empty and dot-dot rows are judged by the text alone, and their events name no
  // folder. The dot-dot path would resolve to the existing exports folder and is refused all the
  // same. After that the folder must resolve, be a directory and lie outside the notebook.
  const struct {
    std::string folder;
    std::string answer;
  } cases[] = {
      {"exports", refused("answers folder refused: relative_path", "reason=relative_path")},
      {"", refused("answers folder refused: empty_path", "reason=empty_path")},
      {outside.string() + "/../exports",
       refused("answers folder refused: dot_dot_segment", "reason=dot_dot_segment")},
      {(dir / "nowhere").string(), folder("canonicalize_failed", (dir / "nowhere").string())},
      {(dir / "plain.txt").string(), folder("folder_not_a_directory", (dir / "plain.txt").string())},
      {bundle.string(), folder("folder_inside_notebook", bundle.string())},
      {bundle.string() + "/", folder("folder_inside_notebook", bundle.string() + "/")},
      {(bundle / "attachments" / "csv").string(),
       folder("folder_inside_notebook", (bundle / "attachments" / "csv").string())},
      {(dir / "into-bundle").string(), folder("folder_inside_notebook", (dir / "into-bundle").string())},
      {root + "-exports",
       "ok | quillstow.attachment_mutation form_answers_written destination=external folder=" + root +
           "-exports file=form-answers-page_1-A.csv bytes=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(write(kPage, External{c.folder}, "csv", "x"), c.answer) << c.folder;
  // Reading checks the folder as writing does and gives the same message and event.
  EXPECT_EQ(read(kPage, External{(dir / "plain.txt").string()}, "csv"),
            folder("folder_not_a_directory", (dir / "plain.txt").string()));
  // Neither the direct path nor the link let a refused write leave a file in the bundle.
  EXPECT_FALSE(fs::exists(bundle / "attachments" / "csv" / "form-answers-page_1-A.csv"));
}

TEST_F(FormAnswersBodies, SizeCapsAndWhatCannotBeRead) {
  // Exactly the cap, which is still accepted; the refusals below use one byte more.
  const std::string at_cap(4'194'304, 'a');
  EXPECT_EQ(text_of(write_form_answers_file(*handle, kPage, Bundle{}, "csv", at_cap)), "ok");
  {
    // Over the cap is refused before the notebook is locked: a write waiting for the lock would
    // never return while this test holds it.
    auto held = handle->lock_active();
    std::string answer;
    std::thread writer([&] { answer = write(kPage, Bundle{}, "csv", at_cap + "a"); });
    // Joined while the lock is still held, which is the point of the block. The string may only be
    // read after the join, because the other thread writes it.
    writer.join();
    EXPECT_EQ(answer, refused("answers file exceeds 4194304 byte cap", "reason=payload_too_large"));
  }
  auto at = read_form_answers_file(*handle, kPage, Bundle{}, "csv");
  ASSERT_TRUE(at) << at.error();
  // The refused write left the earlier file whole, and reading accepts a file of exactly the cap.
  EXPECT_EQ(at->text->size(), 4'194'304u);

  // These are put in place directly, because the writer refuses a text over the cap. The names
  // follow the form-answers-<page>.csv pattern, so "big", "latin" and "dir" serve as page ids
  // below.
  test::write_file(outside / "form-answers-big.csv", at_cap + "a");
  // The byte E9 opens a three-byte sequence in UTF-8, but the file ends right after it.
  test::write_file(outside / "form-answers-latin.csv", "caf\xE9");
  fs::create_directory(outside / "form-answers-dir.csv");
  const struct {
    std::string page;
    std::string answer;
  } cases[] = {
      {"big", refused("answers file refused: answers_file_too_large", "reason=answers_file_too_large")},
      {"latin", refused("answers file refused: not_utf8", "reason=not_utf8")},
      {"dir", refused("answers file refused: not_a_regular_file", "reason=not_a_regular_file")},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.page, External{outside.string()}, "csv"), c.answer) << c.page;
  // Writing onto the directory is refused with the same reason as reading it, rather than
  // replacing it.
  EXPECT_EQ(write("dir", External{outside.string()}, "csv", "x"),
            refused("answers file refused: not_a_regular_file", "reason=not_a_regular_file"));
}

TEST_F(FormAnswersBodies, AFailedWriteLeavesThePreviousFileAsItWas) {
  // A folder the writer (nobody) may look up but not enter.
  ::chmod(dir.path().c_str(), 0755);
  const fs::path locked = dir / "locked";
  fs::create_directory(locked);
  // Written while the folder is still open to the writer, so there is a previous file to protect.
  ASSERT_TRUE(write_form_answers_file(*handle, kPage, External{locked.string()}, "csv", "old,answers\n"));
  const fs::path before = dir / "before.csv";
  // The copy lies outside the locked folder, so a failed write there cannot touch what the file is
  // compared with.
  fs::copy_file(locked / "form-answers-page_1-A.csv", before);
  ::chmod(locked.c_str(), 0700);
  // Mode 0700 keeps out users other than the owner, and root is not held by permission bits, so
  // the write has to run as nobody. The status is 0 only if the write failed with exactly this
  // message.
  const int status = test::as_nobody([&] {
    auto r = write_form_answers_file(*handle, kPage, External{locked.string()}, "csv", "new,answers\n");
    return !r && r.error() == "internal: answers file io failed" ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(test::run("cmp " + test::shell_quote(before.string()) + " " +
                      test::shell_quote((locked / "form-answers-page_1-A.csv").string()))
                .exit_code,
            0);
  // -A lists names that start with a dot too, so a temporary file left behind by the failed write
  // would show up.
  EXPECT_EQ(test::run("ls -A " + test::shell_quote(locked.string())).out, "form-answers-page_1-A.csv\n");
}

// A refusal passes its own reason on as the kind. An I/O failure becomes "io" with a fixed message
// that gives away neither the step nor the error code. A read-only bundle and an error that is not
// about answer files both become "internal", told apart by their messages.
TEST(FormAnswersErrors, StoreErrorsMapToKindAndMessage) {
  const struct {
    FileServiceError error;
    dispatch::AreaError mapped;
  } cases[] = {
      {fse::FormAnswersRefused{"not_utf8"}, {"not_utf8", "answers file refused: not_utf8"}},
      {fse::FormAnswersIo{"persist", IoError::from_errno(EACCES)},
       {"io", "internal: answers file io failed"}},
      {fse::ReadOnlyBundle{}, {"internal", "notebook is open read-only"}},
      {fse::NodeNotFound{"p"}, {"internal", "internal: answers file operation failed"}},
  };
  for (const auto& c : cases) EXPECT_EQ(map_answers_error(c.error), c.mapped) << c.error.message();
}

}  // namespace
}  // namespace quillstow::form_answers_dispatch
