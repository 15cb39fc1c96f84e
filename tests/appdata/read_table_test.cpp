// File content -> record read (written back compactly) or the exact error message, for the
// envelope, the application settings, the bundle settings and the notebook catalog.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "appdata/catalog.hpp"
#include "appdata/settings.hpp"
#include "json/codec.hpp"
#include "test_support.hpp"

namespace quillstow {
namespace {

using test::TempDir;
using test::write_file;
namespace fs = std::filesystem;

// Runs a table of file contents through the three readers and compares each result, as one line of
// text, with the text expected. A row names the store, the bytes to put on disk and the outcome;
// `read_outcome` writes the bytes under a fresh folder, calls the matching reader and renders the
// record as "ok " plus compact JSON, or the failure as "err " plus its message. The strings above
// the table supply the default records and payload prefixes the rows are built from, so they must
// be defined before it. A second test checks that reading an empty folder leaves it empty.
enum class File { App, Bundle, Catalog };

// Puts `content` (or nothing) where the kind's reader looks, reads it, and describes the result.
std::string read_outcome(File kind, const std::optional<std::string>& content) {
  // One folder per call keeps the rows apart: a file left by an earlier row would turn a "no file"
  // case into a read of old content.
  TempDir dir;
  // The path comes from the store's own function, so the content lands exactly where the reader
  // called below will look, whatever subfolder or file name the store uses.
  const fs::path path = kind == File::App      ? settings_store::app_settings_path(dir.path())
                        : kind == File::Bundle ? settings_store::bundle_settings_path(dir.path())
                                               : catalog_store::catalog_path(dir.path());
  // `nullopt` and an empty string are different inputs. The first writes nothing, not even the
  // parent folder; the second leaves a file of zero bytes. The table expects defaults from both,
  // while a file holding just a line break or spaces is a parse error.
  if (content) {
    // Each store keeps its file in a subfolder of the folder it is given, and the fresh folder has
    // none yet. The readers do not create it, as `ReadCreatesNothing` checks.
    fs::create_directories(path.parent_path());
    write_file(path, *content);
  }
  // Generic in both arguments because each reader returns a `std::expected` of its own record
  // type. The codec passed must be the one for that record.
  auto describe = [](auto result, const auto& codec) -> std::string {
    // The whole message is compared, so a change of wording, of a quoted value or of a reported
    // column fails the row.
    if (!result) return "err " + result.error().message();
    // Encoding the record again shows what was understood, not what was written: unknown members
    // are gone, absent ones appear with their defaults, and the order is the codec's. For example,
    // a file giving `backup_destination_id` before `backup_destination_path` comes back with the
    // path first. In the catalog a false `truncated` is still written, whereas a false
    // `is_archived` or `archived_ancestor` is left out, so the expected text must leave it out
    // too.
    return "ok " + json::encode(codec, *result);
  };
  // The kind is used twice, for the path above and for the reader here, and both choices must
  // agree. If they differed, the reader would find no file and return defaults, and rows that
  // expect defaults would pass without testing anything.
  switch (kind) {
    case File::App:
      return describe(settings_store::read_app_settings(dir.path()), settings_store::app_settings_codec());
    case File::Bundle:
      // Errors from this reader begin with "settings", just like those of the application
      // settings; the wording alone does not tell the two apart.
      return describe(settings_store::read_bundle_settings(dir.path()),
                      settings_store::bundle_settings_codec());
    // Catalog errors begin with "notebook catalog" instead of "settings", so an expected text
    // cannot be copied over from a settings row unchanged.
    case File::Catalog:
      return describe(catalog_store::read_catalog(dir.path()), catalog_store::catalog_codec());
  }
  // Every enumerator returns inside the switch; this gives the function a value on the path after
  // it. An empty string matches no row, since each expected text starts with "ok " or "err ".
  return {};
}

// Wraps a payload in a version 1 envelope without checking it, so a row may pass a number, an
// array or broken text. The prefix is 30 characters long and the payload starts at column 31,
// which matters for rows that expect a column. In "payload too deep" 45 more characters precede
// the brackets, so the first bracket is at column 76 and the 126th at 201. Counting the envelope
// and payload objects, that one opens level 128, where the parser gives up.
std::string env(const std::string& payload) { return R"({"schema_version":1,"payload":)" + payload + "}"; }

// The "ok " prefix is part of the string, so this and the results of `app_with` are complete
// outcomes to compare with. Members stand in the order the codec writes them, with no spaces, and
// the literals are joined without a separator, so each piece but the last must end in its own
// comma. A changed default or a new written member has to be entered here, and many rows follow
// from it.
const std::string kAppDefault =
    R"(ok {"theme":"dark","recent_bundle_paths":[],"external_reference_downloads":false,"backup_destination_path":null,)"
    R"("backup_destination_id":null,"backup_history":[],"palette":"verdanel","font_sans":"inter","font_serif":"literata",)"
    R"("font_mono":"jetbrains-mono","ui_scale":110,"corner_style":"rounded","search_mode_default":"plain",)"
    R"("show_oncanvas_controls":false,"hide_canvas_frames":false,"show_true_stored_values":false,)"
    R"("rich_text_native_scrollbar":false,"check_notebook_on_open":true,"canvas_padding_px":0,)"
    R"("auto_layout_fits_contents":false,"protect_group_sizes":true,"canvas_selection_frame":"default",)"
    R"("notice_duration":"normal"})";

// The default with one member's written form changed.
std::string app_with(const std::string& from, const std::string& to) {
  // Works on a copy, as the default is shared by the whole table. This runs while the table is
  // being initialised, which is why `kAppDefault` has to be defined earlier in the same file.
  std::string s = kAppDefault;
  // Finds the first match, so `from` should include the member's name: a bare `false` would hit
  // `external_reference_downloads`, whichever flag was meant. It must be spelled exactly as in the
  // default, without spaces.
  const auto at = s.find(from);
  // `EXPECT_NE` rather than `ASSERT_NE`, because a fatal assertion returns without a value and
  // does not compile in a function that returns a string.
  EXPECT_NE(at, std::string::npos) << from;
  // The two texts may differ in length, and `from` may span several neighbouring members. The row
  // with a wrong lenient array element swaps a run of six in one call, from
  // `external_reference_downloads` to `font_sans`.
  return s.replace(at, from.size(), to);
}

// The outcome for an absent or empty bundle file, and also for a bad `link_highlight_mode`: that
// member is lenient, so an unknown name, a number or a two-key map falls back to "persistent".
// `page_layout_mode` is strict, and the same mistakes there fail the read. Both accept a name
// written as a one-key map with a null value, such as `{"hover":null}`.
const std::string kBundleDefault =
    R"(ok {"h1_default_enabled":true,"page_layout_mode":"reflow","hide_original_on_convert":false,)"
    R"("column_clear_clears_matching_cells":true,"hide_canvas_frames":false,"link_highlight_mode":"persistent"})";

// Left without its closing brace so that a row can append more members; every use has to add the
// "}" itself. The two members are the required ones and hold their default values, so any
// difference from `kAppDefault` comes from what the row appends. That shows which members are
// lenient: `"palette":5` or `"ui_scale":70000` yields the plain default, 65535 being the largest
// scale kept, whereas `"external_reference_downloads":"yes"` is an error.
const std::string kMinimalApp = R"({"theme":"dark","recent_bundle_paths":[])";
// Also open at the end, with the two required bundle members at their defaults. Without either of
// them the read fails with a `missing field` message, unlike the catalog, where an empty payload
// object gives an empty list.
const std::string kMinimalBundle = R"({"h1_default_enabled":true,"page_layout_mode":"reflow")";

// One row of the table, filled by position, so the order of the fields is part of every row.
struct Case {
  // Printed when the row fails, to find it in the table; it plays no part in the comparison.
  const char* what;
  File kind;
  // Owns its text because many rows build it at start-up from `env` and the payload prefixes.
  // `nullopt` means that no file is written.
  std::optional<std::string> content;
  std::string expected;
};

// The rows show the order of the checks. The envelope is parsed first, then the version is judged,
// and the payload is decoded last: version 7 with the payload 5 reports the version, even though
// the payload comes first in the file. Version 0 is malformed, 1 is read, 2 and up are too new,
// and anything outside 32 unsigned bits is a parse error. A repeated envelope member is an error,
// but inside the payload the last one wins. Records may also be arrays in member order; settings
// arrays may stop early once the required members are there.
const Case kCases[] = {
    // The envelope and the version rule.
    {"no file", File::App, std::nullopt, kAppDefault},
    {"empty file", File::App, "", kAppDefault},
    {"line break only", File::App, "\n",
     "err settings malformed: envelope parse: EOF while parsing a value at line 2 column 0"},
    {"three spaces", File::Catalog, "   ",
     "err notebook catalog malformed: envelope parse: EOF while parsing a value at line 1 column 3"},
    {"extra top-level member", File::App,
     R"({"note":[1,{"x":null}],"schema_version":1,"payload":)" + kMinimalApp + "}}", kAppDefault},
    {"array envelope", File::App, "[1," + kMinimalApp + "}]", kAppDefault},
    {"version 0, any payload", File::App, R"({"schema_version":0,"payload":"not an object"})",
     "err settings malformed: schema_version 0 is not a valid version"},
    {"version 7, any payload", File::App, R"({"payload":5,"schema_version":7})",
     "err settings schema_version 7 is newer than max known 1"},
    {"catalog version 0", File::Catalog, R"({"schema_version":0,"payload":{}})",
     "err notebook catalog malformed: schema_version 0 is not a valid version"},
    {"catalog version 2", File::Catalog, R"({"schema_version":2,"payload":{}})",
     "err notebook catalog schema_version 2 is newer than max known 1"},
    {"largest version", File::Bundle, R"({"schema_version":4294967295,"payload":{}})",
     "err settings schema_version 4294967295 is newer than max known 1"},
    {"negative version", File::App, R"({"schema_version":-1,"payload":{}})",
     "err settings malformed: envelope parse: invalid value: integer `-1`, expected u32 at line 1 column 21"},
    {"version beyond 32 bits", File::App, R"({"schema_version":4294967296,"payload":{}})",
     "err settings malformed: envelope parse: invalid value: integer `4294967296`, expected u32 at line 1 "
     "column 29"},
    {"version 1.0", File::App, R"({"schema_version":1.0,"payload":{}})",
     "err settings malformed: envelope parse: invalid type: floating point `1.0`, expected u32 at line 1 "
     "column 22"},
    {"version 1.5", File::App, R"({"schema_version":1.5,"payload":{}})",
     "err settings malformed: envelope parse: invalid type: floating point `1.5`, expected u32 at line 1 "
     "column 22"},
    {"version as text", File::App, R"({"schema_version":"1","payload":{}})",
     "err settings malformed: envelope parse: invalid type: string \"1\", expected u32 at line 1 column 22"},
    {"no payload", File::App, R"({"schema_version":1})",
     "err settings malformed: envelope parse: missing field `payload` at line 1 column 20"},
    {"no version", File::Catalog, R"({"payload":{}})",
     "err notebook catalog malformed: envelope parse: missing field `schema_version` at line 1 column 14"},
    {"version twice", File::App, R"({"schema_version":1,"schema_version":1,"payload":{}})",
     "err settings malformed: envelope parse: duplicate field `schema_version` at line 1 column 37"},
    {"payload twice", File::App, env(kMinimalApp + "}").insert(1, R"("payload":{},)"),
     "err settings malformed: envelope parse: duplicate field `payload` at line 1 column 43"},
    {"envelope not an object", File::App, "[]",
     "err settings malformed: envelope parse: invalid length 0, expected struct OnDisk with 2 elements at "
     "line 1 column 2"},
    {"envelope null", File::App, "null",
     "err settings malformed: envelope parse: invalid type: null, expected struct OnDisk at line 1 column 4"},
    {"trailing text", File::App, env(kMinimalApp + "}") + "\n{}",
     "err settings malformed: envelope parse: trailing characters at line 2 column 1"},
    {"byte-order mark", File::App, "\xEF\xBB\xBF" + env(kMinimalApp + "}"),
     "err settings malformed: envelope parse: expected value at line 1 column 1"},
    {"syntax error inside the payload", File::App,
     "{\n  \"schema_version\": 1,\n  \"payload\": {\"theme\": \"dark\",}\n}",
     "err settings malformed: envelope parse: trailing comma at line 3 column 31"},
    {"payload too deep", File::App,
     env(R"({"theme":"d","recent_bundle_paths":[],"zoom":)" + std::string(126, '[') + std::string(126, ']') +
         "}"),
     "err settings malformed: envelope parse: recursion limit exceeded at line 1 column 201"},
    {"payload member twice: the last wins", File::App,
     env(R"({"theme":"a","recent_bundle_paths":[],"theme":"light"})"),
     app_with(R"("theme":"dark")", R"("theme":"light")")},

    // Application settings: required, strict and lenient members.
    {"minimal payload is the default", File::App, env(kMinimalApp + "}"), kAppDefault},
    {"empty payload", File::App, env("{}"), "err settings malformed: payload parse: missing field `theme`"},
    {"no theme", File::App, env(R"({"recent_bundle_paths":[]})"),
     "err settings malformed: payload parse: missing field `theme`"},
    {"no recent paths", File::App, env(R"({"theme":"light"})"),
     "err settings malformed: payload parse: missing field `recent_bundle_paths`"},
    {"theme kept as written", File::App, env(R"({"theme":"purple","recent_bundle_paths":["/a","/b"]})"),
     app_with(R"("theme":"dark","recent_bundle_paths":[])",
              R"("theme":"purple","recent_bundle_paths":["/a","/b"])")},
    {"theme a number", File::App, env(R"({"theme":3,"recent_bundle_paths":[]})"),
     "err settings malformed: payload parse: invalid type: integer `3`, expected a string"},
    {"theme null", File::App, env(R"({"theme":null,"recent_bundle_paths":[]})"),
     "err settings malformed: payload parse: invalid type: null, expected a string"},
    {"recent paths null", File::App, env(R"({"theme":"dark","recent_bundle_paths":null})"),
     "err settings malformed: payload parse: invalid type: null, expected a sequence"},
    {"recent path element a number", File::App, env(R"({"theme":"dark","recent_bundle_paths":["/a",7]})"),
     "err settings malformed: payload parse: invalid type: integer `7`, expected a string"},
    {"downloads as text", File::App, env(kMinimalApp + R"(,"external_reference_downloads":"yes"})"),
     "err settings malformed: payload parse: invalid type: string \"yes\", expected a boolean"},
    {"downloads null", File::App, env(kMinimalApp + R"(,"external_reference_downloads":null})"),
     "err settings malformed: payload parse: invalid type: null, expected a boolean"},
    {"destination path a number", File::App, env(kMinimalApp + R"(,"backup_destination_path":5})"),
     "err settings malformed: payload parse: invalid type: integer `5`, expected a string"},
    {"destination id null", File::App,
     env(kMinimalApp + R"(,"backup_destination_id":null,"backup_destination_path":"/m"})"),
     app_with(R"("backup_destination_path":null)", R"("backup_destination_path":"/m")")},
    {"history null", File::App, env(kMinimalApp + R"(,"backup_history":null})"),
     "err settings malformed: payload parse: invalid type: null, expected a sequence"},
    {"history entry without time", File::App,
     env(kMinimalApp + R"(,"backup_history":[{"notebook_id":"n","destination_id":"d"}]})"),
     "err settings malformed: payload parse: missing field `last_success_at`"},
    {"history entry time as integer", File::App,
     env(kMinimalApp +
         R"(,"backup_history":[{"last_success_at":1700000000,"destination_id":"d","notebook_id":"n","x":1}]})"),
     app_with(
         R"("backup_history":[])",
         R"("backup_history":[{"notebook_id":"n","destination_id":"d","last_success_at":1700000000.0}])")},
    {"history entry as array", File::App, env(kMinimalApp + R"(,"backup_history":[["n","d",1.5]]})"),
     app_with(R"("backup_history":[])",
              R"("backup_history":[{"notebook_id":"n","destination_id":"d","last_success_at":1.5}])")},
    {"history entry as text", File::App, env(kMinimalApp + R"(,"backup_history":["n"]})"),
     "err settings malformed: payload parse: invalid type: string \"n\", expected struct BackupHistoryEntry"},
    {"history entry time as text", File::App, env(kMinimalApp + R"(,"backup_history":[["n","d","1"]]})"),
     "err settings malformed: payload parse: invalid type: string \"1\", expected f64"},
    {"history entry short array", File::App, env(kMinimalApp + R"(,"backup_history":[["n","d"]]})"),
     "err settings malformed: payload parse: invalid length 2, expected struct BackupHistoryEntry with 3 "
     "elements"},
    {"palette a number", File::App, env(kMinimalApp + R"(,"palette":5})"), kAppDefault},
    {"palette kept as written", File::App, env(kMinimalApp + R"(,"palette":"nord"})"),
     app_with(R"("palette":"verdanel")", R"("palette":"nord")")},
    {"corner style null", File::App, env(kMinimalApp + R"(,"corner_style":null})"), kAppDefault},
    {"check on open as text", File::App, env(kMinimalApp + R"(,"check_notebook_on_open":"no"})"),
     kAppDefault},
    {"protect sizes as 0", File::App, env(kMinimalApp + R"(,"protect_group_sizes":0})"), kAppDefault},
    {"show controls as 1", File::App, env(kMinimalApp + R"(,"show_oncanvas_controls":1})"), kAppDefault},
    {"ui scale too large", File::App, env(kMinimalApp + R"(,"ui_scale":70000})"), kAppDefault},
    {"ui scale negative", File::App, env(kMinimalApp + R"(,"ui_scale":-5})"), kAppDefault},
    {"ui scale with fraction", File::App, env(kMinimalApp + R"(,"ui_scale":120.0})"), kAppDefault},
    {"ui scale as text", File::App, env(kMinimalApp + R"(,"ui_scale":"125"})"), kAppDefault},
    {"ui scale 0", File::App, env(kMinimalApp + R"(,"ui_scale":0})"),
     app_with(R"("ui_scale":110)", R"("ui_scale":0)")},
    {"ui scale 65535", File::App, env(kMinimalApp + R"(,"ui_scale":65535})"),
     app_with(R"("ui_scale":110)", R"("ui_scale":65535)")},
    {"padding negative", File::App, env(kMinimalApp + R"(,"canvas_padding_px":-1})"), kAppDefault},
    {"padding largest", File::App, env(kMinimalApp + R"(,"canvas_padding_px":4294967295})"),
     app_with(R"("canvas_padding_px":0)", R"("canvas_padding_px":4294967295)")},
    {"unknown member", File::App, env(kMinimalApp + R"(,"zoom":{"a":[1,2]}})"), kAppDefault},
    {"payload a number", File::App, env("5"),
     "err settings malformed: payload parse: invalid type: integer `5`, expected struct AppSettings"},
    {"array payload", File::App, env(R"(["dark",[]])"), kAppDefault},
    {"array payload, one element", File::App, env(R"(["dark"])"),
     "err settings malformed: payload parse: invalid length 1, expected struct AppSettings with 24 elements"},
    {"array payload, lenient element wrong", File::App, env(R"(["dark",[],true,null,"/d",[],7,"sans"])"),
     app_with(
         R"("external_reference_downloads":false,"backup_destination_path":null,"backup_destination_id":null,)"
         R"("backup_history":[],"palette":"verdanel","font_sans":"inter")",
         R"("external_reference_downloads":true,"backup_destination_path":null,"backup_destination_id":"/d",)"
         R"("backup_history":[],"palette":"verdanel","font_sans":"sans")")},
    {"array payload, 25 elements", File::App,
     env(R"(["dark",[],false,null,null,[],"v","i","l","j",110,"r","p",false,false,false,false,true,0,false,true,"d","n",0,0])"),
     "err settings malformed: payload parse: invalid length 25, expected fewer elements in array"},

    // Bundle settings.
    {"bundle: no file", File::Bundle, std::nullopt, kBundleDefault},
    {"bundle: empty file", File::Bundle, "", kBundleDefault},
    {"bundle: two members", File::Bundle,
     env(R"({"h1_default_enabled":false,"page_layout_mode":"fixed_width"})"),
     R"(ok {"h1_default_enabled":false,"page_layout_mode":"fixed_width","hide_original_on_convert":false,)"
     R"("column_clear_clears_matching_cells":true,"hide_canvas_frames":false,"link_highlight_mode":"persistent"})"},
    {"bundle: empty object", File::Bundle, env("{}"),
     "err settings malformed: payload parse: missing field `h1_default_enabled`"},
    {"bundle: no layout", File::Bundle, env(R"({"h1_default_enabled":true})"),
     "err settings malformed: payload parse: missing field `page_layout_mode`"},
    {"bundle: layout capitalised", File::Bundle,
     env(R"({"h1_default_enabled":true,"page_layout_mode":"Reflow"})"),
     "err settings malformed: payload parse: unknown variant `Reflow`, expected `reflow` or `fixed_width`"},
    {"bundle: layout as a map", File::Bundle,
     env(R"({"h1_default_enabled":true,"page_layout_mode":{"fixed_width":null}})"),
     R"(ok {"h1_default_enabled":true,"page_layout_mode":"fixed_width","hide_original_on_convert":false,)"
     R"("column_clear_clears_matching_cells":true,"hide_canvas_frames":false,"link_highlight_mode":"persistent"})"},
    {"bundle: layout map with a value", File::Bundle,
     env(R"({"h1_default_enabled":true,"page_layout_mode":{"reflow":{}}})"),
     "err settings malformed: payload parse: invalid type: map, expected unit"},
    {"bundle: layout empty map", File::Bundle, env(R"({"h1_default_enabled":true,"page_layout_mode":{}})"),
     "err settings malformed: payload parse: invalid value: map, expected map with a single key"},
    {"bundle: layout a number", File::Bundle, env(R"({"h1_default_enabled":true,"page_layout_mode":5})"),
     "err settings malformed: payload parse: invalid type: integer `5`, expected string or map"},
    {"bundle: link mode unknown", File::Bundle,
     env(kMinimalBundle + R"(,"link_highlight_mode":"underline"})"), kBundleDefault},
    {"bundle: link mode a number", File::Bundle, env(kMinimalBundle + R"(,"link_highlight_mode":3})"),
     kBundleDefault},
    {"bundle: link mode two-key map", File::Bundle,
     env(kMinimalBundle + R"(,"link_highlight_mode":{"hover":null,"persistent":null}})"), kBundleDefault},
    {"bundle: link mode map with a value", File::Bundle,
     env(kMinimalBundle + R"(,"link_highlight_mode":{"hover":1}})"), kBundleDefault},
    {"bundle: link mode hover as a map", File::Bundle,
     env(kMinimalBundle + R"(,"link_highlight_mode":{"hover":null}})"),
     R"(ok {"h1_default_enabled":true,"page_layout_mode":"reflow","hide_original_on_convert":false,)"
     R"("column_clear_clears_matching_cells":true,"hide_canvas_frames":false,"link_highlight_mode":"hover"})"},
    {"bundle: frames flag as text", File::Bundle, env(kMinimalBundle + R"(,"hide_canvas_frames":"false"})"),
     "err settings malformed: payload parse: invalid type: string \"false\", expected a boolean"},
    {"bundle: clear flag null", File::Bundle,
     env(kMinimalBundle + R"(,"column_clear_clears_matching_cells":null})"),
     "err settings malformed: payload parse: invalid type: null, expected a boolean"},
    {"bundle: array form", File::Bundle, env(R"([false,"fixed_width",true])"),
     R"(ok {"h1_default_enabled":false,"page_layout_mode":"fixed_width","hide_original_on_convert":true,)"
     R"("column_clear_clears_matching_cells":true,"hide_canvas_frames":false,"link_highlight_mode":"persistent"})"},
    {"bundle: array form too short", File::Bundle, env("[true]"),
     "err settings malformed: payload parse: invalid length 1, expected struct BundleSettings with 6 "
     "elements"},
    {"bundle: array form too long", File::Bundle, env(R"([true,"reflow",false,true,false,"hover",1])"),
     "err settings malformed: payload parse: invalid length 7, expected fewer elements in array"},

    // The catalog.
    {"catalog: no file", File::Catalog, std::nullopt, R"(ok {"entries":[]})"},
    {"catalog: empty file", File::Catalog, "", R"(ok {"entries":[]})"},
    {"catalog: empty payload", File::Catalog, env("{}"), R"(ok {"entries":[]})"},
    {"catalog: empty entries", File::Catalog, env(R"({"entries":[]})"), R"(ok {"entries":[]})"},
    {"catalog: empty array payload", File::Catalog, env("[]"), R"(ok {"entries":[]})"},
    {"catalog: flags absent, unknown keys everywhere", File::Catalog,
     env(R"({"v":1,"entries":[{"notebook_id":"n1","path":"/p","title":"T","last_seen":-5,"extra":{},)"
         R"("pages":[{"id":"p1","name":"P","x":[],"canvases":[{"id":"c1","kind":"hologram","y":null}]}]}]})"),
     R"(ok {"entries":[{"notebook_id":"n1","path":"/p","title":"T","last_seen":-5,"truncated":false,)"
     R"("pages":[{"id":"p1","name":"P","canvases":[{"id":"c1","kind":"hologram"}]}]}]})"},
    {"catalog: flags true", File::Catalog,
     env(R"({"entries":[["n1","/p","T",7,true,true,[["p1","P",true,[["c1","sketch"]]]]]]})"),
     R"(ok {"entries":[{"notebook_id":"n1","path":"/p","title":"T","last_seen":7,"truncated":true,"is_archived":true,)"
     R"("pages":[{"id":"p1","name":"P","archived_ancestor":true,"canvases":[{"id":"c1","kind":"sketch"}]}]}]})"},
    {"catalog: entry without pages", File::Catalog,
     env(R"({"entries":[{"notebook_id":"n1","path":"/p","title":"T","last_seen":1}]})"),
     "err notebook catalog malformed: payload parse: missing field `pages`"},
    {"catalog: page without canvases", File::Catalog,
     env(R"({"entries":[{"notebook_id":"n1","path":"/p","title":"T","last_seen":1,"pages":[{"id":"p","name":"P"}]}]})"),
     "err notebook catalog malformed: payload parse: missing field `canvases`"},
    {"catalog: last seen with a fraction", File::Catalog,
     env(R"({"entries":[{"notebook_id":"n1","path":"/p","title":"T","last_seen":1.5,"pages":[]}]})"),
     "err notebook catalog malformed: payload parse: invalid type: floating point `1.5`, expected i64"},
    {"catalog: last seen too large", File::Catalog,
     env(R"({"entries":[{"notebook_id":"n1","path":"/p","title":"T","last_seen":9223372036854775808,"pages":[]}]})"),
     "err notebook catalog malformed: payload parse: invalid value: integer `9223372036854775808`, expected "
     "i64"},
    {"catalog: entries not a list", File::Catalog, env(R"({"entries":{}})"),
     "err notebook catalog malformed: payload parse: invalid type: map, expected a sequence"},
    {"catalog: short entry array", File::Catalog, env(R"({"entries":[["n1","/p","T",1]]})"),
     "err notebook catalog malformed: payload parse: invalid length 4, expected struct CatalogNotebookEntry "
     "with 7 elements"},
    {"catalog: short canvas array", File::Catalog,
     env(R"({"entries":[["n","/p","T",1,false,false,[["p","P",false,[["c"]]]]]]})"),
     "err notebook catalog malformed: payload parse: invalid length 1, expected struct CatalogCanvas with 2 "
     "elements"},
    {"catalog: page name repeated", File::Catalog,
     env(R"({"entries":[{"notebook_id":"n","path":"/p","title":"T","last_seen":1,"pages":[{"id":"p","name":"a","name":"b","canvases":[]}]}]})"),
     R"(ok {"entries":[{"notebook_id":"n","path":"/p","title":"T","last_seen":1,"truncated":false,"pages":[{"id":"p","name":"b","canvases":[]}]}]})"},
};

// All rows share one test, so a failure is identified by the row's description and content rather
// than by a test name.
TEST(ReadTable, EveryCase) {
  // `EXPECT_EQ` lets the loop go on after a mismatch, so one run reports every row that a change
  // affects.
  for (const Case& c : kCases)
    EXPECT_EQ(read_outcome(c.kind, c.content), c.expected)
        << c.what << "\n  content: " << c.content.value_or("(none)");
}

// Reading a folder that was never written to must succeed with defaults and have no side effects:
// opening an application folder or a bundle just to look at it adds nothing to it.
TEST(ReadTable, ReadCreatesNothing) {
  TempDir dir;
  // The reads must succeed before the final check means anything; a reader that failed early would
  // leave the folder empty as well. `ASSERT_TRUE` therefore ends the test at the first failure.
  ASSERT_TRUE(settings_store::read_app_settings(dir.path()));
  ASSERT_TRUE(settings_store::read_bundle_settings(dir.path()));
  ASSERT_TRUE(catalog_store::read_catalog(dir.path()));
  // Checked once after all three reads. A subfolder left by a reader would count as an entry, even
  // with no file in it.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace quillstow
