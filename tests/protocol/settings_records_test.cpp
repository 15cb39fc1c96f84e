// The settings records through the command path: lenient fields take their defaults silently,
// strict ones fail with their messages, both record defaults encode as their fixed texts.
#include "protocol/settings_records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "codec_decoder.hpp"
#include "json/codec.hpp"
#include "protocol/argument.hpp"
#include "protocol/notebook_requests.hpp"
#include "test_support.hpp"

namespace quillstow::command_dto {
namespace {

// Serves three purposes: the expected encoding of a default record, an input that must decode to
// that record, and the source of the 23 values for the array form below. A changed default or
// member order has to be changed here too.
const char* const kAppDefault =
    R"({"theme":"dark","recent_bundle_paths":[],"external_reference_downloads":false,"backup_destination_path":null,)"
    R"("backup_destination_id":null,"backup_history":[],"palette":"verdanel","font_sans":"inter","font_serif":"literata",)"
    R"("font_mono":"jetbrains-mono","ui_scale":110,"corner_style":"rounded","search_mode_default":"plain",)"
    R"("show_oncanvas_controls":false,"hide_canvas_frames":false,"show_true_stored_values":false,)"
    R"("rich_text_native_scrollbar":false,"check_notebook_on_open":true,"canvas_padding_px":0,)"
    R"("auto_layout_fits_contents":false,"protect_group_sizes":true,"canvas_selection_frame":"default",)"
    R"("notice_duration":"normal"})";
// The six members in declared order, used both as the expected encoding and as an input.
const char* const kBundleDefault =
    R"({"h1_default_enabled":true,"page_layout_mode":"reflow","hide_original_on_convert":false,)"
    R"("column_clear_clears_matching_cells":true,"hide_canvas_frames":false,"link_highlight_mode":"persistent"})";

// `settings` sent to set_app_settings inside {"req":{"settings":…}}: the decoded record, or the
// whole error text.
Decoded<AppSettings> app(const std::string& settings) {
  auto args = json::parse(R"({"req":{"settings":)" + settings + "}}");
  // A non-fatal check, because the fatal kind needs a function that returns nothing and this one
  // returns a value.
  EXPECT_TRUE(args) << settings;
  // Takes the same route as the command, so errors arrive with the argument and command names in
  // front.
  auto r = decode_argument(ArgumentPayload(std::move(*args)), "req", "set_app_settings",
                           test::decoded_by<set_app_settings_request_codec>);
  if (!r) return std::unexpected(r.error());
  return r->settings;
}

// As `app`, but this request also carries a `bundle_root`, which has to be present for the
// settings to be what a test exercises.
Decoded<BundleSettings> bundle(const std::string& settings) {
  auto args = json::parse(R"({"req":{"bundle_root":"/b","settings":)" + settings + "}}");
  EXPECT_TRUE(args) << settings;
  auto r = decode_argument(ArgumentPayload(std::move(*args)), "req", "set_bundle_settings",
                           test::decoded_by<set_bundle_settings_request_codec>);
  if (!r) return std::unexpected(r.error());
  return r->settings;
}

// The error text, or "" when the value decoded.
template <class T>
std::string error_of(const Decoded<T>& r) {
  // An unexpected success gives an empty string, which then differs from the expected message and
  // fails the comparison without touching a missing error.
  return r ? std::string() : r.error();
}

// Builds the prefix with the library's own function, so the tables below need only the inner
// message and do not depend on the wording around it.
std::string app_error(std::string_view message) { return argument_error("req", "set_app_settings", message); }
std::string bundle_error(std::string_view message) {
  return argument_error("req", "set_bundle_settings", message);
}

// The record default with the members of `patch` (a JSON object's inside) added.
std::string with(const std::string& patch) {
  // Supplies the two members that have no default, so a patch is judged by itself. The comma is
  // added only for a non-empty patch, since a trailing one would not be valid JSON.
  return R"({"theme":"dark","recent_bundle_paths":[])" + (patch.empty() ? "" : "," + patch) + "}";
}

TEST(SettingsRecords, DefaultsEncodeAsTheirFixedTexts) {
  EXPECT_EQ(serialize_app_settings(AppSettings{}), kAppDefault);
  EXPECT_EQ(serialize_bundle_settings(BundleSettings{}), kBundleDefault);
  EXPECT_EQ(app(kAppDefault), AppSettings{});
  EXPECT_EQ(bundle(kBundleDefault), BundleSettings{});
}

TEST(SettingsRecords, AppSettingsLenientAndStrictFields) {
  EXPECT_EQ(app(with("")), AppSettings{});
  // The array form may stop after the two required members; the remaining positions take their
  // defaults.
  EXPECT_EQ(app(R"(["dark",[]])"), AppSettings{});

  struct Lenient {
    std::string patch;
    std::function<bool(const AppSettings&)> holds;
  };
  // Each predicate looks at the field its patch touches. An unsuitable value falls back to the
  // default: 70000 is too large for the scale and gives 110, while 65535 is still taken. The
  // padding behaves the same at 32 bits, where 4294967295 is kept and 4294967296 gives 0. Rows
  // with valid values show that the fallback does not swallow good input.
  const Lenient lenient[] = {
      {R"("ui_scale":125)", [](const AppSettings& s) { return s.ui_scale == 125; }},
      {R"("ui_scale":125.0)", [](const AppSettings& s) { return s.ui_scale == 110; }},
      {R"("ui_scale":-5)", [](const AppSettings& s) { return s.ui_scale == 110; }},
      {R"("ui_scale":70000)", [](const AppSettings& s) { return s.ui_scale == 110; }},
      {R"("ui_scale":"125")", [](const AppSettings& s) { return s.ui_scale == 110; }},
      {R"("ui_scale":65535)", [](const AppSettings& s) { return s.ui_scale == 65535; }},
      {R"("ui_scale":null)", [](const AppSettings& s) { return s.ui_scale == 110; }},
      {R"("palette":7)", [](const AppSettings& s) { return s.palette == "verdanel"; }},
      {R"("palette":"nord")", [](const AppSettings& s) { return s.palette == "nord"; }},
      {R"("notice_duration":{"long":null})",
       [](const AppSettings& s) { return s.notice_duration == "normal"; }},
      {R"("check_notebook_on_open":"no")", [](const AppSettings& s) { return s.check_notebook_on_open; }},
      {R"("show_oncanvas_controls":1)", [](const AppSettings& s) { return !s.show_oncanvas_controls; }},
      {R"("protect_group_sizes":false)", [](const AppSettings& s) { return !s.protect_group_sizes; }},
      {R"("canvas_padding_px":4294967295)",
       [](const AppSettings& s) { return s.canvas_padding_px == 4294967295u; }},
      {R"("canvas_padding_px":4294967296)", [](const AppSettings& s) { return s.canvas_padding_px == 0; }},
      {R"("canvas_padding_px":-1)", [](const AppSettings& s) { return s.canvas_padding_px == 0; }},
      {R"("canvas_padding_px":-0)", [](const AppSettings& s) { return s.canvas_padding_px == 0; }},
      {R"("backup_destination_path":null)", [](const AppSettings& s) { return !s.backup_destination_path; }},
      {R"("backup_destination_id":"d1")",
       [](const AppSettings& s) { return s.backup_destination_id == "d1"; }},
      {R"("backup_history":[["nb","ds",1700000000000]])",
       [](const AppSettings& s) {
         // The array form lists notebook, destination and time in that order, and the integer time
         // is read as a real.
         return s.backup_history == std::vector<BackupHistoryEntry>{{"nb", "ds", 1700000000000.0}};
       }},
      {R"("backup_history":[{"destination_id":"ds","last_success_at":-3,"notebook_id":"nb"}])",
       [](const AppSettings& s) {
         // The same entry type as an object with its members shuffled, and with a negative time,
         // which is accepted.
         return s.backup_history == std::vector<BackupHistoryEntry>{{"nb", "ds", -3.0}};
       }},
      // A member repeated in the request text: the later value, and no "duplicate field".
      {R"("palette":"a","palette":"b")", [](const AppSettings& s) { return s.palette == "b"; }},
      {R"("external_reference_downloads":"yes","external_reference_downloads":true)",
       [](const AppSettings& s) { return s.external_reference_downloads; }},
  };
  for (const Lenient& c : lenient) {
    // A decoding failure stops the test here, before the predicate is given a record that does not
    // exist.
    auto r = app(with(c.patch));
    ASSERT_TRUE(r) << c.patch << ": " << r.error();
    EXPECT_TRUE(c.holds(*r)) << c.patch;
  }

  struct Strict {
    std::string settings;
    std::string message;
  };
  // A wrong type in these members fails the whole request and does not fall back to a default,
  // even where leaving the member out would be fine: `external_reference_downloads` may be absent
  // but not null. With nothing present, `theme` is reported first. Errors inside a history entry
  // come through with the entry's own message.
  const Strict strict[] = {
      {"{}", "missing field `theme`"},
      {R"({"recent_bundle_paths":[]})", "missing field `theme`"},
      {R"({"theme":"light"})", "missing field `recent_bundle_paths`"},
      {with(R"("external_reference_downloads":"yes")"), "invalid type: string \"yes\", expected a boolean"},
      {with(R"("external_reference_downloads":null)"), "invalid type: null, expected a boolean"},
      {with(R"("backup_destination_path":5)"), "invalid type: integer `5`, expected a string"},
      {with(R"("backup_history":null)"), "invalid type: null, expected a sequence"},
      {with(R"("backup_history":[{"notebook_id":"nb","destination_id":"ds"}])"),
       "missing field `last_success_at`"},
      {with(R"("backup_history":[["nb","ds"]])"),
       "invalid length 2, expected struct BackupHistoryEntry with 3 elements"},
      {with(R"("backup_history":["nb"])"), "invalid type: string \"nb\", expected struct BackupHistoryEntry"},
      {with(R"("backup_history":[["nb","ds","1"]])"), "invalid type: string \"1\", expected f64"},
      {R"({"theme":7,"recent_bundle_paths":[]})", "invalid type: integer `7`, expected a string"},
      {R"({"theme":"dark","recent_bundle_paths":["a",null]})", "invalid type: null, expected a string"},
      {"[]", "invalid length 0, expected struct AppSettings with 24 elements"},
      {R"(["dark"])", "invalid length 1, expected struct AppSettings with 24 elements"},
      {R"("dark")", "invalid type: string \"dark\", expected struct AppSettings"},
      {"null", "invalid type: null, expected struct AppSettings"},
  };
  for (const Strict& c : strict) EXPECT_EQ(error_of(app(c.settings)), app_error(c.message)) << c.settings;

  // The array form: 23 elements decode (the 24th member may be left off), 24 too, a 25th is
  // refused after the others decoded.
  auto all = json::parse(kAppDefault);
  // Turns the default object into the array form by taking its values in order, which relies on
  // the parsed object keeping its members in text order.
  json::Array elements;
  for (const auto& [key, value] : all->as_object()) elements.push_back(value);
  EXPECT_EQ(app(json::to_text(json::Value(elements))), AppSettings{});
  // The 24th position accepts a value, here an integer, and the record still equals the default,
  // so this element leaves no trace in the comparison.
  elements.push_back(json::Value(std::int64_t{0}));
  EXPECT_EQ(app(json::to_text(json::Value(elements))), AppSettings{});
  // The 25th element is one too many, and the message gives the full length of the array.
  elements.push_back(json::Value(nullptr));
  EXPECT_EQ(error_of(app(json::to_text(json::Value(elements)))),
            app_error("invalid length 25, expected fewer elements in array"));
}

TEST(SettingsRecords, BundleSettings) {
  // Only the two required members are given, both different from their defaults, so the comparison
  // also shows which values the other four take.
  auto r = bundle(R"({"h1_default_enabled":false,"page_layout_mode":"fixed_width"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (BundleSettings{false, PageLayoutMode::FixedWidth, false, true, false,
                                LinkHighlightMode::Persistent}));
  EXPECT_EQ(bundle(R"({"h1_default_enabled":true,"page_layout_mode":{"reflow":null}})")->page_layout_mode,
            PageLayoutMode::Reflow);
  // This mode is lenient: an unknown name, a wrong type, an empty object and an object with two
  // keys fall back to `Persistent` instead of failing the request.
  for (const char* mode :
       {R"("blink")", R"({"hover":1})", "{}", "3", "null", R"({"hover":null,"persistent":null})"}) {
    auto b = bundle(
        std::string(R"({"h1_default_enabled":true,"page_layout_mode":"reflow","link_highlight_mode":)") +
        mode + "}");
    ASSERT_TRUE(b) << mode;
    EXPECT_EQ(b->link_highlight_mode, LinkHighlightMode::Persistent) << mode;
  }
  // The valid object form is honoured, which shows that the loop above tests the fallback and not
  // a field that is ignored altogether.
  EXPECT_EQ(
      bundle(
          R"({"h1_default_enabled":true,"page_layout_mode":"reflow","link_highlight_mode":{"hover":null}})")
          ->link_highlight_mode,
      LinkHighlightMode::Hover);
  EXPECT_EQ(bundle(R"([true,"reflow"])"), BundleSettings{});
  // Each of the six values differs from its default, so a position that was skipped or swapped
  // with one of another type would show.
  EXPECT_EQ(bundle(R"([false,"fixed_width",true,false,true,"hover"])"),
            (BundleSettings{false, PageLayoutMode::FixedWidth, true, false, true, LinkHighlightMode::Hover}));

  // `page_layout_mode` accepts the same two spellings as the highlight mode but is strict: an
  // unknown name is an error here. In the object form the value must be null, so even an empty
  // object is refused. Seven elements are one more than the record can take.
  const std::pair<std::string, std::string> strict[] = {
      {"{}", "missing field `h1_default_enabled`"},
      {R"({"page_layout_mode":"reflow"})", "missing field `h1_default_enabled`"},
      {R"({"h1_default_enabled":true})", "missing field `page_layout_mode`"},
      {R"({"h1_default_enabled":true,"page_layout_mode":"wide"})",
       "unknown variant `wide`, expected `reflow` or `fixed_width`"},
      {R"({"h1_default_enabled":true,"page_layout_mode":{"reflow":{}}})", "invalid type: map, expected unit"},
      {R"({"h1_default_enabled":true,"page_layout_mode":"reflow","column_clear_clears_matching_cells":null})",
       "invalid type: null, expected a boolean"},
      {"[]", "invalid length 0, expected struct BundleSettings with 6 elements"},
      {"[true]", "invalid length 1, expected struct BundleSettings with 6 elements"},
      {R"([true,"reflow",false,true,false,"hover",1])", "invalid length 7, expected fewer elements in array"},
      {"1", "invalid type: integer `1`, expected struct BundleSettings"},
  };
  for (const auto& [settings, message] : strict)
    EXPECT_EQ(error_of(bundle(settings)), bundle_error(message)) << settings;
}

TEST(SettingsRecords, EncodingJudgedByPython) {
  AppSettings s;
  // The quote and the newline in the theme and the non-ASCII path below test string escaping
  // through an independent JSON reader.
  s.theme = "light \"x\"\n";
  s.recent_bundle_paths = {"/home/a/b.quillstow", "/m\xC3\xA9"};
  s.backup_destination_path = "/srv";
  s.ui_scale = 65535;
  s.canvas_padding_px = 4294967295u;
  // Large and tiny exponents, negative zero and both ends of the double range, followed by two
  // values JSON cannot express. Those two must stay last, because the test cuts them off by
  // position at the end.
  const double reals[] = {1700000000000.0,
                          0.1,
                          1e21,
                          -0.0,
                          5e-324,
                          1.7976931348623157e308,
                          123456.789,
                          std::nan(""),
                          std::numeric_limits<double>::infinity()};
  for (double d : reals) s.backup_history.push_back({"nb", "ds", d});
  const std::string text = serialize_app_settings(s);

  const auto script = test::source_dir() / "tests" / "protocol" / "reply_judge.py";
  const auto r = test::run("python3 " + test::shell_quote(script.string()), text + "\n");
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.find(" !"), std::string::npos) << r.out;  // every real in the number form
  for (const char* leaf :
       {"$.theme str \"light \\\"x\\\"\\n\"", "$.recent_bundle_paths[1] str \"/m\\u00e9\"",
        "$.backup_history[0].last_success_at real 1700000000000.0",
        "$.backup_history[1].last_success_at real 0.1", "$.backup_history[2].last_success_at real 1e21",
        "$.backup_history[3].last_success_at real -0.0", "$.backup_history[4].last_success_at real 5e-324",
        "$.backup_history[7].last_success_at null", "$.backup_history[8].last_success_at null",
        "$.ui_scale int 65535", "$.canvas_padding_px int 4294967295", "$.backup_destination_id null"})
    EXPECT_NE(r.out.find(std::string(leaf) + "\n"), std::string::npos) << leaf << "\n" << r.out;

  // What is written decodes to the same record (the non-finite times aside, written as null).
  s.backup_history.resize(7);
  // Uses the record's codec directly, without a command argument around it, so the comparison
  // covers just the record's own writing and reading.
  auto back = decode_with(settings_store::app_settings_codec(), *json::parse(serialize_app_settings(s)));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, s);
}

}  // namespace
}  // namespace quillstow::command_dto
