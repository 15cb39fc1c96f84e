// The settings commands through the real dispatcher, judged by reading the stored files with jq and
// sha256sum: the bounds, the payload cap at its exact edge, the bundle scope spellings, the kept
// backup history, and a bundle whose `.settings` is a link or a file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appdata/settings.hpp"
#include "audit/capture.hpp"
#include "command_judges.hpp"
#include "protocol/settings_records.hpp"
#include "shell/test_application.hpp"
#include "test_support.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using test::jq_file;
using test::json_text;
using test::run;
using test::shell_quote;

// The file is fed through standard input, so the output holds no path and two digests differ only
// if the bytes do.
std::string digest(const fs::path& p) { return run("sha256sum < " + shell_quote(p.string())).out; }

// Uses the program's own serializer, so a size worked out from its output in the cap test matches
// what is really sent.
std::string set_app_args(const AppSettings& s) {
  return R"({"req":{"settings":)" + command_dto::serialize_app_settings(s) + "}}";
}

// The subscriber is declared after the application, so it is created once the application exists
// and destroyed before it. Tests read its events through settings_events() and clear it when they
// want to count only what follows.
class SettingsCommands : public ::testing::Test {
 protected:
  fs::path app_file() const { return t.data_dir() / "quillstow/app-settings.json"; }
  // Keeps the events of the settings stream and joins the op and the fields with a space, giving
  // lines such as "settings_changed_app scope=app schema_version=1". Both fields are dereferenced
  // unchecked, so an event in this stream must carry them.
  std::vector<std::string> settings_events() {
    std::vector<std::string> out;
    for (const auto& e : captured.events()) {
      if (e.field("stream") == "quillstow.settings_mutation")
        out.push_back(*e.field("op") + " " + *e.field("fields"));
    }
    return out;
  }
  test::TestApplication t;
  audit::CapturingSubscriber captured;
};

TEST_F(SettingsCommands, BoundsAreAppliedBeforeStoring) {
  AppSettings s;
  // Twelve paths, /n/0 to /n/11, two more than are kept. The stored list must lose the first two
  // and keep the order of the rest.
  for (int i = 0; i < 12; ++i) s.recent_bundle_paths.push_back("/n/" + std::to_string(i));
  // One value below the range, one above it, both edges and one inside: 40 is raised to 90, 400
  // lowered to 160, and the others are stored as sent. The pair 123 must stay last, because the
  // read after the loop expects that value.
  for (const auto& [scale, stored] :
       std::vector<std::pair<int, int>>{{40, 90}, {400, 160}, {90, 90}, {160, 160}, {123, 123}}) {
    s.ui_scale = static_cast<std::uint16_t>(scale);
    const auto r = t.call("set_app_settings", set_app_args(s));
    ASSERT_EQ(r.json, "null");
    EXPECT_EQ(jq_file(".payload.ui_scale", app_file()), std::to_string(stored)) << scale;
  }
  EXPECT_EQ(jq_file(".payload.recent_bundle_paths", app_file()),
            R"(["/n/2","/n/3","/n/4","/n/5","/n/6","/n/7","/n/8","/n/9","/n/10","/n/11"])");
  EXPECT_EQ(jq_file(".schema_version", app_file()), "1");
  // A following read answers the stored form.
  const auto read = t.call("get_app_settings");
  EXPECT_EQ(run("jq -c '[(.recent_bundle_paths | length), .ui_scale]'", read.json).out, "[10,123]\n");
  // A value that is not a 16-bit count takes the default.
  t.call("set_app_settings",
         R"({"req":{"settings":{"theme":"t","recent_bundle_paths":[],"ui_scale":70000}}})");
  // 70000 is above 65535, the largest 16-bit count, so it is not cut to 160 like 400 was but
  // replaced by the default.
  EXPECT_EQ(jq_file(".payload.ui_scale", app_file()), "110");
  // Five events from the loop and one from the request with 70000; the read in between adds none.
  ASSERT_EQ(settings_events().size(), 6u);
  EXPECT_EQ(settings_events()[0], "settings_changed_app scope=app schema_version=1");
}

TEST_F(SettingsCommands, StoredBackupHistoryIsKeptAndCutToTheNewest64) {
  // What a backup recorded: 65 entries, two pairs with equal times.
  AppSettings stored;
  // Entries 10 and 11 share the time 5000, while the others differ from each other: entry 12 gets
  // 1000 * 5 + 12 = 5012. Entry 0 has time 0, the oldest, so it is the one lost when 65 are cut to
  // 64.
  for (int i = 0; i < 65; ++i) {
    const double at = i == 10 || i == 11 ? 5000.0 : 1000.0 * (i % 7) + i;
    stored.backup_history.push_back({"nb" + std::to_string(i), "d", at});
  }
  // Written through the store and not through the command, because the command keeps the history
  // already on disk and would ignore one sent in the request.
  ASSERT_TRUE(settings_store::write_app_settings(t.data_dir(), stored));
  AppSettings from_page;
  from_page.theme = "light";
  // This entry must not reach the file. The theme sent with it must, which shows that the request
  // was stored apart from its history.
  from_page.backup_history = {{"page", "d", 1.0}};
  ASSERT_EQ(t.call("set_app_settings", set_app_args(from_page)).json, "null");
  EXPECT_EQ(jq_file(".payload.theme", app_file()), "\"light\"");
  EXPECT_EQ(jq_file(".payload.backup_history | length", app_file()), "64");
  // Python's stable sort as the judge of the order.
  const std::string expected =
      run("python3 -c 'import json,sys; h=json.load(sys.stdin)[\"payload\"][\"backup_history\"]; "
          "print(json.dumps([e[\"notebook_id\"] for e in sorted(h, key=lambda e: "
          "-e[\"last_success_at\"])[:64]]))'",
          [&] {
            // This text becomes the standard input of the python3 script. It is built from the
            // entries in memory, not from the stored file, so the expected order does not depend
            // on the code under test. It holds just the two members the script reads. Negating the
            // time sorts the newest first while a stable sort leaves equal times in their given
            // order.
            json::Writer w;
            w.begin_object();
            w.key("payload");
            w.begin_object();
            w.key("backup_history");
            w.begin_array();
            for (const auto& e : stored.backup_history) {
              w.begin_object();
              w.key("notebook_id");
              w.string(e.notebook_id);
              w.key("last_success_at");
              w.number(e.last_success_at);
              w.end_object();
            }
            w.end_array();
            w.end_object();
            w.end_object();
            return w.take();
          }())
          .out;
  // Python puts a space after each comma, so its list goes through jq -c to get the same compact
  // form. jq_file returns its text without the final newline, which is added back here.
  EXPECT_EQ(jq_file("[.payload.backup_history[].notebook_id]", app_file()) + "\n",
            run("jq -c .", expected).out);
  // States the tie rule by itself: the two entries with equal times must stay neighbours, nb10
  // ahead of nb11.
  EXPECT_EQ(
      jq_file("[.payload.backup_history[].notebook_id] | index(\"nb10\") + 1 == index(\"nb11\")", app_file()),
      "true");
}

TEST_F(SettingsCommands, PayloadCapAtItsExactEdge) {
  AppSettings s;
  s.theme.clear();
  // The cap counts the value of req, here {"settings":...}, without the outer {"req":...}. The 13
  // bytes of that wrapper and the settings with an empty theme make up the base, and the theme
  // fills the rest.
  const std::size_t base =
      std::string_view(R"({"settings":})").size() + command_dto::serialize_app_settings(s).size();
  // The letter t needs no escape in JSON, so each one adds exactly one byte and the payload comes
  // to 1048576 bytes, which is still accepted.
  s.theme.assign(1'048'576 - base, 't');
  ASSERT_EQ(t.call("set_app_settings", set_app_args(s)).json, "null");
  EXPECT_EQ(jq_file(".payload.theme | length", app_file()), std::to_string(1'048'576 - base));
  const std::string before = digest(app_file());
  s.theme += 't';
  // Drops the event of the accepted write, so the list compared at the end holds the refusal
  // alone.
  captured.clear();
  EXPECT_EQ(t.call("set_app_settings", set_app_args(s)).json,
            "\"settings payload exceeds 1048576 byte cap\"");
  // The refused write must leave the stored file as it was, byte for byte.
  EXPECT_EQ(digest(app_file()), before);
  EXPECT_EQ(settings_events(),
            std::vector<std::string>{
                "settings_payload_too_large scope=app observed_bytes=1048577 cap_bytes=1048576"});
}

// Adds an open notebook to the settings fixture. The bundle commands answer "bundle not opened"
// for a folder that exists but is not the open one.
class BundleSettingsCommands : public SettingsCommands {
 protected:
  void SetUp() override {
    fs::create_directories(book);
    const auto opened =
        t.call("open_or_create_notebook", R"({"req":{"path":)" + json_text(book.string()) + "}}");
    ASSERT_TRUE(opened.ok) << opened.json;
    // Opening the notebook may leave events behind; clearing them lets a test count from zero.
    captured.clear();
  }
  std::string set_args(const std::string& root) {
    BundleSettings s;
    s.page_layout_mode = PageLayoutMode::FixedWidth;
    return R"({"req":{"bundle_root":)" + json_text(root) + R"(,"settings":)" +
           command_dto::serialize_bundle_settings(s) + "}}";
  }
  test::TempDir dir;
  fs::path book = dir / "Book.quillstow";
};

TEST_F(BundleSettingsCommands, TheOpenBundleInAnySpellingAndNothingElse) {
  // A second name for the open bundle, set against a folder that exists but was never opened.
  fs::create_directory_symlink(book, dir / "link");
  fs::create_directories(dir / "Elsewhere");
  struct Case {
    std::string root;
    std::string answer;
  };
  // Trailing slashes and a link lead to the open bundle and are accepted. The last row also leads
  // back to it, yet it is refused for the ".." in its spelling, so that check looks at the text of
  // the path and not at where it ends up.
  const std::vector<Case> cases{
      {book.string(), "null"},
      {book.string() + "/", "null"},
      {(dir / "link").string(), "null"},
      {book.string() + "//", "null"},
      {(dir / "Elsewhere").string(), "\"bundle not opened\""},
      {"relative/x", "\"bundle_root rejected: relative_path\""},
      {(dir / "missing").string(), "\"bundle_root rejected: canonicalize_failed\""},
      {book.string() + "/../Book.quillstow", "\"bundle_root rejected: dot_dot_segment\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(t.call("set_bundle_settings", set_args(c.root)).json, c.answer) << c.root;
    // The read uses the same root right after the write. It must give the stored mode where the
    // write succeeded and the very same refusal where it did not.
    const auto read = t.call("get_bundle_settings", R"({"req":{"bundle_root":)" + json_text(c.root) + "}}");
    if (c.answer == "null") {
      EXPECT_EQ(run("jq -c .page_layout_mode", read.json).out, "\"fixed_width\"\n") << c.root;
    } else {
      EXPECT_EQ(read.json, c.answer) << c.root;
    }
  }
  EXPECT_EQ(jq_file(".payload.page_layout_mode", book / ".settings/settings.json"), "\"fixed_width\"");
  const auto events = settings_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0], "settings_changed_bundle scope=bundle schema_version=1");
}

TEST_F(BundleSettingsCommands, SizeRefusalWinsOverAWrongRoot) {
  // The root alone is 1048577 bytes long, a slash and 1048576 letters, so the payload is over the
  // cap whatever the settings add. It is also no existing folder, and a root check made first
  // would have answered "bundle_root rejected".
  const std::string huge = "/" + std::string(1'048'576, 'x');
  EXPECT_EQ(t.call("set_bundle_settings", set_args(huge)).json,
            "\"settings payload exceeds 1048576 byte cap\"");
  const auto events = settings_events();
  ASSERT_EQ(events.size(), 1u);
  // Only the start is compared, because the exact byte count depends on how long the serialized
  // settings are.
  EXPECT_TRUE(events[0].starts_with("settings_payload_too_large scope=bundle observed_bytes=")) << events[0];
}

TEST_F(BundleSettingsCommands, SettingsEntryThatIsALinkOrAFileIsRefusedAndNothingOutsideChanges) {
  const fs::path outside = dir / "outside";
  fs::create_directories(outside);
  ::chmod(outside.c_str(), 0755);
  test::write_file(outside / "keep", "k");
  // Clears the way for the link, which cannot be created while something of that name exists;
  // remove_all accepts a path that is not there.
  fs::remove_all(book / ".settings");
  fs::create_directory_symlink(outside, book / ".settings");
  // Shows the folder's mode, size and times and a listing of its entries with full times. The mode
  // was set to 0755 beforehand, so a change of permissions would show as well as a new, renamed or
  // touched file.
  const std::string look = "stat -c '%a %s %Y' " + shell_quote(outside.string()) +
                           "; ls -la --time-style=full-iso " + shell_quote(outside.string());
  const std::string before = run(look).out;
  // The write refuses to go through the link and reports the system's own error, where following
  // it would have put settings.json into the outside folder.
  EXPECT_EQ(t.call("set_bundle_settings", set_args(book.string())).json,
            "\"settings io error during create_dir: Too many levels of symbolic links (os error 40)\"");
  EXPECT_EQ(run(look).out, before);
  EXPECT_FALSE(fs::exists(outside / "settings.json"));
  // Reads still follow the link.
  EXPECT_TRUE(
      t.call("get_bundle_settings", R"({"req":{"bundle_root":)" + json_text(book.string()) + "}}").ok);

  // Removes the link itself and leaves the folder it points to alone, so a plain file can take the
  // name.
  fs::remove(book / ".settings");
  test::write_file(book / ".settings", "not a folder");
  EXPECT_EQ(t.call("set_bundle_settings", set_args(book.string())).json,
            "\"settings io error during create_dir: Not a directory (os error 20)\"");
  EXPECT_EQ(test::read_file(book / ".settings"), "not a folder");
  // Neither refused write may announce a change, and the read between them adds no event of this
  // stream.
  EXPECT_TRUE(settings_events().empty());
}

}  // namespace
}  // namespace quillstow
