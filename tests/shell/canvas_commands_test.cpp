// The canvas instance, group, document and metadata commands through the real dispatcher, with the
// sqlite3 shell as the judge of what was stored: stacking order, the size caps at their exact
// edges, refusals that write nothing, group depth and cascades, archive notes and documents.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "appdata/settings.hpp"
#include "command_judges.hpp"
#include "json/writer.hpp"
#include "page_finds.hpp"
#include "protocol/settings_records.hpp"
#include "shell/test_application.hpp"
#include "test_support.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using test::run;
using test::shell_quote;

using test::jq_raw;

// The `id` of a record reply, which the records write first.
std::string id_of(const std::string& reply) {
  // EXPECT does not stop the test, so a refusal passed in here still reaches the substr and gives
  // text that is no id. Callers that must not go on with such text assert `ok` first.
  constexpr std::string_view head = R"({"id":")";
  EXPECT_TRUE(reply.starts_with(head)) << reply;
  // 36 is the length of a UUID written with its hyphens, counted from just after the opening quote
  // of the value.
  return reply.substr(head.size(), 36);
}

using test::json_text;

// Each test gets its own temporary directory, application and open notebook with two pages and one
// blob row. Commands go in through `call`, while `sql` reads and writes the same database file
// from a separate sqlite3 process, so an expectation on stored rows does not depend on what the
// command answered.
class CanvasCommands : public ::testing::Test {
 protected:
  // The order matters: opening creates the database and its root node, the root's id must be read
  // before `add_page` uses it as parent, and the blob row must be there before `create` names its
  // hash. A failed ASSERT here makes gtest skip the test body.
  void SetUp() override {
    fs::create_directories(book);
    const auto r = t.call("open_or_create_notebook", R"({"req":{"path":)" + json_text(book.string()) + "}}");
    ASSERT_TRUE(r.ok) << r.json;
    root = sql("SELECT id FROM nodes WHERE parent_id IS NULL;");
    page = add_page('1');
    other_page = add_page('2');
    sql("INSERT INTO blobs(hash, size_bytes, created_at, updated_at) VALUES ('" + blob +
        "', 1, 1000, 1000);");
  }
  // The shell is a process of its own and so sees only committed writes. Columns come back joined
  // by `|` and rows by newlines. The exit code is not looked at: a statement that fails shows up
  // only in what later expectations read.
  std::string sql(const std::string& statements) {
    std::string out =
        run("sqlite3 " + shell_quote((book / "notebook.db").string()) + " " + shell_quote(statements)).out;
    // Only the final newline goes, so a result of several rows keeps the newlines between them.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // The character becomes the last digit of the id, so '1' gives an id ending in 0001; it must
  // differ between pages. The id also serves as the position, which makes pages sort in the order
  // of their digits.
  std::string add_page(char c) {
    const std::string id = "00000000-0000-4000-8000-00000000000" + std::string(1, c);
    sql("INSERT INTO nodes(id, kind, parent_id, name, position, created_at, updated_at) VALUES ('" + id +
        "', 'page', '" + root + "', 'P" + c + "', '" + id + "', 1000, 1000);");
    return id;
  }
  // `req` is raw JSON for the request body, already escaped by the caller; it is only wrapped in
  // the outer argument object.
  commands::Answer call(const std::string& name, const std::string& req) {
    return t.call(name, R"({"req":)" + req + "}");
  }
  // A new instance's id.
  std::string create(const std::string& on_page, int z_index, const std::string& kind = "picture") {
    // The fixed x of -5 shows that negative coordinates are accepted, and the stacking test reads
    // it back. Each successful call also adds one reference to the blob, which the deletion test
    // counts.
    const auto r = call("create_instance", R"({"page_id":")" + on_page + R"(","kind":")" + kind +
                                               R"(","source_hash":")" + blob +
                                               R"(","x":-5,"y":2,"width":30,"height":40,"z_index":)" +
                                               std::to_string(z_index) + R"(,"settings":"{}"})");
    EXPECT_TRUE(r.ok) << r.json;
    return id_of(r.json);
  }
  // Gives both stacking numbers as one text, such as `3:1` for z_index 3 and z_minor 1.
  std::string z_of(const std::string& id) {
    return sql("SELECT z_index || ':' || z_minor FROM canvas_instances WHERE id='" + id + "';");
  }
  // `z_minor` is a piece of raw JSON with its own leading comma, or empty to leave the member out.
  // That lets a test tell apart a missing member, an explicit null and a number. The answer is
  // returned unchecked, since some callers expect a refusal.
  std::string update(const std::string& id, int z_index, const std::string& z_minor) {
    return call("update_instance", R"({"id":")" + id + R"(","x":1,"y":1,"width":5,"height":5,"z_index":)" +
                                       std::to_string(z_index) + z_minor + R"(,"settings":"{}"})")
        .json;
  }

  // Declared before `book`, whose initialiser uses it, and before `t`: members are destroyed in
  // reverse order, so the application goes away before the directory holding its notebook.
  test::TempDir dir;
  fs::path book = dir / "Canvas.quillstow";
  test::TestApplication t;
  std::string root, page, other_page;
  const std::string blob = std::string(64, 'b');
};

// A plain TEST without the fixture, so no notebook is ever opened. Only the first call gets as far
// as asking for one; the other three are refused on their arguments alone, which fixes the order
// of the checks.
TEST(CanvasCommandsClosed, BodiesAnswerWithoutANotebook) {
  test::TestApplication t;
  EXPECT_EQ(t.call("list_instances", R"({"req":{"page_id":"p"}})").json, "\"no active notebook\"");
  // The size checks come before the notebook is looked at.
  EXPECT_EQ(
      t.call("create_instance", R"({"req":{"page_id":"p","kind":"picture","source_hash":"x","x":0,"y":0,)"
                                R"("width":0,"height":5,"z_index":0,"settings":"{}"}})")
          .json,
      "\"instance width/height must be > 0\"");
  EXPECT_EQ(t.call("resolve_canvas", R"({"req":{"canvas_id":"abc"}})").json, "\"invalid canvas reference\"");
  EXPECT_EQ(
      t.call(
           "set_item_meta",
           R"({"req":{"source_kind":"page","source_id":"p","key":"k","value":{"type":"text","value":"v"}}})")
          .json,
      "\"unknown taggable source_kind: page\"");
}

TEST_F(CanvasCommands, StackingOrderOnCreateAndUpdate) {
  // The declarations run left to right, so `b` finds `a` already on layer 0 and takes the next
  // z_minor, 1. `c` is alone on layer 3 and starts again at 0.
  const std::string a = create(page, 0), b = create(page, 0), c = create(page, 3);
  EXPECT_EQ(z_of(a) + " " + z_of(b) + " " + z_of(c), "0:0 0:1 3:0");
  const auto listed = call("list_instances", R"({"page_id":")" + page + R"("})");
  // The list is sorted from bottom to top, by z_index and then z_minor, which here is also the
  // order of creation.
  EXPECT_EQ(jq_raw("[.[].id] | join(\",\")", listed.json), a + "," + b + "," + c);
  EXPECT_EQ(jq_raw(".[0] | [.x, .lifecycle, .group_id] | tostring", listed.json), R"([-5,"active",null])");
  EXPECT_EQ(call("list_instances", R"({"page_id":"nothing"})").json, "[]");

  EXPECT_EQ(jq_raw(".z_minor", update(b, 0, "")), "1");                    // same layer, no z_minor: kept
  // `a` leaves layer 0 for layer 3, where `c` holds z_minor 0, and so gets 1. An explicit null is
  // treated like a missing member.
  EXPECT_EQ(jq_raw(".z_minor", update(a, 3, R"(,"z_minor":null)")), "1");  // new layer: on top of it
  EXPECT_EQ(jq_raw(".z_minor", update(c, 3, R"(,"z_minor":7)")), "7");     // given: kept as given
  // Reading the rows again shows that the answers above match what was stored, and that moving `a`
  // away did not renumber `b`, which stays at 1 although 0 is now free.
  EXPECT_EQ(z_of(a) + " " + z_of(b) + " " + z_of(c), "3:1 0:1 3:7");
  EXPECT_EQ(update("nope", 0, ""), "\"canvas instance not found: nope\"");
  // A negative z_minor passes decoding and is refused later, so the answer is the general
  // operation failure and not an `invalid args` message.
  EXPECT_EQ(update(a, 0, R"(,"z_minor":-1)"), "\"internal: instance operation failed\"");
}

TEST_F(CanvasCommands, SettingsCapAndFractionsWriteNothing) {
  // `x` is passed as text so that a fraction can be sent as written. The settings are plain ASCII,
  // so bytes and characters agree and JSON escaping adds nothing to the size.
  const auto with_settings = [&](std::size_t bytes, std::string_view x) {
    const std::string settings = "\"" + std::string(bytes, 'x') + "\"";
    return call("create_instance", R"({"page_id":")" + page + R"(","kind":"sketch","source_hash":")" + blob +
                                       R"(","x":)" + std::string(x) +
                                       R"(,"y":0,"width":3,"height":3,"z_index":0,"settings":)" +
                                       json_text(settings.substr(1, bytes)) + "}");
  };
  // The cap is inclusive: 65536 bytes are stored and 65537 are refused. The text is a run of x's
  // and not a JSON object, so this also shows that the content of the settings is not checked
  // here.
  EXPECT_TRUE(with_settings(65536, "0").ok);
  EXPECT_EQ(with_settings(65537, "0").json, "\"instance settings exceed 65536 byte cap\"");
  // The settings are two bytes long, far below the cap, so the fraction is the only thing left to
  // refuse. It fails while the request is decoded, before the body runs.
  const auto fraction = with_settings(2, "12.5");
  EXPECT_FALSE(fraction.ok);
  EXPECT_TRUE(fraction.json.starts_with("\"invalid args `req` for command `create_instance`"))
      << fraction.json;
  // One row of length 65536 means that only the first of the three calls wrote anything.
  EXPECT_EQ(sql("SELECT count(*), max(length(settings)) FROM canvas_instances;"), "1|65536");
}

TEST_F(CanvasCommands, ResolveAndDelete) {
  const std::string a = create(page, 0, "sketch");
  EXPECT_EQ(call("resolve_canvas", R"({"canvas_id":")" + a + R"("})").json,
            R"({"page_id":")" + page + R"("})");
  // 36 characters are enough to pass the reference check, even without hyphens. An id that passes
  // but matches nothing is a successful answer with a null page, whereas 35 characters are an
  // error.
  EXPECT_EQ(call("resolve_canvas", R"({"canvas_id":")" + std::string(36, 'f') + R"("})").json,
            R"({"page_id":null})");
  EXPECT_EQ(call("resolve_canvas", R"({"canvas_id":")" + std::string(35, 'f') + R"("})").json,
            "\"invalid canvas reference\"");

  // These rows are written directly so that the deletion has something to remove in each dependent
  // table, including `dataset_rows`, which hang off the dataset and not off the instance itself.
  sql("INSERT INTO sketch_instances(instance_id, data, schema_version, created_at, updated_at) VALUES ('" +
      a +
      "', '{}', 1, 1000, 1000);"
      "INSERT INTO datasets(id, instance_id, source_kind, schema_version, created_at, updated_at) VALUES "
      "('00000000-0000-4000-8000-0000000000d1', '" +
      a +
      "', 'csv', 1, 1000, 1000);"
      "INSERT INTO dataset_rows(id, dataset_id, seq, cells, created_at, updated_at) VALUES "
      "('00000000-0000-4000-8000-0000000000e1', '00000000-0000-4000-8000-0000000000d1', 0, '{}', 1000, "
      "1000), "
      "('00000000-0000-4000-8000-0000000000e2', '00000000-0000-4000-8000-0000000000d1', 1, '{}', 1000, "
      "1000);");
  // A calendar whose events go with it, beside one whose events stay.
  const std::string calendar = create(page, 0, "calendar"), kept = create(page, 0, "calendar");
  for (const auto& [event, owner] :
       std::vector<std::pair<std::string, std::string>>{{"f1", calendar}, {"f2", calendar}, {"f3", kept}}) {
    sql("INSERT INTO calendar_events(id, instance_id, summary, location, description, start_utc, end_utc, "
        "created_at, "
        "updated_at) VALUES ('00000000-0000-4000-8000-0000000000" +
        event + "', '" + owner + "', 'Stand-up', '', '', 0, 0, 1000, 1000);");
  }
  // Joins six counts into one text, one digit each, in the order instances, sketches, datasets,
  // dataset rows, events, blob references. It can be read only while each count stays below ten.
  const auto counts = [&] {
    return sql(
        "SELECT (SELECT count(*) FROM canvas_instances) || (SELECT count(*) FROM sketch_instances) || "
        "(SELECT count(*) FROM datasets) || (SELECT count(*) FROM dataset_rows) || "
        "(SELECT count(*) FROM calendar_events) || (SELECT refcount FROM blobs WHERE hash='" +
        blob + "');");
  };
  // Three instances, one sketch, one dataset, two dataset rows, three events, and three references
  // to the blob, one for each instance.
  EXPECT_EQ(counts(), "311233");
  EXPECT_EQ(call("delete_instance", R"({"id":")" + a + R"("})").json, "null");
  EXPECT_EQ(call("delete_instance", R"({"id":")" + calendar + R"("})").json, "null");
  // Only `kept`, its event f3 and its single blob reference remain: each deletion gave back one
  // reference, taking the count from 3 to 1.
  EXPECT_EQ(counts(), "100011");
  EXPECT_EQ(sql("SELECT instance_id FROM calendar_events;"), kept);
  // A second deletion of the same id is an error and not a silent success.
  EXPECT_EQ(call("delete_instance", R"({"id":")" + a + R"("})").json,
            "\"canvas instance not found: " + a + "\"");
}

TEST_F(CanvasCommands, GroupDepthMembershipAndCascade) {
  // Holds a JSON value and not a bare id: null for the outermost group, then the quoted id of the
  // group made last.
  std::string parent = "null";
  std::string last;
  // Builds a chain of 64 groups at depths 0 to 63, each inside the one before. The next group
  // would sit at depth 64, which is the first one refused.
  for (int depth = 0; depth <= 63; ++depth) {
    const auto r = call("create_group", R"({"page_id":")" + page + R"(","parent_group_id":)" + parent +
                                            R"(,"settings":"{}"})");
    ASSERT_TRUE(r.ok) << depth << r.json;
    last = id_of(r.json);
    parent = json_text(last);
  }
  EXPECT_EQ(call("create_group",
                 R"({"page_id":")" + page + R"(","parent_group_id":)" + parent + R"(,"settings":"{}"})")
                .json,
            "\"group nesting exceeds max depth at 64\"");
  // This parent is both on another page and already at the deepest level. The answer names the
  // page, so that check comes before the depth check.
  EXPECT_EQ(call("create_group",
                 R"({"page_id":")" + other_page + R"(","parent_group_id":)" + parent + R"(,"settings":"{}"})")
                .json,
            "\"group integrity violation: parent_group_on_other_page\"");
  // The two refused calls left no group behind.
  EXPECT_EQ(jq_raw("length", call("list_groups_by_page", R"({"page_id":")" + page + R"("})").json), "64");

  // A fresh group with two nested groups and five members in all.
  const auto group = [&](const std::string& parent_id) {
    return id_of(call("create_group", R"({"page_id":")" + page + R"(","parent_group_id":)" + parent_id +
                                          R"(,"settings":"{}"})")
                     .json);
  };
  // Each group needs the id of the one declared before it. The three form a tree of their own
  // beside the long chain, so the later cascade must not count any of those 64.
  const std::string top = group("null"), mid = group(json_text(top)), low = group(json_text(mid));
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(create(page, 0));
  const std::string stranger = create(other_page, 0);
  // Builds a JSON array of quoted ids; the length test puts a comma before each element but the
  // first.
  const auto members = [&](std::initializer_list<std::string> list) {
    std::string out = "[";
    for (const auto& id : list) out += (out.size() > 1 ? "," : "") + json_text(id);
    return out + "]";
  };
  EXPECT_EQ(call("group_instances",
                 R"({"group_id":")" + top + R"(","instance_ids":)" + members({ids[0], ids[1]}) + "}")
                .json,
            "null");
  // The stranger stands in the middle on purpose: ids[2] comes before it and would already be
  // grouped if members were written one by one without being undone.
  EXPECT_EQ(call("group_instances", R"({"group_id":")" + mid + R"(","instance_ids":)" +
                                        members({ids[2], stranger, ids[3]}) + "}")
                .json,
            "\"group integrity violation: instance_on_other_page\"");
  // Still just the two members of `top`, so the mixed batch was refused as a whole.
  EXPECT_EQ(sql("SELECT count(*) FROM canvas_instances WHERE group_id IS NOT NULL;"), "2");
  EXPECT_EQ(
      call("group_instances", R"({"group_id":")" + mid + R"(","instance_ids":)" + members({ids[2]}) + "}")
          .json,
      "null");
  EXPECT_EQ(call("group_instances",
                 R"({"group_id":")" + low + R"(","instance_ids":)" + members({ids[3], ids[4]}) + "}")
                .json,
            "null");
  // Unlike grouping, ungrouping an id that does not exist is not an error.
  EXPECT_EQ(call("ungroup_instances", R"({"instance_ids":["unknown"]})").json, "null");
  // The counts cover the whole subtree: `mid` and `low` are the two child groups, and the five
  // instances are two from `top`, one from `mid` and two from `low`.
  EXPECT_EQ(call("delete_group", R"({"id":")" + top + R"("})").json,
            R"({"cascaded_child_groups":2,"ungrouped_instances":5})");
  EXPECT_EQ(sql("SELECT count(*) FROM canvas_instances WHERE group_id IS NOT NULL;"), "0");
  EXPECT_EQ(call("delete_group", R"({"id":")" + top + R"("})").json, "\"group not found: " + top + "\"");
}

TEST_F(CanvasCommands, ArchiveNotes) {
  const std::string id = create(page, 0);
  // Exactly the longest note allowed. One case wraps it in a space and a newline and is still
  // accepted, so trimming comes before both the length check and the line break check.
  const std::string long_note(1024, 'n');
  // An empty `answer` marks a case that must succeed, and `stored_note` is then compared. A blank
  // note counts as no note: it is refused for `other` and stored as null for `wrong`. Reasons are
  // case-sensitive, as `Other` shows.
  const struct {
    std::string reason, note, answer, stored_note;
    std::string_view page = {};  // the page's constant that tells the refusal apart
  } cases[] = {
      {"other", json_text("  "), "invalid lifecycle transition: the `other` reason requires a note", "",
       "NOTE_REQUIRED"},
      {"wrong", json_text("x"),
       "invalid lifecycle transition: a note is only meaningful with the `other` reason", "",
       "NOTE_NOT_MEANINGFUL"},
      {"wrong", json_text("  "), "", "null"},
      {"other", json_text(" " + long_note + "\n"), "", long_note},
      {"other", json_text(long_note + "n"),
       "invalid lifecycle transition: archive note is 1025 bytes; the maximum is 1024", ""},
      {"other", json_text("a\tb"), "", "a\tb"},
      {"other", json_text("a\nb"),
       "invalid lifecycle transition: an archive note may not contain NUL, CR or LF", ""},
      {"Other", json_text("x"), "invalid archive reason", "", "INVALID_ARCHIVE_REASON"},
  };
  // All cases share one instance and each needs it active at the start. Accepted cases retrieve it
  // again and refused ones must leave it untouched, so one broken case can make the later ones
  // fail too.
  for (const auto& c : cases) {
    const auto r = call("archive_instance",
                        R"({"id":")" + id + R"(","reason":")" + c.reason + R"(","note":)" + c.note + "}");
    if (c.answer.empty()) {
      ASSERT_TRUE(r.ok) << c.reason << r.json;
      // jq's `//` turns a null note into the text `null`, which is what the table holds for a note
      // that was not stored.
      EXPECT_EQ(jq_raw(".lifecycle_note // \"null\"", r.json), c.stored_note);
      EXPECT_EQ(jq_raw(".lifecycle_reason", r.json), c.reason);
      const auto back = call("retrieve_instance", R"({"id":")" + id + R"("})");
      // Retrieving clears the reason, the note and the time along with the archived state.
      EXPECT_EQ(
          jq_raw("[.lifecycle, .lifecycle_reason, .lifecycle_note, .lifecycle_at] | tostring", back.json),
          R"(["active",null,null,null])");
    } else {
      EXPECT_EQ(r.json, json_text(c.answer)) << c.reason;
      if (!c.page.empty()) {
        EXPECT_TRUE(test::page_finds(c.page, r.json));
      }
      EXPECT_EQ(sql("SELECT lifecycle FROM canvas_instances;"), "active");
    }
  }
  // The last case left the instance active, so there is nothing to retrieve.
  const std::string retrieved = call("retrieve_instance", R"({"id":")" + id + R"("})").json;
  EXPECT_EQ(retrieved, "\"not archived: " + id + "\"");
  EXPECT_TRUE(test::page_finds("NOT_ARCHIVED", retrieved));
  const std::string missing = call("archive_instance", R"({"id":"nope","reason":"wrong"})").json;
  EXPECT_EQ(missing, "\"canvas instance not found: nope\"");
  EXPECT_TRUE(test::page_finds("NOT_FOUND", missing));
  // Two archive calls started together: exactly one wins.
  const std::string args = R"({"req":{"id":")" + id + R"(","reason":"wrong"}})";
  // Both calls are started before either result is waited for, so they can overlap.
  auto first = t.start("archive_instance", args), second = t.start("archive_instance", args);
  std::vector<std::string> answers{first.get().json, second.get().json};
  // Either call may win, so the answers are sorted: a refusal begins with a quote, which sorts
  // before the brace of a record. If both had won, the first would be a record and the next
  // expectation would fail.
  std::ranges::sort(answers);
  EXPECT_EQ(answers[0], "\"already archived: " + id + "\"");
  EXPECT_TRUE(test::page_finds("ALREADY_ARCHIVED", answers[0]));
  EXPECT_EQ(jq_raw(".lifecycle", answers[1]), "archived");
}

TEST_F(CanvasCommands, DocumentsRoundTripAndCaps) {
  const auto created =
      call("create_rich_text_instance",
           R"({"page_id":")" + page + R"(","x":0,"y":0,"width":10,"height":10,"z_index":0,"settings":"{}"})");
  ASSERT_TRUE(created.ok) << created.json;
  const std::string rich = id_of(created.json);
  const auto sketch_created =
      call("create_sketch_instance",
           R"({"page_id":")" + page + R"(","x":0,"y":0,"width":10,"height":10,"z_index":0,"settings":"{}"})");
  ASSERT_TRUE(sketch_created.ok) << sketch_created.json;
  const std::string sketch = id_of(sketch_created.json);
  EXPECT_EQ(jq_raw(".kind", sketch_created.json), "sketch");

  for (const auto& [kind, id] :
       std::vector<std::pair<std::string, std::string>>{{"rich_text", rich}, {"sketch", sketch}}) {
    // A document of exactly the cap: a JSON string padded to 8,388,608 bytes, quotes and escapes included.
    std::string doc = "{\"t\":\"\\\"é\\u0000" + std::string(8388608 - 20, 'x') + "\"}";
    // The text so far is 8,388,606 bytes: 16 before the x's, where é takes two, then 8,388,588 x's
    // and the closing quote and brace. Two y's go in before those last two characters to reach the
    // cap exactly.
    doc.insert(doc.size() - 2, std::string(8388608 - doc.size(), 'y'));
    ASSERT_EQ(doc.size(), 8388608u);
    const std::string set = "set_" + kind + "_instance_doc", get = "get_" + kind + "_instance";
    // Encoding the document as a JSON string escapes its quotes and backslashes again, so the
    // request is longer than the cap. That it is accepted shows the cap counts the decoded text.
    EXPECT_EQ(call(set, R"({"instance_id":")" + id + R"(","data":)" + json_text(doc) + "}").json, "null")
        << kind;
    EXPECT_EQ(call(set, R"({"instance_id":")" + id + R"(","data":)" + json_text(doc + " ") + "}").json,
              "\"" + kind + " doc exceeds 8388608 byte cap\"");
    const std::string table = kind + "_instances";
    // The cast makes SQLite count bytes; as text, é would count once and the length would be one
    // less. The value also shows that the refused save, one space longer, did not replace the
    // document.
    EXPECT_EQ(sql("SELECT length(CAST(data AS BLOB)) FROM " + table + " WHERE instance_id='" + id + "';"),
              "8388608");
    const auto got = call(get, R"({"instance_id":")" + id + R"("})");
    ASSERT_TRUE(got.ok);
    test::TempDir out;
    std::ofstream(out / "want") << doc;
    // `-j` prints the decoded string without adding a newline, so `cmp` can compare it byte for
    // byte with the document that was sent.
    run("jq -j .data > " + shell_quote((out / "got").string()), got.json);
    EXPECT_EQ(run("cmp " + shell_quote((out / "want").string()) + " " + shell_quote((out / "got").string()))
                  .exit_code,
              0)
        << kind;
    EXPECT_EQ(jq_raw(".schema_version | type", got.json), "number");
  }
}

// A page's first note starts with a level-1 heading only when the page is being opened and the
// notebook's settings ask for one; every other note starts with a paragraph.
TEST_F(CanvasCommands, HeadingSeedFollowsTheSettings) {
  const std::string paragraph = R"({"type":"doc","content":[{"type":"paragraph"}]})";
  const std::string heading = R"({"type":"doc","content":[{"type":"heading","attrs":{"level":1}}]})";
  struct Case {
    bool h1_default_enabled;
    std::string page_opening;  // the member as sent, or "" for none
    std::string seeded;
  };
  // The heading needs both the setting and `page_opening` to be true; a missing member acts like
  // false. The notes pile up on one page, so the heading case comes first, while the page is still
  // empty.
  const std::vector<Case> cases{
      {true, R"(,"page_opening":true)", heading},
      {true, R"(,"page_opening":false)", paragraph},
      {true, "", paragraph},
      {false, R"(,"page_opening":true)", paragraph},
      {false, R"(,"page_opening":false)", paragraph},
  };
  for (const auto& c : cases) {
    BundleSettings settings;
    settings.h1_default_enabled = c.h1_default_enabled;
    // The settings must be stored before the note is created, because the seed is chosen at
    // creation. The whole record is sent, with the other settings at their defaults.
    ASSERT_EQ(t.call("set_bundle_settings", R"({"req":{"bundle_root":)" + json_text(book.string()) +
                                                R"(,"settings":)" +
                                                command_dto::serialize_bundle_settings(settings) + "}}")
                  .json,
              "null");
    const auto created = call("create_rich_text_instance",
                              R"({"page_id":")" + page +
                                  R"(","x":0,"y":0,"width":10,"height":10,"z_index":0,"settings":"{}")" +
                                  c.page_opening + "}");
    ASSERT_TRUE(created.ok) << created.json;
    const std::string id = id_of(created.json);
    EXPECT_EQ(sql("SELECT data FROM rich_text_instances WHERE instance_id='" + id + "';"), c.seeded)
        << c.h1_default_enabled << c.page_opening;
    EXPECT_EQ(jq_raw(".data", call("get_rich_text_instance", R"({"instance_id":")" + id + R"("})").json),
              c.seeded);
  }
}

// A picture has no stroke document until its first markup is saved; that save creates it. Only
// sketches and pictures hold strokes.
TEST_F(CanvasCommands, APicturesFirstMarkupCreatesItsStrokeDocument) {
  const std::string picture = create(page, 0, "picture");
  const std::string get = R"({"instance_id":")" + picture + R"("})";
  const std::string no_doc = call("get_sketch_instance", get).json;
  EXPECT_EQ(no_doc, "\"sketch doc not found\"");
  EXPECT_TRUE(test::page_finds("SKETCH_DOC_NOT_FOUND", no_doc));
  // Asking for the missing document did not create one.
  EXPECT_EQ(sql("SELECT count(*) FROM sketch_instances;"), "0");
  const std::string markup = R"({"v":1,"strokes":[{"points":[[1,2],[3,4]],"width":2.5}]})";
  EXPECT_EQ(call("set_sketch_instance_doc",
                 R"({"instance_id":")" + picture + R"(","data":)" + json_text(markup) + "}")
                .json,
            "null");
  // The markup is stored exactly as sent, and the schema version of 1 is filled in without the
  // request giving it.
  EXPECT_EQ(sql("SELECT data, schema_version FROM sketch_instances WHERE instance_id='" + picture + "';"),
            markup + "|1");
  const auto got = call("get_sketch_instance", get);
  EXPECT_EQ(got.json, R"({"data":)" + json_text(markup) + R"(,"schema_version":1})");
  // A second save replaces the one row.
  EXPECT_EQ(call("set_sketch_instance_doc", R"({"instance_id":")" + picture + R"(","data":"{}"})").json,
            "null");
  // With a single row, max(data) is simply that row's document, so this checks the row count and
  // the new content together.
  EXPECT_EQ(sql("SELECT count(*), max(data) FROM sketch_instances;"), "1|{}");

  const std::string note = id_of(
      call("create_rich_text_instance",
           R"({"page_id":")" + page + R"(","x":0,"y":0,"width":10,"height":10,"z_index":0,"settings":"{}"})")
          .json);
  EXPECT_EQ(call("set_sketch_instance_doc", R"({"instance_id":")" + note + R"(","data":"{}"})").json,
            "\"instance cannot hold strokes (not a sketch or picture)\"");
  EXPECT_EQ(call("set_rich_text_instance_doc", R"({"instance_id":")" + picture + R"(","data":"{}"})").json,
            "\"instance is not a rich_text canvas\"");
  // Neither refused save wrote a row; the one left is the picture's.
  EXPECT_EQ(sql("SELECT count(*) FROM sketch_instances;"), "1");
}

TEST_F(CanvasCommands, ItemMetaThroughTheTagBody) {
  const std::string id = create(page, 0);
  // The key is escaped here, but `value` is raw JSON, so a test can send a type that does not
  // exist.
  const auto set = [&](const std::string& key, const std::string& value) {
    return call("set_item_meta", R"({"source_kind":"instance","source_id":")" + id + R"(","key":)" +
                                     json_text(key) + R"(,"value":)" + value + "}")
        .json;
  };
  // An unknown type is refused while decoding, so only the start of the message is compared.
  const auto unknown = set("k", R"({"type":"colour","value":"red"})");
  EXPECT_TRUE(unknown.starts_with("\"invalid args `req` for command `set_item_meta`")) << unknown;
  // A key of 255 characters is the longest accepted, and 256 is refused.
  EXPECT_EQ(set(std::string(255, 'k'), R"({"type":"text","value":"one"})"), "null");
  EXPECT_EQ(set(std::string(256, 'k'), R"({"type":"text","value":"one"})"),
            "\"invalid tag/metadata input: metadata key exceeds 255 characters\"");
  EXPECT_EQ(set("mood", R"({"type":"text","value":"first"})"), "null");
  EXPECT_EQ(set("mood", R"({"type":"text","value":"second"})"), "null");
  // The second save under the same key replaced the first instead of adding a row. The source
  // `user` is set by the command, as the request has no such member.
  EXPECT_EQ(sql("SELECT count(*), max(value_text), max(source) FROM item_meta WHERE key='mood';"),
            "1|second|user");
  // The 255-character key and `mood`; the two refused calls stored nothing.
  EXPECT_EQ(sql("SELECT count(*) FROM item_meta;"), "2");
}

}  // namespace
}  // namespace quillstow
