// The canvas instance bodies: the refusals decided before the notebook is looked at (settings cap,
// geometry, kind, archive reason, canvas id form), the store errors and their rejection events,
// the upkeep of a delete (index rows and tags, judged by the sqlite3 shell), and read-only notebooks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dispatch/instance_dispatch.hpp"
#include "tag_fixture.hpp"

namespace quillstow::instance_dispatch {
namespace {

using test::item_id;
using test::Lines;
using test::text_of;

const std::string kBlob(64, 'a');

class InstanceBodies : public test::TagNotebook {
 protected:
  void open_page() {
    open_tags("Instances.quillstow");
    page = item_id('a', 1);
    node(page, "page", root, "P");
    exec("INSERT OR IGNORE INTO blobs(hash, size_bytes, created_at, updated_at) VALUES ('" + kBlob +
         "', 1, 1000, 1000);");
  }
  command_dto::CreateInstanceRequest create_request(std::string kind = "picture",
                                                    std::string settings = "{}") const {
    return {{page, 1, 2, 30, 40, 0, std::move(settings)}, std::move(kind), kBlob};
  }
  // Streams without a target of their own arrive on the catch-all targets, their name in `stream`:
  // "stream op fields" of those whose stream starts with `prefix`.
  Lines stream_events(std::string_view prefix) const {
    Lines out;
    for (const auto& e : captured.events()) {
      const std::string stream = e.field("stream").value_or("");
      if (e.target.starts_with("quillstow.audit") && stream.starts_with(prefix))
        out.push_back(stream + " " + e.field("op").value_or("") + " " + e.field("fields").value_or(""));
    }
    return out;
  }
  Lines instance_events() const { return stream_events("quillstow.instance_mutation"); }
  Lines link_events() const { return stream_events("quillstow.notebook_link"); }
  static std::string rejection(const std::string& reason) {
    return "quillstow.instance_mutation_failed instance_rejected reason=" + reason;
  }

  std::string page;
};

TEST_F(InstanceBodies, RefusalsBeforeTheNotebookIsLookedAt) {
  // No notebook open: each of these is refused on its own terms, not with "no active notebook".
  page = "p";
  const struct {
    command_dto::CreateInstanceRequest request;
    std::string reason;
    std::string message;
  } cases[] = {
      {create_request("picture", std::string(65537, 'x')), "payload_too_large",
       "instance settings exceed 65536 byte cap"},
      {{{page, 0, 0, 0, 40, 0, "{}"}, "picture", kBlob},
       "invalid_geometry",
       "instance width/height must be > 0"},
      {{{page, 0, 0, 30, -1, 0, "{}"}, "picture", kBlob},
       "invalid_geometry",
       "instance width/height must be > 0"},
      {create_request("Picture"), "unknown_kind", "unknown instance kind: Picture"},
      {create_request("rich-text"), "unknown_kind", "unknown instance kind: rich-text"},
  };
  for (const auto& c : cases) {
    captured.clear();
    EXPECT_EQ(text_of(create_instance(*handle, c.request)), c.message) << c.reason;
    EXPECT_EQ(instance_events(), Lines{rejection(c.reason)}) << c.reason;
  }
  captured.clear();
  EXPECT_EQ(text_of(update_instance(*handle, {"i", 0, 0, 30, 0, 0, std::nullopt, "{}"})),
            "instance width/height must be > 0");
  EXPECT_EQ(text_of(archive_instance(*handle, {"i", "Other", std::nullopt})), "invalid archive reason");
  EXPECT_EQ(instance_events(), (Lines{rejection("invalid_geometry"), rejection("invalid_lifecycle")}));
  // Within the caps, the frame answers.
  EXPECT_EQ(text_of(create_instance(*handle, create_request("picture", std::string(65536, 'x')))),
            "no active notebook");
  EXPECT_EQ(text_of(archive_instance(*handle, {"i", "other", std::nullopt})), "no active notebook");
}

TEST_F(InstanceBodies, ResolveCanvasChecksTheIdFormThenLooksItUp) {
  open_page();
  auto made = create_instance(*handle, create_request("sketch"));
  ASSERT_TRUE(made) << made.error();
  captured.clear();
  const std::string uuid_g = "g" + made->id.substr(1);
  for (const std::string& bad : {std::string(35, '-'), std::string(37, '-'), uuid_g}) {
    EXPECT_EQ(text_of(resolve_canvas(*handle, {bad})), "invalid canvas reference") << bad;
  }
  auto dashes = resolve_canvas(*handle, {std::string(36, '-')});
  ASSERT_TRUE(dashes) << dashes.error();
  EXPECT_EQ(dashes->page_id, std::nullopt);
  std::string upper = made->id;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(resolve_canvas(*handle, {upper}).value().page_id, std::nullopt);
  EXPECT_EQ(resolve_canvas(*handle, {made->id}).value().page_id, page);
  EXPECT_EQ(link_events(), (Lines{
                               "quillstow.notebook_link notebook_link_rejected ",
                               "quillstow.notebook_link notebook_link_rejected ",
                               "quillstow.notebook_link notebook_link_rejected ",
                               "quillstow.notebook_link notebook_link_not_found ",
                               "quillstow.notebook_link notebook_link_not_found ",
                               "quillstow.notebook_link notebook_link_resolved ",
                           }));
}

TEST_F(InstanceBodies, CreateUpdateArchiveRetrieveAndTheirErrors) {
  open_page();
  captured.clear();
  auto made = create_instance(*handle, create_request("picture", R"({"caption":"Harbour"})"));
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->lifecycle, Lifecycle{});
  EXPECT_EQ(instance_events(), Lines{"quillstow.instance_mutation instance_created page_id=" + page +
                                     " kind=picture sha256_prefix=aaaaaaaa"});
  EXPECT_EQ(cli("SELECT text FROM search_index WHERE source_kind = 'picture_caption';"), "Harbour\n");

  auto moved = update_instance(*handle, {made->id, 5, 6, 7, 8, 0, std::nullopt, R"({"caption":"Quay"})"});
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(moved->x, 5);
  EXPECT_EQ(cli("SELECT text FROM search_index WHERE source_kind = 'picture_caption';"), "Quay\n");

  auto archived = archive_instance(*handle, {made->id, "wrong", std::nullopt});
  ASSERT_TRUE(archived) << archived.error();
  EXPECT_EQ(text_of(archive_instance(*handle, {made->id, "wrong", std::nullopt})),
            "already archived: " + made->id);
  ASSERT_TRUE(retrieve_instance(*handle, {made->id}));
  EXPECT_EQ(text_of(retrieve_instance(*handle, {made->id})), "not archived: " + made->id);

  captured.clear();
  EXPECT_EQ(text_of(create_instance(*handle, {{"missing", 0, 0, 1, 1, 0, "{}"}, "picture", kBlob})),
            "node not found: missing");
  EXPECT_EQ(text_of(create_instance(*handle, {{page, 0, 0, 1, 1, 0, "{}"}, "picture", std::string(64, 'b')})),
            "instance source blob not found: " + std::string(64, 'b'));
  EXPECT_EQ(text_of(update_instance(*handle, {"missing", 0, 0, 1, 1, 0, std::nullopt, "{}"})),
            "canvas instance not found: missing");
  EXPECT_EQ(text_of(delete_instance(*handle, {"missing"})), "canvas instance not found: missing");
  EXPECT_EQ(instance_events(), (Lines{rejection("page_missing"), rejection("source_missing"),
                                      rejection("not_found"), rejection("not_found")}));
  EXPECT_EQ(tag_events(), Lines{});

  auto listed = list_instances(*handle, {page});
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 1u);
  EXPECT_EQ(list_instances(*handle, {"unknown"}).value().size(), 0u);
}

TEST_F(InstanceBodies, DeleteRemovesTheTablesIndexRowsAndTags) {
  open_page();
  table(1, page, 2);
  exec(
      "INSERT INTO search_index(source_kind, source_id, scope, field, text) VALUES "
      "('dataset_cell', '" +
      item_id('c', 1) + "#" + item_id('d', 100) + "#name', '" + page + "', 'cell', 'Lisbon');");
  const std::string red = tag("Red");
  apply(red, "dataset_row", item_id('d', 101));
  apply(red, "instance", item_id('b', 1));
  captured.clear();
  ASSERT_TRUE(delete_instance(*handle, {item_id('b', 1)}));
  EXPECT_EQ(instance_events(),
            Lines{"quillstow.instance_mutation instance_deleted instance_id=" + item_id('b', 1)});
  EXPECT_EQ(
      cli("SELECT count(*) FROM item_tags; SELECT count(*) FROM search_index WHERE source_kind <> 'node';"),
      "0\n0\n");
  EXPECT_EQ(tag_events(),
            Lines{"quillstow.tag_mutation tag_items_purged items=4 tag_rows=2 meta_rows=0 index_rows=2"});
}

TEST_F(InstanceBodies, ReadOnlyNotebookChangesNothing) {
  open_page();
  auto made = create_instance(*handle, create_request("sketch"));
  ASSERT_TRUE(made) << made.error();
  ASSERT_TRUE(shutdown());
  cli("PRAGMA user_version = 19;");
  ASSERT_TRUE(open(bundle));
  const std::string before = cli("SELECT * FROM canvas_instances; SELECT * FROM blobs;");
  captured.clear();
  EXPECT_EQ(text_of(create_instance(*handle, create_request())), "notebook is open read-only");
  EXPECT_EQ(text_of(update_instance(*handle, {made->id, 0, 0, 1, 1, 0, std::nullopt, "{}"})),
            "notebook is open read-only");
  EXPECT_EQ(text_of(delete_instance(*handle, {made->id})), "notebook is open read-only");
  EXPECT_EQ(text_of(archive_instance(*handle, {made->id, "other", std::string("n")})),
            "notebook is open read-only");
  EXPECT_EQ(instance_events(), Lines(4, rejection("read_only")));
  EXPECT_EQ(cli("SELECT * FROM canvas_instances; SELECT * FROM blobs;"), before);
}

}  // namespace
}  // namespace quillstow::instance_dispatch
