// `pick_ics` through the scripted open dialog of the in-process application: what a cancel, an
// answer that is no local path, a pick without a notebook, a refused pick and a good pick answer,
// which dialog events they record and what they leave in the allow-list. Then the texts the page
// tells apart by substring, from qs_invoke, put through the page's own tests by python3.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "audit/capture.hpp"
#include "command_judges.hpp"
#include "dispatch/drop_allow_list.hpp"
#include "invoke_session.hpp"
#include "page_finds.hpp"
#include "shell/test_application.hpp"
#include "test_support.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using test::jq;
using test::json_text;
using test::run;
using test::shell_quote;

constexpr std::string_view one_event =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:u1\r\nDTSTART:20250101T100000Z\r\nSUMMARY:One\r\n"
    "END:VEVENT\r\nEND:VCALENDAR\r\n";

using test::req_argument;

class PickIcs : public ::testing::Test {
 protected:
  void open() {
    const auto opened =
        t.call("open_or_create_notebook", req_argument(R"({"path":)" + json_text(book.string()) + "}"));
    ASSERT_TRUE(opened.ok) << opened.json;
    const std::string root = jq(".root_nodes[0].id", opened.json).substr(1, 36);
    const std::string group = insert("group", root);
    page = insert("page", group);
  }
  std::string insert(std::string_view kind, const std::string& parent) {
    const auto r =
        t.call("insert_node", req_argument(R"({"kind":")" + std::string(kind) + R"(","parent_id":")" +
                                           parent + R"(","name":"N","position":{"type":"append"}})"));
    EXPECT_TRUE(r.ok) << r.json;
    return jq(".id", r.json).substr(1, 36);
  }
  std::string placement(int width = 320) const {
    return req_argument(R"({"page_id":")" + page + R"(","x":0,"y":0,"width":)" + std::to_string(width) +
                        R"(,"height":240,"z_index":0,"settings":"{}"})");
  }
  commands::Answer pick(const std::optional<fs::path>& answer, int width = 320) {
    t.answer_next_dialog(answer ? app::DialogAnswer(std::vector<fs::path>{*answer}) : std::nullopt);
    return t.call("pick_ics", placement(width));
  }
  // The calendar events recorded since the last clear: "<op> <fields>". Their streams share the
  // catch-all target and are named in the field `stream`.
  std::vector<std::string> calendar_events() {
    std::vector<std::string> out;
    for (const auto& e : captured.events()) {
      const auto stream = e.field("stream");
      if (stream && stream->starts_with("quillstow.calendar_mutation")) {
        out.push_back(*e.field("op") + " " + *e.field("fields"));
      }
    }
    return out;
  }
  std::size_t allowed() { return t.app().states().get<DropEventAllowList>()->entries().size(); }

  test::TempDir dir;
  fs::path book = dir / "Calendars.quillstow";
  test::TestApplication t;
  audit::CapturingSubscriber captured;
  std::string page = "00000000-0000-4000-8000-000000000001";
};

TEST_F(PickIcs, WithoutANotebookThePickIsShownAndItsEntryUsedUp) {
  const fs::path ics = dir / "one.ics";
  test::write_file(ics, one_event);
  EXPECT_EQ(pick(ics).json, "\"no active notebook\"");
  EXPECT_EQ(allowed(), 0u);
  EXPECT_EQ(t.waiting_dialogs(), 0u);
}

TEST_F(PickIcs, CancelBadAnswersRefusalsAndAGoodPick) {
  open();
  EXPECT_EQ(pick(std::nullopt).json, "null");
  EXPECT_EQ(calendar_events(),
            (std::vector<std::string>{"file_dialog_cancelled kind=calendar source=file_dialog"}));
  EXPECT_EQ(allowed(), 0u);

  captured.clear();
  EXPECT_EQ(pick(fs::path("https://example.org/cal.ics")).json, "\"invalid picked path\"");
  EXPECT_TRUE(calendar_events().empty());
  EXPECT_EQ(allowed(), 0u);

  // The width is checked before the allow-list, so the picked entry stays for a retry.
  const fs::path ics = dir / "picked.txt";  // judged by its content, not its name
  test::write_file(ics, one_event);
  EXPECT_EQ(pick(ics, 0).json, "\"calendar width/height must be > 0\"");
  EXPECT_EQ(allowed(), 1u);
  for (const auto& e : calendar_events()) EXPECT_FALSE(e.starts_with("file_dialog_picked")) << e;

  // A name whose bytes are not UTF-8 reaches the import as text with U+FFFD, which names no file.
  captured.clear();
  const fs::path odd = dir / "cal\xff.ics";
  test::write_file(odd, one_event);
  EXPECT_EQ(pick(odd).json, "\"calendar source unavailable\"");
  for (const auto& e : calendar_events()) EXPECT_FALSE(e.starts_with("file_dialog_picked")) << e;

  // A file that is no calendar: the import's text, and no picked event.
  captured.clear();
  const fs::path words = dir / "words.ics";
  test::write_file(words, "just words\n");
  const std::string not_calendar = pick(words).json;
  EXPECT_EQ(not_calendar, "\"calendar rejected: not_a_calendar\"");
  EXPECT_TRUE(test::page_finds("CALENDAR_REJECTED", not_calendar));
  EXPECT_TRUE(test::page_finds("NOT_A_CALENDAR", not_calendar));
  for (const auto& e : calendar_events()) EXPECT_FALSE(e.starts_with("file_dialog_picked")) << e;

  captured.clear();
  const std::size_t before = allowed();
  const auto good = pick(ics);
  ASSERT_TRUE(good.ok) << good.json;
  EXPECT_EQ(jq("[.event_count, .skipped_count, .instance.kind]", good.json), R"([1,0,"calendar"])");
  // A picked calendar answers what `add_ics` answers, member for member.
  EXPECT_EQ(
      jq("[keys_unsorted, (.instance | keys_unsorted)]", good.json),
      R"([["instance","event_count","skipped_count"],)"
      R"(["id","page_id","kind","source_hash","x","y","width","height","z_index","z_minor","settings","schema_version","created_at","updated_at","group_id","lifecycle","lifecycle_reason","lifecycle_note","lifecycle_at"]])");
  const std::string id = jq(".instance.id", good.json).substr(1, 36);
  const auto events = calendar_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "file_dialog_picked kind=calendar source=file_dialog correlator=" + id);
  EXPECT_EQ(std::ranges::count_if(events, [](const std::string& e) { return e.starts_with("file_dialog_"); }),
            1);
  // The picked canvas lists the file's event; the import used one entry of that path up.
  EXPECT_EQ(jq("[.[].summary]",
               t.call("list_calendar_events", req_argument(R"({"instance_id":")" + id + R"("})")).json),
            R"(["One"])");
  EXPECT_EQ(allowed(), before);
}

// The page's substring tests (lower-cased, first match decides) applied to each printed error
// text of a dropped calendar, and the form answers' folder tests to theirs.
TEST(CalendarAndFormTexts, ThePageTellsThemApart) {
  test::TempDir dir;
  const fs::path book = dir / "Texts.quillstow";
  test::InvokeSession s("env -i XDG_DATA_HOME=" + shell_quote((dir / "data").string()) + " " +
                        shell_quote(test::InvokeSession::program()) + " 2>/dev/null");
  const auto add = [&](const fs::path& file, bool dropped) {
    if (dropped) s.send(R"({"ctl":"drop","paths":[)" + json_text(file.string()) + "]}");
    return s.call(
        "add_ics",
        req_argument(R"({"path":)" + json_text(file.string()) +
                     R"(,"page_id":"p","x":0,"y":0,"width":9,"height":9,"z_index":0,"settings":"{}"})"));
  };
  const fs::path ics = dir / "a.ics";
  test::write_file(ics, one_event);
  std::vector<std::string> lines{add(ics, true)};  // no notebook yet
  s.call("open_or_create_notebook", req_argument(R"({"path":)" + json_text(book.string()) + "}"));
  lines.push_back(add(ics, false));
  const fs::path big = dir / "big.ics";
  test::write_file(big, one_event);
  fs::resize_file(big, 5'242'881);
  lines.push_back(add(big, true));
  const fs::path broken = dir / "broken.ics";
  test::write_file(broken, "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nSUMMARY:x\r\n");
  lines.push_back(add(broken, true));
  const fs::path words = dir / "words.ics";
  test::write_file(words, "not a calendar\n");
  lines.push_back(add(words, true));
  const fs::path gone = dir / "gone.ics";
  test::write_file(gone, one_event);
  s.send(R"({"ctl":"drop","paths":[)" + json_text(gone.string()) + "]}");
  fs::remove(gone);
  lines.push_back(add(gone, false));
  const fs::path file = dir / "plain-file";
  test::write_file(file, "x");
  for (const fs::path& folder : {dir / "missing-folder", file}) {
    lines.push_back(
        s.call("read_form_answers_file",
               req_argument(R"({"page_id":"p","format":"csv","destination":{"kind":"external","folder":)" +
                            json_text(folder.string()) + "}}")));
  }
  EXPECT_TRUE(test::page_finds("FOLDER_CANONICALIZE_FAILED", jq(".err", lines[lines.size() - 2])));
  EXPECT_TRUE(test::page_finds("FOLDER_NOT_A_DIRECTORY", jq(".err", lines.back())));
  std::string printed;
  for (const auto& l : lines) printed += l + "\n";
  const auto verdicts =
      run("python3 -c 'import json,sys\n"
          "def ics(t):\n"
          "  t = t.lower()\n"
          "  if \"not from a drop event\" in t: return \"drop\"\n"
          "  if \"no active notebook\" in t: return \"notebook\"\n"
          "  if \"too\" in t and \"large\" in t: return \"large\"\n"
          "  if \"parse\" in t: return \"parse\"\n"
          "  if \"not_a_calendar\" in t or \"calendar rejected\" in t: return \"not-calendar\"\n"
          "  if \"unavailable\" in t or \"not found\" in t: return \"unavailable\"\n"
          "  return \"other\"\n"
          "def form(t):\n"
          "  return \"folder-unavailable\" if \"canonicalize_failed\" in t or \"folder_not_a_directory\" in "
          "t else \"other\"\n"
          "for line in sys.stdin:\n"
          "  a = json.loads(line)\n"
          "  t = a.get(\"err\")\n"
          "  print(\"ok\" if t is None else (form(t) if \"answers\" in t else ics(t)))'",
          printed);
  EXPECT_EQ(
      verdicts.out,
      "notebook\ndrop\nlarge\nparse\nnot-calendar\nunavailable\nfolder-unavailable\nfolder-unavailable\n")
      << printed;
  EXPECT_EQ(s.finish(), 0);
}

}  // namespace
}  // namespace quillstow
