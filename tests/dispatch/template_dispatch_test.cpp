// Page templates and canvas copies: settings byte for byte, ids remapped, documents and tables
// judged by the sqlite3 shell against their source rows, and all-or-nothing on failure.
#include "dispatch/template_dispatch.hpp"

#include <gtest/gtest.h>

#include "base/sha256.hpp"
#include "canvas/blob_store.hpp"
#include "canvas/groups.hpp"
#include "canvas/instance_docs.hpp"
#include "canvas/instance_lifecycle.hpp"
#include "canvas/instances.hpp"
#include "datasets/dataset_create.hpp"
#include "dispatch_fixture.hpp"
#include "notebook/db_write.hpp"

namespace quillstow::template_dispatch {
namespace {

using test::bundle_cli;
using test::Lines;
namespace fs = std::filesystem;

// Folds a result into one string for comparison: a success gives the fallback, a failure its own
// text. The value itself is dropped, so it serves calls whose only interesting outcome is the
// error.
template <class T>
std::string error_or(const std::expected<T, std::string>& r, std::string_view fallback) {
  return r ? std::string(fallback) : r.error();
}

// Rows are put in place through conn and the canvas modules, while results are mostly read back
// with the sqlite3 shell on the bundle, so an assertion does not lean on the code under test to
// report what it wrote.
class TemplateTest : public test::OpenNotebookTest {
 protected:
  void SetUp() override {
    bundle = make_open("Pages.quillstow");
    auto active = handle->lock_active();
    conn = *active->database();
    root = bundle_cli(bundle, "SELECT id FROM nodes WHERE parent_id IS NULL;");
    // The shell ends its output with a newline. Left on, it would become part of the id, and
    // neither the parent given to insert_node nor the quoted SQL would match the row.
    root.pop_back();
    auto store = blob_store::open(bundle / "blobs", conn);
    ASSERT_TRUE(store);
    blobs = *store;
    // The store is copied into the fixture and pointed at the fixture's own conn, a member, so the
    // pointer stays valid for as long as the test runs.
    blobs.connection = &conn;
  }

  // Without a parent the page goes directly under the root, after its siblings. A failed insert is
  // recorded and yields an empty id; the test carries on, so the first reported failure is the one
  // to read.
  std::string page(std::string name, std::optional<std::string> parent = std::nullopt) {
    auto r = nodes::insert_node(
        conn, NewNode{NodeKind::Page, parent ? parent : root, std::move(name), node_position::Append{}});
    EXPECT_TRUE(r) << r.error().message();
    return r ? r->id : "";
  }
  std::string blob(std::string_view bytes) {
    auto r = blob_store::put_bytes(blobs, bytes);
    EXPECT_TRUE(r);
    return r ? r->hash : "";
  }
  // Geometry is the same for each instance, so only kind, z, settings and bytes tell them apart.
  // Instances created with the default bytes share one content hash; pass other bytes where a test
  // must see which source a copy came from.
  std::string instance(const std::string& on, std::string_view kind, std::string_view settings,
                       std::int64_t z = 0, std::string_view bytes = "content") {
    auto r = instances::create_in_txn(conn, on, kind, blob(bytes), {10, 20, 300, 200, z}, settings, 1);
    EXPECT_TRUE(r) << r.error().message();
    return r ? r->id : "";
  }
  std::string group(const std::string& on, std::optional<std::string> parent,
                    std::string_view settings = "{}") {
    auto r = groups::create(conn, on, parent, settings);
    EXPECT_TRUE(r) << r.error().message();
    return r ? r->id : "";
  }
  // Fills the instance's dataset with two columns and predictable rows: row i holds "item i" and i
  // * 3, so three rows carry the quantities 0, 3 and 6.
  void table(const std::string& instance_id, int rows) {
    const std::vector<localdb::NewColumn> columns = {{"name", "Name", localdb::ColumnTypeHint::Text, 0},
                                                     {"qty", "Qty", localdb::ColumnTypeHint::Number, 1}};
    std::vector<json::Value> values;
    for (int i = 0; i < rows; ++i) {
      json::Object row;
      row.insert("name", json::Value("item " + std::to_string(i)));
      row.insert("qty", json::Value(i * 3));
      values.emplace_back(std::move(row));
    }
    // create_dataset works on the raw database, so the connection is locked first and the guard is
    // held until the insert is done.
    auto guard = db::lock_connection(conn);
    ASSERT_TRUE(guard);
    auto r = localdb::create_dataset(guard->database(), instance_id, "table", "paste", columns, values);
    ASSERT_TRUE(r) << r.error().message();
  }
  std::string sql(const std::string& q) { return bundle_cli(bundle, q); }
  // Takes off just the one newline the shell adds. Settings may hold line breaks of their own, as
  // the spaced case does, and those must survive for a byte for byte comparison.
  std::string settings_of(const std::string& instance_id) {
    std::string s = sql("SELECT settings FROM canvas_instances WHERE id = '" + instance_id + "';");
    if (!s.empty()) s.pop_back();
    return s;
  }
  // The copy of `source` on `dest_page`: the instance created with the same geometry and kind
  // is not enough to tell copies apart, so callers compare by stacking order instead.
  std::vector<std::string> ids_on(const std::string& page_id) {
    // Returns the ids by stacking order, with creation time and id as tie-breakers. Callers index
    // the result by position, so a test has to create its instances in the order in which it will
    // later look for the copies.
    std::vector<std::string> out;
    std::istringstream in(sql("SELECT id FROM canvas_instances WHERE page_id = '" + page_id +
                              "' ORDER BY z_index, z_minor, created_at, id;"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // Puts the row counts of eight tables into one string, so a single comparison before and after a
  // call shows rows left behind in one of them. It counts only: changed values and the blobs table
  // need checks of their own.
  std::string counts() {
    return sql(
        "SELECT (SELECT count(*) FROM nodes), (SELECT count(*) FROM canvas_instances), (SELECT count(*) FROM "
        "groups), (SELECT count(*) FROM sketch_instances), (SELECT count(*) FROM rich_text_instances), "
        "(SELECT "
        "count(*) FROM datasets), (SELECT count(*) FROM dataset_rows), (SELECT count(*) FROM "
        "dataset_columns);");
  }
  // "stream op fields" of the template events; streams without a target of their own arrive on
  // the catch-all target with their name as a field.
  Lines events() const {
    Lines out;
    for (const auto& e : captured.events()) {
      const std::string stream = e.field("stream").value_or(e.target);
      // Matching by prefix also lets the streams ending in _failed through, which the refusal
      // tests rely on. Everything else that was captured is ignored.
      if (stream.starts_with("quillstow.hierarchy_mutation") ||
          stream.starts_with("quillstow.instance_mutation"))
        out.push_back(stream + " " + e.field("op").value_or("") + " " + e.field("fields").value_or(""));
    }
    return out;
  }

  fs::path bundle;
  NotebookConnection conn;
  std::string root;
  BlobStore blobs{};
};

// The accepted shape is 36 characters, each a hex digit of either case or a hyphen. Where the
// hyphens stand does not matter: 32 digits followed by four hyphens pass, and so do 36 digits with
// no hyphen at all.
TEST(TemplateIds, ShapeCheck) {
  EXPECT_TRUE(is_id_shaped("0192a3b4-c5d6-7e8f-9a0b-1c2d3e4f5a6b"));
  EXPECT_TRUE(is_id_shaped("0192A3B4-C5D6-7E8F-9A0B-1C2D3E4F5A6B"));
  EXPECT_TRUE(is_id_shaped("0192a3b4c5d67e8f9a0b1c2d3e4f5a6b----"));
  EXPECT_TRUE(is_id_shaped("0192a3b4c5d67e8f9a0b1c2d3e4f5a6b0000"));
  // One character short, 35 in all. The next two cases have a letter beyond f and a trailing
  // space, which is not trimmed away.
  EXPECT_FALSE(is_id_shaped("0192a3b4-c5d6-7e8f-9a0b-1c2d3e4f5a6"));
  EXPECT_FALSE(is_id_shaped("0192a3b4-c5d6-7e8f-9a0b-1c2d3e4f5a6g"));
  EXPECT_FALSE(is_id_shaped("0192a3b4-c5d6-7e8f-9a0b-1c2d3e4f5a6b "));
  EXPECT_FALSE(is_id_shaped(""));
}

// One source page holds an instance for each rule of turning content into a template. Instances
// that share a z are told apart by creation order, so the copies can be checked by index from 0 to
// 8.
TEST_F(TemplateTest, MakeTemplateTurnsContentIntoPlaceholders) {
  const std::string src = page("Weekly");
  // The picture's copy keeps rotation and frameOutlineHidden and loses its caption and scroll
  // position. The result is written in a fixed key order with placeholder first, not in the order
  // of the source.
  const std::string picture = instance(
      src, "picture", R"({"rotation":90,"caption":{"anchor":"x"},"frameOutlineHidden":true,"scrollTopPx":5})",
      0, "jpeg");
  // Which keys survive depends on the kind: a calendar keeps hidden, scale and layoutMode but
  // loses rotation, which a picture keeps. The zoom key is dropped as well.
  const std::string calendar = instance(
      src, "calendar", R"({"scale":2,"rotation":45,"layoutMode":"week","hidden":false,"zoom":3})", 0, "ics");
  // Only the scroll key has to go here. The last key moves into the gap it leaves, so a,
  // scrollTopPx, b, c becomes a, c, b; the expected text below depends on that order.
  const std::string scrolled = instance(src, "rich_text", R"({"a":1,"scrollTopPx":10,"b":2,"c":3})", 1);
  // Nothing has to be removed from these settings, so the odd spacing and the line break must come
  // through unchanged. Parsing and writing them again would lose both.
  const std::string spaced = instance(src, "rich_text", "{ \"a\" : 1,\n  \"b\": [1, 2] }", 1);
  const std::string kept =
      instance(src, "picture", R"({"templateKeepContent":true,"rotation":1})", 2, "kept");
  // The flag counts only as the boolean true. The string "true" does not keep the content, so this
  // picture becomes a placeholder, yet the key itself is carried over.
  const std::string stringly =
      instance(src, "picture", R"({"templateKeepContent":"true","scale":4})", 2, "str");
  // The caption's anchor names the picture on the source page. In the copy it must name the
  // picture's copy, while the rest of the caption stays and the scroll key goes.
  const std::string captioned = instance(
      src, "sketch", R"({"caption":{"text":"see","anchor":")" + picture + R"("},"scrollLeftPx":3})", 3);
  const std::string sheet = instance(src, "spreadsheet", "{}", 4);
  // Settings that are not JSON do not stop the operation: this copy ends with placeholder as its
  // only key.
  const std::string broken = instance(src, "calendar", "not json", 5);
  table(sheet, 3);
  // This sketch layer belongs to a picture marked to keep its content, so the layer is expected in
  // the template too. The strokes on the captioned sketch are expected to be gone.
  ASSERT_TRUE(instance_docs::set_sketch_doc(conn, kept, R"({"v":1,"strokes":[[1,2]]})", 1));
  ASSERT_TRUE(instance_docs::set_sketch_doc(conn, captioned, R"({"v":1,"strokes":[[9]]})", 1));
  ASSERT_TRUE(instance_docs::seed_rich_text_doc_locked(conn, scrolled, 1, false));
  ASSERT_TRUE(
      instance_docs::set_rich_text_doc(conn, scrolled, R"({"type":"doc","content":[{"type":"text"}]})", 2));
  // Mixes entries that can be remapped with a number and an id of no instance on the page. The
  // picture and the sheet stay in the tab order under new ids, 7 and "elsewhere" leave it, and z
  // is carried over.
  sql("UPDATE nodes SET settings = '{\"formTabOrder\":[\"" + picture + "\",7,\"elsewhere\",\"" + sheet +
      "\"],\"formDestination\":{\"kind\":\"canvas\",\"id\":\"" + sheet + "\"},\"formTargetId\":\"" + kept +
      "\",\"z\":1}' WHERE id = '" + src + "';");
  // Building the page may have logged events of its own. Clearing them here lets the check below
  // demand exactly one event for the whole operation.
  captured.clear();

  auto made = make_template(*handle, src);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->name, "Weekly (template)");
  EXPECT_TRUE(made->is_template);
  EXPECT_EQ(made->parent_id, root);
  EXPECT_EQ(sql("SELECT is_template, name FROM nodes WHERE id = '" + made->id + "';"),
            "1|Weekly (template)\n");
  EXPECT_EQ(events(), Lines{"quillstow.hierarchy_mutation template_created node_id=" + made->id});

  const auto copies = ids_on(made->id);
  // Stops the test if the number is wrong, because the checks below index up to copies[8].
  ASSERT_EQ(copies.size(), 9u);
  const std::string placeholder = sha256_hex(blank_document::canvas_placeholder);
  // Stacking order of the copies follows the source's: picture, calendar, scrolled, spaced, kept,
  // stringly, captioned, sheet, broken.
  EXPECT_EQ(settings_of(copies[0]), R"({"placeholder":true,"frameOutlineHidden":true,"rotation":90})");
  EXPECT_EQ(settings_of(copies[1]), R"({"placeholder":true,"hidden":false,"scale":2,"layoutMode":"week"})");
  EXPECT_EQ(settings_of(copies[2]), R"({"a":1,"c":3,"b":2})");
  EXPECT_EQ(settings_of(copies[3]), "{ \"a\" : 1,\n  \"b\": [1, 2] }");
  EXPECT_EQ(settings_of(copies[4]), R"({"templateKeepContent":true,"rotation":1})");
  EXPECT_EQ(settings_of(copies[5]), R"({"placeholder":true,"templateKeepContent":"true"})");
  EXPECT_EQ(settings_of(copies[6]), R"({"caption":{"text":"see","anchor":")" + copies[0] + R"("}})");
  EXPECT_EQ(settings_of(copies[8]), R"({"placeholder":true})");
  // Reads as one digit for each copy in stacking order, 1 where its source is the placeholder
  // blob: picture, calendar, stringly and broken. The kept picture and the remaining kinds hold on
  // to their source hash.
  EXPECT_EQ(sql("SELECT group_concat(source_hash = '" + placeholder +
                "', '') FROM (SELECT source_hash FROM "
                "canvas_instances WHERE page_id = '" +
                made->id + "' ORDER BY z_index, z_minor, created_at, id);"),
            "110001001\n");
  // The kept picture has its sketch layer; documents of dropped instances start blank.
  EXPECT_EQ(sql("SELECT data, schema_version FROM sketch_instances WHERE instance_id = '" + copies[4] + "';"),
            "{\"v\":1,\"strokes\":[[1,2]]}|1\n");
  EXPECT_EQ(sql("SELECT count(*) FROM sketch_instances WHERE instance_id = '" + copies[0] + "';"), "0\n");
  // A sketch gets a blank document row, unlike the dropped picture, which gets none. The rich text
  // copy likewise starts blank at version 1, although its source had been set to version 2.
  EXPECT_EQ(sql("SELECT data, schema_version FROM sketch_instances WHERE instance_id = '" + copies[6] + "';"),
            std::string(instance_docs::blank_sketch) + "|1\n");
  EXPECT_EQ(
      sql("SELECT data, schema_version FROM rich_text_instances WHERE instance_id = '" + copies[2] + "';"),
      std::string(instance_docs::blank_rich_text) + "|1\n");
  // The spreadsheet keeps its columns and three rows, without cells.
  EXPECT_EQ(
      sql("SELECT d.row_count, (SELECT group_concat(col_key || ':' || name || ':' || position, ',') FROM "
          "dataset_columns c WHERE c.dataset_id = d.id), (SELECT group_concat(cells, ',') FROM dataset_rows "
          "r "
          "WHERE r.dataset_id = d.id) FROM datasets d WHERE d.instance_id = '" +
          copies[7] + "';"),
      "3|name:Name:0,qty:Qty:1|{},{},{}\n");
  // Page settings point at the copies; unknown ids leave the tab order.
  EXPECT_EQ(sql("SELECT settings FROM nodes WHERE id = '" + made->id + "';"),
            R"({"formTabOrder":[")" + copies[0] + R"(",")" + copies[7] +
                R"("],"formDestination":{"kind":"canvas","id":")" + copies[7] + R"("},"formTargetId":")" +
                copies[4] + R"(","z":1})" + "\n");
  // The shell's answer ends with a newline that the returned settings lack, so it is cut to their
  // length before the two are compared.
  EXPECT_EQ(made->settings.value_or(""), sql("SELECT settings FROM nodes WHERE id = '" + made->id + "';")
                                             .substr(0, made->settings.value_or("").size()));

  // A template of a template gets a second suffix.
  auto again = make_template(*handle, made->id);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->name, "Weekly (template) (template)");
}

// Unlike make_template, this direction changes no content: scroll positions, documents and cells
// arrive as they are. Ids, group links, the page name and the lifecycle are what differ.
TEST_F(TemplateTest, NewFromTemplateCopiesEverythingFaithfully) {
  const std::string tpl = page("Form (template)");
  const std::string parent_group = group(tpl, std::nullopt, R"({"label":"outer"})");
  const std::string child_group = group(tpl, parent_group, R"({"label":"inner"})");
  const std::string sketch = instance(tpl, "sketch", R"({"scrollTopPx":4})");
  // The anchor is well formed but names no instance on this page. The column comparison below
  // requires it to come through unchanged.
  const std::string text =
      instance(tpl, "rich_text", R"({"caption":{"anchor":"0192a3b4-c5d6-7e8f-9a0b-1c2d3e4f5a6b"}})");
  const std::string sheet = instance(tpl, "database", "{}");
  const std::string archived = instance(tpl, "calendar", R"({"rotation":3})");
  table(sheet, 2);
  ASSERT_TRUE(instance_docs::set_sketch_doc(conn, sketch, R"({"v":1,"strokes":[[4,4]]})", 1));
  ASSERT_TRUE(instance_docs::seed_rich_text_doc_locked(conn, text, 3, true));
  ASSERT_TRUE(groups::assign(conn, child_group, {sketch, text}));
  // An archived instance is copied like the others, but its copy is active, which is why four
  // active rows are expected on the new page.
  ASSERT_TRUE(instances::archive(conn, archived, ArchiveReason::Wrong, std::nullopt));
  // The child group is listed first: the copy needs two passes.
  sql("UPDATE groups SET created_at = created_at - 100 WHERE id = '" + child_group + "';");
  const std::string folder = page("Folder");
  // The page helper makes only pages, so the row is turned into a group by hand to give the new
  // page a parent other than the root.
  sql("UPDATE nodes SET kind = 'group' WHERE id = '" + folder + "';");
  captured.clear();

  auto made = new_from_template(*handle, tpl, folder);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->name, "Form");
  EXPECT_FALSE(made->is_template);
  EXPECT_EQ(made->parent_id, folder);
  EXPECT_EQ(made->settings, std::nullopt);
  EXPECT_EQ(events(), Lines{"quillstow.hierarchy_mutation page_from_template node_id=" + made->id});

  // Every column but the ids and times is equal, judged against the source rows.
  const std::string cols =
      "kind, source_hash, x, y, width, height, z_index, z_minor, settings, schema_version";
  // The instances all have z 0, so z_minor alone puts both result sets in the same order and the
  // rows can be compared as text.
  EXPECT_EQ(
      sql("SELECT " + cols + " FROM canvas_instances WHERE page_id = '" + made->id + "' ORDER BY z_minor;"),
      sql("SELECT " + cols + " FROM canvas_instances WHERE page_id = '" + tpl + "' ORDER BY z_minor;"));
  EXPECT_EQ(sql("SELECT group_concat(lifecycle) FROM canvas_instances WHERE page_id = '" + made->id + "';"),
            "active,active,active,active\n");
  EXPECT_EQ(sql("SELECT count(*) FROM canvas_instances WHERE page_id = '" + made->id +
                "' AND id IN (SELECT id FROM "
                "canvas_instances WHERE page_id = '" +
                tpl + "');"),
            "0\n");
  // Groups: the same nesting, new ids, members in the copy of the child group.
  EXPECT_EQ(sql("SELECT c.settings, p.settings FROM groups c JOIN groups p ON c.parent_group_id = p.id WHERE "
                "c.page_id "
                "= '" +
                made->id + "' AND p.page_id = '" + made->id + "';"),
            "{\"label\":\"inner\"}|{\"label\":\"outer\"}\n");
  EXPECT_EQ(
      sql("SELECT i.kind FROM canvas_instances i JOIN groups g ON i.group_id = g.id WHERE i.page_id = '" +
          made->id + "' AND g.page_id = '" + made->id + "' ORDER BY i.z_minor;"),
      "sketch\nrich_text\n");
  const std::string docs =
      "SELECT d.data, d.schema_version FROM %s d JOIN canvas_instances i ON i.id = d.instance_id "
      "WHERE i.page_id = '%p';";
  // Fills in the table name and page id, so the same query runs on the source and the copy. Each
  // mark occurs once, and replacing the first find is enough.
  const auto doc_rows = [&](std::string table, const std::string& p) {
    std::string q = docs;
    q.replace(q.find("%s"), 2, table);
    q.replace(q.find("%p"), 2, p);
    return sql(q);
  };
  EXPECT_EQ(doc_rows("sketch_instances", made->id), doc_rows("sketch_instances", tpl));
  EXPECT_EQ(doc_rows("rich_text_instances", made->id), doc_rows("rich_text_instances", tpl));
  const auto cells = [&](const std::string& p) {
    return sql(
        "SELECT d.row_count, r.seq, r.cells FROM datasets d JOIN canvas_instances i ON i.id = d.instance_id "
        "JOIN "
        "dataset_rows r ON r.dataset_id = d.id WHERE i.page_id = '" +
        p + "' ORDER BY r.seq;");
  };
  EXPECT_EQ(cells(made->id), cells(tpl));
  // Two empty answers would also be equal, so this makes sure the comparison above really had rows
  // to compare.
  EXPECT_NE(cells(tpl), "");
  EXPECT_EQ(
      sql("SELECT count(*) FROM calendar_events e JOIN canvas_instances i ON i.id = e.instance_id WHERE "
          "i.page_id = '" +
          made->id + "';"),
      "0\n");
}

// Source and destination are the same page, so the source rows have to be fixed before copies are
// written. If new rows were picked up as sources, the count would go past 2.
TEST_F(TemplateTest, CopyOntoTheSamePageCopiesOnceAndStacksAbove) {
  const std::string p = page("Board");
  const std::string g = group(p, std::nullopt);
  const std::string a = instance(p, "sketch", "{}", 0);
  const std::string b = instance(p, "picture", R"({"caption":{"anchor":")" + a + R"("}})", 0);
  ASSERT_TRUE(groups::assign(conn, g, {a}));
  captured.clear();

  auto n = copy_page_canvases(*handle, command_dto::CopyPageCanvasesRequest{p, p});
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 2u);
  EXPECT_EQ(events(), Lines{"quillstow.instance_mutation page_canvases_copied count=2"});
  EXPECT_EQ(sql("SELECT count(*) FROM groups WHERE page_id = '" + p + "';"), "2\n");
  // The originals hold 0 and 1 and the copies follow at 2 and 3, in the order of their sources. So
  // ids[2] is the copy of the sketch and ids[3] that of the picture.
  EXPECT_EQ(sql("SELECT group_concat(z_minor) FROM (SELECT z_minor FROM canvas_instances WHERE page_id = '" +
                p + "' ORDER BY z_minor);"),
            "0,1,2,3\n");
  const auto ids = ids_on(p);
  ASSERT_EQ(ids.size(), 4u);
  EXPECT_EQ(settings_of(ids[3]), R"({"caption":{"anchor":")" + ids[2] + R"("}})");
  // DISTINCT leaves out NULL, so the ungrouped picture and its copy do not count. The two values
  // are the original group and its copy, which shows that the copied sketch did not join the old
  // group.
  EXPECT_EQ(sql("SELECT count(DISTINCT group_id) FROM canvas_instances WHERE page_id = '" + p + "';"), "2\n");

  const std::string empty = page("Empty");
  captured.clear();
  // An empty source page is a success: it answers 0 and still logs its event with count=0.
  auto zero = copy_page_canvases(*handle, empty, p);
  ASSERT_TRUE(zero) << zero.error();
  EXPECT_EQ(*zero, 0u);
  EXPECT_EQ(events(), Lines{"quillstow.instance_mutation page_canvases_copied count=0"});
}

TEST_F(TemplateTest, RefusalsAnswerTheirMessagesAndEvents) {
  const std::string p = page("Plain");
  // The name is nothing but the suffix. Taking it off leaves an empty name, which is refused with
  // name_empty.
  const std::string named = page(" (template)");
  // Has the shape of an id, so it passes the first check and is refused only when no such row is
  // found.
  const std::string unknown = "0192a3b4c5d67e8f9a0b1c2d3e4f5a6b0000";
  struct Case {
    // Held as a function so that the call runs inside the loop, after the counts are taken and the
    // captured events cleared.
    std::function<std::string()> call;
    std::string message;
    std::string event;
  };
  const auto err = [](const auto& r) { return r ? std::string("<ok>") : r.error(); };
  // The first three cases fail the shape check and log reason=invalid_id. The others carry
  // well-formed ids, fail during the operation and log its own reason, such as copy_failed.
  const std::vector<Case> cases = {
      {[&] { return err(make_template(*handle, "nope")); }, "invalid page reference",
       "quillstow.hierarchy_mutation_failed template_created reason=invalid_id"},
      {[&] { return err(new_from_template(*handle, p, "x")); }, "invalid reference",
       "quillstow.hierarchy_mutation_failed page_from_template reason=invalid_id"},
      {[&] { return err(copy_page_canvases(*handle, p, p + " ")); }, "invalid page reference",
       "quillstow.instance_mutation_failed page_canvases_copied reason=invalid_id"},
      {[&] { return err(make_template(*handle, unknown)); }, "page not found",
       "quillstow.hierarchy_mutation_failed template_created reason=make_template_failed"},
      {[&] { return err(make_template(*handle, root)); }, "target is not a page",
       "quillstow.hierarchy_mutation_failed template_created reason=make_template_failed"},
      {[&] { return err(new_from_template(*handle, named, root)); },
       FileServiceError(fse::InvalidPosition{"name_empty"}).message(),
       "quillstow.hierarchy_mutation_failed page_from_template reason=new_from_template_failed"},
      {[&] { return err(new_from_template(*handle, unknown, root)); }, "template not found",
       "quillstow.hierarchy_mutation_failed page_from_template reason=new_from_template_failed"},
      {[&] { return err(new_from_template(*handle, root, root)); }, "target is not a page",
       "quillstow.hierarchy_mutation_failed page_from_template reason=new_from_template_failed"},
      {[&] { return err(copy_page_canvases(*handle, p, unknown)); }, "page not found",
       "quillstow.instance_mutation_failed page_canvases_copied reason=copy_failed"},
  };
  for (const auto& c : cases) {
    const std::string before = counts();
    captured.clear();
    EXPECT_EQ(c.call(), c.message);
    const Lines ev = events();
    // Exactly one event is expected for a refusal. The check does not end the test, so back()
    // below is guarded against an empty list.
    EXPECT_EQ(ev.size(), 1u) << c.message;
    if (!ev.empty()) {
      EXPECT_EQ(ev.back(), c.event);
    }
    EXPECT_EQ(counts(), before) << c.message;
  }
}

// Only the groups of the source page are copied, so a parent on another page never gets a copy.
// The passes over the groups then stop making progress, and this must end in an error, not an
// endless loop or a group without its parent.
TEST_F(TemplateTest, GroupWhoseParentIsOnAnotherPageDoesNotConverge) {
  const std::string a = page("A");
  const std::string b = page("B");
  const std::string outside = group(a, std::nullopt);
  const std::string g = group(b, std::nullopt);
  instance(b, "sketch", "{}");
  // The link is written straight into the table, with foreign keys off for that shell session
  // only.
  sql("PRAGMA foreign_keys = OFF; UPDATE groups SET parent_group_id = '" + outside + "' WHERE id = '" + g +
      "';");
  const std::string before = counts();
  auto r = new_from_template(*handle, b, root);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "internal: group remap did not converge");
  EXPECT_EQ(counts(), before);
}

// A document insert refused half-way leaves no page, instance, group, document or table behind.
TEST_F(TemplateTest, FailureHalfWayLeavesNothing) {
  const std::string p = page("Full");
  const std::string g = group(p, std::nullopt);
  const std::string s = instance(p, "spreadsheet", "{}", 0);
  table(s, 2);
  const std::string k = instance(p, "sketch", "{}", 1);
  ASSERT_TRUE(groups::assign(conn, g, {k}));
  ASSERT_TRUE(instance_docs::set_sketch_doc(conn, k, R"({"v":1,"strokes":[]})", 1));
  instance(p, "rich_text", "{}", 2);
  // The trigger is created after the setup because it refuses inserts from anyone, the fixture
  // included. Its message is what the loop looks for, to be sure that this insert caused the
  // failure.
  sql("CREATE TRIGGER refuse_docs BEFORE INSERT ON rich_text_instances BEGIN SELECT RAISE(ABORT, 'no "
      "documents'); END;");
  const std::string before = counts();
  // Runs the three operations in turn over the same page, so each one also shows that the one
  // before it left nothing to trip over.
  for (int body = 0; body < 3; ++body) {
    captured.clear();
    std::string error;
    if (body == 0) error = error_or(make_template(*handle, p), "<ok>");
    if (body == 1) error = error_or(new_from_template(*handle, p, root), "<ok>");
    // A refused copy has no value and gives 99. Success would give 3, the number of instances on
    // the page, so the two cannot be confused.
    if (body == 2) error = std::to_string(copy_page_canvases(*handle, p, p).value_or(99)) + "";
    if (body < 2)
      EXPECT_NE(error.find("no documents"), std::string::npos) << error;
    else
      EXPECT_EQ(error, "99");
    EXPECT_EQ(counts(), before) << body;
  }
}

// Templates refer to a placeholder blob, so an operation could store a file before it notices that
// it may not write. Files, reference counts and rows are therefore all compared.
TEST_F(TemplateTest, ReadOnlyNotebookLeavesTheBlobStoreAlone) {
  const std::string p = page("Page");
  instance(p, "picture", "{}");
  ASSERT_TRUE(shutdown());
  // The version is changed while the notebook is closed, so that open() meets it. The fixture's
  // writing helpers are used only before this point.
  bundle_cli(bundle, "PRAGMA user_version = 19;");
  auto opened = open(bundle);
  ASSERT_TRUE(opened) << opened.error();
  const auto listing = [&] {
    // Sorted because find promises no order, and the two listings are compared as plain text.
    return test::run("cd " + test::shell_quote(bundle.string()) + " && find blobs | sort").out;
  };
  const std::string blobs_before = listing();
  const std::string rows_before = sql("SELECT hash, refcount FROM blobs ORDER BY hash;");
  const std::string before = counts();
  captured.clear();
  const std::string ro = FileServiceError(fse::ReadOnlyBundle{}).message();
  // A success would give the empty fallback, which differs from the read-only message, so it
  // cannot pass unnoticed.
  EXPECT_EQ(error_or(make_template(*handle, p), ""), ro);
  EXPECT_EQ(error_or(new_from_template(*handle, p, root), ""), ro);
  EXPECT_EQ(error_or(copy_page_canvases(*handle, p, p), ""), ro);
  EXPECT_EQ(events(),
            (Lines{"quillstow.hierarchy_mutation_failed template_created reason=make_template_failed",
                   "quillstow.hierarchy_mutation_failed page_from_template reason=new_from_template_failed",
                   "quillstow.instance_mutation_failed page_canvases_copied reason=copy_failed"}));
  EXPECT_EQ(listing(), blobs_before);
  EXPECT_EQ(sql("SELECT hash, refcount FROM blobs ORDER BY hash;"), rows_before);
  EXPECT_EQ(counts(), before);
}

}  // namespace
}  // namespace quillstow::template_dispatch
