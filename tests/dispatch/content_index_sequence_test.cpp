// The search index through a scripted sequence of content commands, judged after every step by
// the view the sqlite3 shell computes from the source tables: node inserts, renames, a move to
// another notebook root and the delete of a subtree with two pages; pictures with captions,
// rich-text saves, a table changed through the exported upkeep, a calendar removed; tags and
// metadata that must follow their items. An index write that fails leaves the reply unchanged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dispatch/hierarchy_dispatch.hpp"
#include "dispatch/instance_dispatch.hpp"
#include "dispatch/rich_text_dispatch.hpp"
#include "json/codec.hpp"
#include "search/canvas_upkeep.hpp"
#include "tag_fixture.hpp"

namespace quillstow {
namespace {

using test::item_id;
using test::Lines;
using test::text_of;

class ContentIndexSequence : public test::TagNotebook {
 protected:
  // The whole index against the shell's view; rows of `skip` (node ids the sequence leaves out
  // on purpose) are not compared.
  std::string judge(const std::vector<std::string>& skip = {}) {
    std::string ids = "''";
    for (const auto& s : skip) ids += ", '" + s + "'";
    return judge_index("source_id NOT IN (" + ids + ")");
  }
  NodeRow add(NodeKind kind, const std::optional<std::string>& parent, const std::string& name) {
    auto r = hierarchy_dispatch::insert_node(*handle, NewNode{kind, parent, name, node_position::Append{}});
    EXPECT_TRUE(r) << r.error();
    return r.value_or(NodeRow{});
  }
  InstanceDto place(const std::string& page, const std::string& kind, const std::string& settings = "{}") {
    auto r = instance_dispatch::create_instance(
        *handle, {{page, 0, 0, 10, 10, 0, settings}, kind, std::string(64, 'a')});
    EXPECT_TRUE(r) << r.error();
    return r.value_or(InstanceDto{});
  }
  // The connection of the open notebook, for the upkeep the table bodies of other commands call.
  NotebookConnection store() {
    auto active = handle->lock_active();
    return *active->database();
  }
  Lines search_failures() const { return test::event_lines(captured, {"quillstow.search_mutation_failed"}); }
};

TEST_F(ContentIndexSequence, EveryStepLeavesTheIndexTheShellExpects) {
  open_tags("Sequence.quillstow");
  // The pictures' blob, as a picture import would have stored it.
  exec("INSERT INTO blobs(hash, size_bytes, created_at, updated_at) VALUES ('" + std::string(64, 'a') +
       "', 1, 1000, 1000);");
  EXPECT_EQ(judge(), "");

  // Nodes: insert, rename, a move to another notebook root carrying its tags and metadata.
  const NodeRow other = add(NodeKind::Notebook, std::nullopt, "Other root");
  const NodeRow travel = add(NodeKind::Group, root, "Travel");
  const NodeRow lisbon = add(NodeKind::Page, travel.id, "Lisbon");
  const NodeRow porto = add(NodeKind::Page, travel.id, "Porto");
  const NodeRow home = add(NodeKind::Page, root, "Home");
  EXPECT_EQ(judge(), "");
  ASSERT_TRUE(hierarchy_dispatch::rename_node(*handle, {lisbon.id, "Lisboa"}));
  apply(tag("Trip"), "node", lisbon.id);
  set_text("node", porto.id, "place", "Ribeira");
  EXPECT_EQ(judge(), "");
  ASSERT_TRUE(
      hierarchy_dispatch::move_node(*handle, {travel.id, other.id, node_position::Append{}}).value().moved());
  EXPECT_EQ(judge(), "");
  // A copy is left out of the index on purpose.
  const NodeRow copy = hierarchy_dispatch::clone_node(*handle, home.id).value();
  EXPECT_EQ(judge({copy.id}), "");

  // Canvas content on both pages of the moved group and on the page that stays.
  const InstanceDto harbour = place(lisbon.id, "picture", R"({"caption":"Harbour at dusk","alt":"boats"})");
  const InstanceDto bridge = place(porto.id, "picture", R"({"caption":"Bridge"})");
  EXPECT_EQ(judge({copy.id}), "");
  ASSERT_TRUE(instance_dispatch::update_instance(
      *handle, {harbour.id, 0, 0, 10, 10, 0, std::nullopt, R"({"alt":"quay"})"}));
  apply(tag("Boats"), "instance", harbour.id);
  EXPECT_EQ(judge({copy.id}), "");

  const InstanceDto note =
      rich_text_dispatch::create_rich_text_instance(*handle, {home.id, 0, 0, 10, 10, 0, "{}", false}).value();
  ASSERT_TRUE(rich_text_dispatch::set_rich_text_instance_doc(
      *handle,
      {note.id, R"({"type":"doc","content":[{"type":"heading","content":[{"type":"text","text":"Plan"}]},)"
                R"({"type":"paragraph","content":[{"type":"text","text":"Walk the quay"}]}]})"}));
  EXPECT_EQ(judge({copy.id}), "");

  // A table on Porto, changed as the table bodies change it: the shell writes, the upkeep follows.
  const InstanceDto sheet = place(porto.id, "spreadsheet");
  const std::string ds = item_id('c', 1), r1 = item_id('d', 1), r2 = item_id('d', 2);
  dataset(ds, sheet.id);
  exec(
      "INSERT INTO dataset_columns(id, dataset_id, col_key, name, position, created_at, updated_at) VALUES "
      "('" +
      item_id('e', 1) + "', '" + ds +
      "', 'city', 'City', 0, 1000, 1000),"
      "('" +
      item_id('e', 2) + "', '" + ds +
      "', 'c_1', 'Note', 1, 1000, 1000),"
      "('" +
      item_id('e', 3) + "', '" + ds +
      "', 'cX1', 'Other', 2, 1000, 1000);"
      "INSERT INTO dataset_rows(id, dataset_id, seq, cells, created_at, updated_at) VALUES "
      "('" +
      r1 + "', '" + ds +
      "', 0, '{\"city\":\"Porto\",\"c_1\":\"wine\",\"cX1\":\"tiles\"}', 1000, 1000),"
      "('" +
      r2 + "', '" + ds + "', 1, '{\"city\":\"Braga\",\"c_1\":\"rain\",\"cX1\":7}', 1000, 1000);");
  search_index::index_dataset(store(), sheet.id);
  EXPECT_EQ(judge({copy.id}), "");
  exec("UPDATE dataset_rows SET cells = json_set(cells, '$.city', 'Gaia') WHERE id = '" + r1 + "';");
  search_index::index_dataset_cells(store(), sheet.id, r1, "city", json::parse(R"("Gaia")").value());
  exec("UPDATE dataset_columns SET name = 'Town' WHERE col_key = 'city';");
  search_index::index_dataset_column(store(), sheet.id, "city", "Town");
  EXPECT_EQ(judge({copy.id}), "");
  exec(
      "DELETE FROM dataset_columns WHERE col_key = 'c_1';"
      "UPDATE dataset_rows SET cells = json_remove(cells, '$.c_1');");
  search_index::remove_dataset_column(store(), sheet.id, "c_1");
  EXPECT_EQ(judge({copy.id}), "");
  apply(tag("Rows"), "dataset_row", r2);
  exec("DELETE FROM dataset_rows WHERE id = '" + r2 + "';");
  search_index::remove_dataset_row(store(), sheet.id, r2);
  tag_dispatch::purge_items(*handle->lock_active(), std::vector<tags::ItemRef>{{"dataset_row", r2}});
  EXPECT_EQ(judge({copy.id}), "");

  // A calendar on Home, its events indexed as the import does, then removed by its command.
  const InstanceDto cal = place(home.id, "calendar");
  exec(
      "INSERT INTO calendar_events(id, instance_id, summary, location, description, start_utc, end_utc, "
      "created_at, "
      "updated_at) VALUES ('" +
      item_id('9', 1) + "', '" + cal.id +
      "', 'Ferry', 'Pier 2', 'Bring tickets', 0, 0, 1000, 1000),"
      "('" +
      item_id('9', 2) + "', '" + cal.id + "', 'Market', '', '', 0, 0, 1000, 1000);");
  search_index::index_calendar_events(store(), cal.id);
  EXPECT_EQ(judge({copy.id}), "");
  ASSERT_TRUE(instance_dispatch::delete_instance(*handle, {cal.id}));
  EXPECT_EQ(judge({copy.id}), "");

  // The moved group with its two pages (pictures, table, tags and metadata) goes in one delete.
  ASSERT_TRUE(hierarchy_dispatch::delete_node(*handle, travel.id));
  EXPECT_EQ(judge({copy.id}), "");
  EXPECT_EQ(cli("SELECT count(*) FROM search_index WHERE scope IN ('" + lisbon.id + "', '" + porto.id +
                "') OR source_id LIKE '%" + bridge.id + "%';"),
            "0\n");
  EXPECT_EQ(search_failures(), Lines{});
}

TEST_F(ContentIndexSequence, AFailingIndexWriteLeavesTheReplyAlone) {
  open_tags("Failing.quillstow");
  exec("INSERT INTO blobs(hash, size_bytes, created_at, updated_at) VALUES ('" + std::string(64, 'a') +
       "', 1, 1000, 1000);");
  const NodeRow page = add(NodeKind::Page, root, "Page");
  const InstanceDto note =
      rich_text_dispatch::create_rich_text_instance(*handle, {page.id, 0, 0, 10, 10, 0, "{}", false}).value();
  exec(
      "CREATE TEMP TRIGGER index_refuses BEFORE INSERT ON search_index BEGIN SELECT RAISE(ABORT, 'refused'); "
      "END;");
  captured.clear();
  const std::string doc =
      R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"Quay"}]}]})";
  EXPECT_EQ(text_of(rich_text_dispatch::set_rich_text_instance_doc(*handle, {note.id, doc})), "ok");
  auto pic = instance_dispatch::create_instance(
      *handle, {{page.id, 0, 0, 10, 10, 0, R"({"caption":"Harbour"})"}, "picture", std::string(64, 'a')});
  ASSERT_TRUE(pic) << pic.error();
  EXPECT_EQ(pic->settings, R"({"caption":"Harbour"})");
  auto renamed = hierarchy_dispatch::rename_node(*handle, {page.id, "Renamed"});
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_EQ(renamed->name, "Renamed");
  EXPECT_EQ(
      search_failures(),
      (Lines{"quillstow.search_mutation_failed search_index_failed source_kind=canvas source_id=" + note.id +
                 " reason=index_write_failed",
             "quillstow.search_mutation_failed search_index_failed source_kind=picture_caption source_id=" +
                 pic->id + " reason=index_write_failed",
             "quillstow.search_mutation_failed search_index_failed source_kind=node source_id=" + page.id +
                 " reason=index_write_failed"}));
  // The documents are stored all the same.
  EXPECT_EQ(rich_text_dispatch::get_rich_text_instance(*handle, {note.id}).value().data, doc);
}

}  // namespace
}  // namespace quillstow
