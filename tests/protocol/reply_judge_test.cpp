// Replies judged from outside: Python's json module (member order kept) and `jq -c` read what the
// writers make of rows that the real stores returned.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "canvas/blob_store.hpp"
#include "canvas/groups.hpp"
#include "canvas/instance_lifecycle.hpp"
#include "canvas/instances.hpp"
#include "notebook/nodes.hpp"
#include "notebook_db.hpp"
#include "outside_judges.hpp"
#include "protocol/canvas_reply.hpp"
#include "protocol/health_reply.hpp"
#include "protocol/node_reply.hpp"
#include "protocol/reply.hpp"
#include "test_support.hpp"

namespace quillstow::command_dto {
namespace {

using test::run;
using test::shell_quote;

using judge::jq;
using judge::python_leaves;

// Takes rows from the real node, instance, group and blob stores, encodes them and checks the text
// in three ways. Exact strings pin member order and escaping, python_leaves shows the type and
// value another parser sees, and jq must return the text unchanged. The Replies fixture supplies
// the notebook database and inserts nodes; ids, positions and times are taken from the returned
// rows because they differ from run to run. Health reports need no store and are built by hand.
std::string node_text(const NodeRow& n) { return encode_reply(node_reply(), n); }

// Builds the leaf form of a string value without escaping anything, so it suits ids, hashes and
// positions. Texts with quotes or control characters are spelled out in the expectations instead.
std::string str(std::string_view s) { return "str \"" + std::string(s) + "\""; }

class Replies : public test::NotebookDb {
 protected:
  void SetUp() override {
    NotebookDb::SetUp();
    unlock();  // the stores take the connection lock themselves
  }
  // Appends the node under the given parent; a notebook root passes nullopt. EXPECT is used
  // because gtest's ASSERT macros cannot return from a function that has a result.
  NodeRow insert(NodeKind kind, std::optional<std::string> parent, std::string name) {
    auto row = nodes::insert_node(connection(),
                                  NewNode{kind, std::move(parent), std::move(name), node_position::Append{}});
    EXPECT_TRUE(row) << row.error().message();
    return *row;
  }
};

TEST_F(Replies, NodesFromTheNodeStore) {
  const NodeRow root = insert(NodeKind::Notebook, std::nullopt, "Root \x1b \xC3\xA9 \xE6\xBC\xA2");
  NodeRow page = insert(NodeKind::Page, root.id, "Page \"q\" \\ \t");
  {
    // The inner block releases the lock before nodes::get_node takes it for itself.
    auto g = db::lock_connection(connection());
    ASSERT_TRUE(g);
    // Sets the two columns directly, since NewNode carries neither. The settings text gets a real
    // line break, which the reply must escape.
    ASSERT_TRUE(g->database().exec(
        "UPDATE nodes SET settings = '{\"a\":1,\"t\":\"x\ny\"}', is_template = 1 WHERE id = '" + page.id +
        "'"));
  }
  auto reread = nodes::get_node(connection(), page.id);
  // Two checks: the first that the read succeeded, the second that it found a row.
  ASSERT_TRUE(reread && *reread);
  page = **reread;
  // Read again because adding the page changed the root: the row returned by insert predates its
  // child, while the reply is expected to say child_count 1.
  auto root_now = nodes::get_node(connection(), root.id);
  ASSERT_TRUE(root_now && *root_now);

  const std::string root_text = node_text(**root_now);
  const std::string page_text = node_text(page);
  // The member order is the reply's: is_archived and settings before the times.
  EXPECT_EQ(root_text,
            "{\"id\":\"" + root.id +
                "\",\"kind\":\"notebook\",\"parent_id\":null,\"name\":\"Root \\u001b \xC3\xA9 \xE6\xBC\xA2\","
                "\"position\":\"" +
                root.position +
                "\",\"child_count\":1,\"is_template\":false,\"is_archived\":false,"
                "\"settings\":null,\"created_at\":" +
                std::to_string(root.created_at) +
                ",\"updated_at\":" + std::to_string((**root_now).updated_at) + "}");
  const std::string times_page = "$.created_at int " + std::to_string(page.created_at) +
                                 "\n$.updated_at int " + std::to_string(page.updated_at) + "\n";
  // The type word in each leaf proves that times and counts arrive as integers and flags as
  // booleans. The closing -- line ends the leaves of one text.
  EXPECT_EQ(python_leaves({page_text}),
            "$.id " + str(page.id) + "\n$.kind str \"page\"\n$.parent_id " + str(root.id) +
                "\n$.name str \"Page \\\"q\\\" \\\\ \\t\"\n$.position " + str(page.position) +
                "\n$.child_count int 0\n$.is_template bool true\n$.is_archived bool false\n"
                "$.settings str \"{\\\"a\\\":1,\\\"t\\\":\\\"x\\ny\\\"}\"\n" +
                times_page + "--\n");
  // Python's view is the same however the line break was escaped, so the raw text is searched for
  // the short \n form as well.
  EXPECT_NE(page_text.find(R"("settings":"{\"a\":1,\"t\":\"x\ny\"}")"), std::string::npos) << page_text;

  const std::vector<NodeRow> roots = {**root_now};
  const std::string open_text = encode_reply(opened_notebook_reply(), OpenedNotebook{roots});
  EXPECT_EQ(open_text, "{\"root_nodes\":[" + root_text + "]}");
  const std::vector<NodeRow> both = {**root_now, page};
  const std::string list_text = encode_reply(node_list_reply(), both);
  EXPECT_EQ(list_text, "[" + root_text + "," + page_text + "]");
  // An empty list is written as [], not null.
  EXPECT_EQ(encode_reply(node_list_reply(), {}), "[]");
  // Equality with jq's output means the text was already compact and used the same escapes and
  // number forms as jq.
  for (const std::string& t : {root_text, page_text, open_text, list_text}) EXPECT_EQ(jq(t), t);
}

TEST_F(Replies, InstancesGroupsAndPictures) {
  const NodeRow root = insert(NodeKind::Notebook, std::nullopt, "N");
  const NodeRow page = insert(NodeKind::Page, root.id, "P");
  auto store = blob_store::open(path().parent_path() / "blobs", connection());
  ASSERT_TRUE(store) << store.error().message();
  auto blob = blob_store::put_bytes(*store, "picture bytes");
  ASSERT_TRUE(blob);

  const std::string settings = "{\"caption\":\"l1\\nl2 \xC3\xA9\",\"n\":2}";
  // The placement reads x, y, width, height, z_index, and the last argument comes back as
  // schema_version. The settings hold a backslash and an n rather than a line break, so the reply
  // doubles the backslash.
  auto active = instances::create_in_txn(connection(), page.id, "picture", blob->hash,
                                         InstancePlacement{-40, 7, 100, 50, 3}, settings, 1);
  ASSERT_TRUE(active) << active.error().message();
  auto other = instances::create_in_txn(connection(), page.id, "rich_text", blob->hash,
                                        InstancePlacement{0, -9, 1, 1, -2}, "{}", 2);
  ASSERT_TRUE(other);
  // The note goes in with spaces around it and is expected back trimmed, as "why é".
  auto archived =
      instances::archive(connection(), other->id, ArchiveReason::Other, std::string("  why \xC3\xA9 "));
  ASSERT_TRUE(archived) << archived.error().message();
  // The expected tail dereferences this time, so the test stops here if archiving left it unset.
  ASSERT_TRUE(archived->lifecycle_at);
  auto group = groups::create(connection(), page.id, std::nullopt, "{\"label\":\"G\\u0001\"}");
  ASSERT_TRUE(group) << group.error().message();

  const std::string active_text = encode_reply(instance_shape(), *active);
  const std::string archived_text = encode_reply(instance_shape(), *archived);
  EXPECT_EQ(active_text, "{\"id\":\"" + active->id + "\",\"page_id\":\"" + page.id +
                             "\",\"kind\":\"picture\",\"source_hash\":\"" + blob->hash +
                             "\",\"x\":-40,\"y\":7,\"width\":100,\"height\":50,\"z_index\":3,\"z_minor\":" +
                             std::to_string(active->z_minor) +
                             ",\"settings\":\"{\\\"caption\\\":\\\"l1\\\\nl2 \xC3\xA9\\\",\\\"n\\\":2}\","
                             "\"schema_version\":1,\"created_at\":" +
                             std::to_string(active->created_at) +
                             ",\"updated_at\":" + std::to_string(active->updated_at) +
                             ",\"group_id\":null,\"lifecycle\":\"active\","
                             "\"lifecycle_reason\":null,\"lifecycle_note\":null,\"lifecycle_at\":null}");
  const std::string tail =
      "$.group_id null\n$.lifecycle str \"archived\"\n$.lifecycle_reason str \"other\"\n"
      "$.lifecycle_note str \"why \\u00e9\"\n$.lifecycle_at int " +
      std::to_string(*archived->lifecycle_at) + "\n--\n";
  const std::string leaves = python_leaves({archived_text});
  // Keeps the unsigned subtraction below from wrapping, which would make substr throw instead of
  // reporting a failed check.
  ASSERT_GE(leaves.size(), tail.size());
  EXPECT_EQ(leaves.substr(leaves.size() - tail.size()), tail) << leaves;
  EXPECT_NE(leaves.find("$.x int 0\n$.y int -9\n$.width int 1\n$.height int 1\n$.z_index int -2\n"),
            std::string::npos)
      << leaves;
  EXPECT_NE(leaves.find("$.settings str \"{}\"\n$.schema_version int 2\n$.created_at"), std::string::npos)
      << leaves;

  const std::string group_text = encode_reply(group_shape(), *group);
  EXPECT_EQ(python_leaves({group_text}),
            "$.id " + str(group->id) + "\n$.page_id " + str(page.id) +
                "\n$.parent_group_id null\n"
                "$.settings str \"{\\\"label\\\":\\\"G\\\\u0001\\\"}\"\n$.schema_version int " +
                std::to_string(group->schema_version) + "\n$.created_at int " +
                std::to_string(group->created_at) + "\n$.updated_at int " +
                std::to_string(group->updated_at) + "\n--\n");

  // The size is 2^53 - 1, the top of the range in which a double holds each integer exactly, so it
  // also survives a reader that parses numbers as doubles. The width is the largest 32-bit
  // unsigned value.
  const PhotoBlobDto photo{blob->hash, 9007199254740991u, "image/png", 4294967295u, 1, true};
  const std::string photo_text = encode_reply(photo_blob_shape(), photo);
  EXPECT_EQ(photo_text, "{\"blob_sha256\":\"" + blob->hash +
                            "\",\"size_bytes\":9007199254740991,\"mime\":\"image/png\","
                            "\"intrinsic_width\":4294967295,\"intrinsic_height\":1,\"deduped\":true}");
  const std::vector<InstanceDto> listed = {*active, *archived};
  const std::string list_text = encode_reply(instance_list_shape(), listed);
  // List entries must be identical to the instances encoded alone, whether active or archived.
  EXPECT_EQ(list_text, "[" + active_text + "," + archived_text + "]");
  for (const std::string& t : {active_text, archived_text, group_text, photo_text, list_text})
    EXPECT_EQ(jq(t), t);
}

TEST(HealthReply, FindingsAndRemaining) {
  EXPECT_EQ(encode_reply(health_report_reply(), HealthReport{}), R"({"findings":[],"has_critical":false})");
  const HealthReport report{{{"integrity", Severity::Critical, "row 3 \"bad\"\n", false},
                             {"blob_orphan_file", Severity::Warning, "1 file", true}},
                            true};
  // Uses the encode_reply form that hands over the writer, for a reply with no shape of its own.
  // Each key must be followed by exactly one value.
  const std::string text = encode_reply([&](json::Writer& out) {
    out.begin_object();
    out.key("vacuumed");
    out.boolean(false);
    out.key("remaining");
    // The report's own shape writes the value of "remaining", so the nested report has the same
    // form as a standalone one.
    health_report_reply().write(out, report);
    out.end_object();
  });
  EXPECT_EQ(
      text,
      R"({"vacuumed":false,"remaining":{"findings":[{"check":"integrity","severity":"critical","detail":"row 3 \"bad\"\n","repairable":false},)"
      R"({"check":"blob_orphan_file","severity":"warning","detail":"1 file","repairable":true}],"has_critical":true}})");
  EXPECT_EQ(jq(text), text);
}

}  // namespace
}  // namespace quillstow::command_dto
