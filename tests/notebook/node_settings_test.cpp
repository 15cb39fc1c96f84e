// Page settings and the template flag: only pages take them, the size limit comes first, and
// every refusal has its event.
#include "notebook/node_settings.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "nodes_fixture.hpp"

namespace quillstow::test {
namespace {

// Flattens a result into one string, so a single comparison covers either the error's debug text
// or the stored settings and flag. A null settings column prints as <null>, which keeps it apart
// from an empty string.
std::string settings_outcome(const std::expected<NodeRow, FileServiceError>& r) {
  if (!r) return r.error().debug();
  return "ok settings=" + r->settings.value_or("<null>") + " template=" + (r->is_template ? "1" : "0");
}

TEST_F(NodesTest, SettingsAreStoredWholeAndOpaque) {
  auto g = add(NodeKind::Group, root, "G");
  auto p = add(NodeKind::Page, g.id, "P");
  // Both timestamps go back to 1000, so a write that stamps the current time shows up as a larger
  // updated_at without any waiting.
  sql("UPDATE nodes SET created_at = 1000, updated_at = 1000");
  captured.clear();

  // Exactly max_settings_bytes long, the largest value accepted. The refusal test below uses one
  // byte more, so together they pin the limit from both sides.
  const std::string limit(nodes::max_settings_bytes, 'x');
  auto stored = nodes::set_node_settings(conn, p.id, limit);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->settings, limit);
  EXPECT_GT(stored->updated_at, 1000);
  // Broken JSON comes back unchanged, so the store must not start parsing or normalising this
  // text.
  EXPECT_EQ(settings_outcome(nodes::set_node_settings(conn, p.id, std::string("not json {"))),
            "ok settings=not json { template=0");
  EXPECT_EQ(settings_outcome(nodes::set_node_settings(conn, p.id, std::nullopt)),
            "ok settings=<null> template=0");
  // quote() turns SQL NULL into the text NULL and an empty string into two quote marks. The check
  // therefore proves that nullopt clears the column rather than storing empty text.
  EXPECT_EQ(scalar("SELECT quote(settings) FROM nodes WHERE id = '" + p.id + "'"), "NULL");
  // The event names the page and its parent but not the settings, so the three writes, the
  // clearing one included, give identical lines.
  const std::string ok = "ok node_settings_set | node_id=" + p.id + " kind=page parent_id=" + g.id;
  EXPECT_EQ(events(), (std::vector<std::string>{ok, ok, ok}));
}

TEST_F(NodesTest, TemplateFlagRewritesEvenTheSameValue) {
  auto p = add(NodeKind::Page, root, "P");
  sql("UPDATE nodes SET created_at = 1000, updated_at = 1000");
  captured.clear();
  EXPECT_EQ(settings_outcome(nodes::set_template_flag(conn, p.id, true)), "ok settings=<null> template=1");
  // Winds the clock value back between two identical calls. If the second call skipped the write
  // because the flag is already 1, updated_at would stay at 1000.
  sql("UPDATE nodes SET updated_at = 1000 WHERE id = '" + p.id + "'");
  auto again = nodes::set_template_flag(conn, p.id, true);
  ASSERT_TRUE(again);
  EXPECT_GT(again->updated_at, 1000);
  EXPECT_EQ(settings_outcome(nodes::set_template_flag(conn, p.id, false)), "ok settings=<null> template=0");
  EXPECT_EQ(events().size(), 3u);
  EXPECT_EQ(events()[0], "ok node_template_set | node_id=" + p.id + " kind=page parent_id=" + root);
}

TEST_F(NodesTest, SettingsAndTemplateRefusals) {
  auto g = add(NodeKind::Group, root, "G");
  auto p = add(NodeKind::Page, g.id, "P");
  // Only this copy of the handle is marked read-only. The cases that use conn must get past the
  // read-only check to reach their own refusals.
  NotebookConnection ro = conn;
  ro.set_read_only(true);
  const std::string too_big(nodes::max_settings_bytes + 1, 'x');
  // Folds each row's id, timestamp, settings and flag into one string. The ifnull matters: joining
  // with NULL gives NULL, and group_concat skips NULLs, so a row without settings would drop out
  // of the comparison.
  const auto before =
      scalar("SELECT group_concat(id || updated_at || ifnull(settings, '-') || is_template) FROM nodes");

  using Op = std::function<std::expected<NodeRow, FileServiceError>()>;
  // The second case breaks three rules at once, with a read-only handle, an unknown id and
  // oversized text, and the size error must win. An empty events list means the refusal is silent,
  // as for read-only handles. The kind field stays empty where the call is refused for size or for
  // an unknown id, and is filled in once a node of the wrong kind was found.
  const struct {
    const char* what;
    // The call is stored, not run, while the table is built, so the loop can clear the captured
    // events just before it.
    Op op;
    std::string error;
    std::vector<std::string> events;
  } cases[] = {
      {"too large",
       [&] { return nodes::set_node_settings(conn, p.id, too_big); },
       R"(InvalidPosition { reason: "node_settings_too_large" })",
       {"failed node_settings_set | node_id=" + p.id + " kind= reason=payload_too_large"}},
      {"too large, unknown node, read-only",
       [&] { return nodes::set_node_settings(ro, "missing", too_big); },
       R"(InvalidPosition { reason: "node_settings_too_large" })",
       {"failed node_settings_set | node_id=missing kind= reason=payload_too_large"}},
      {"settings read-only",
       [&] { return nodes::set_node_settings(ro, p.id, std::string("{}")); },
       "ReadOnlyBundle",
       {}},
      {"template read-only", [&] { return nodes::set_template_flag(ro, p.id, true); }, "ReadOnlyBundle", {}},
      {"settings unknown",
       [&] { return nodes::set_node_settings(conn, "missing", std::string("{}")); },
       R"(NodeNotFound { id: "missing" })",
       {"failed node_settings_set | node_id=missing kind= reason=not_found"}},
      {"template unknown",
       [&] { return nodes::set_template_flag(conn, "missing", true); },
       R"(NodeNotFound { id: "missing" })",
       {"failed node_template_set | node_id=missing kind= reason=not_found"}},
      {"settings on a group",
       [&] { return nodes::set_node_settings(conn, g.id, std::string("{}")); },
       R"(NodeNotTemplatable { kind: "group" })",
       {"failed node_settings_set | node_id=" + g.id + " kind=group reason=not_a_page"}},
      {"template on the notebook",
       [&] { return nodes::set_template_flag(conn, root, true); },
       R"(NodeNotTemplatable { kind: "notebook" })",
       {"failed node_template_set | node_id=" + root + " kind=notebook reason=not_a_page"}},
  };
  for (const auto& c : cases) {
    captured.clear();
    EXPECT_EQ(settings_outcome(c.op()), c.error) << c.what;
    EXPECT_EQ(events(), c.events) << c.what;
  }
  EXPECT_EQ(
      scalar("SELECT group_concat(id || updated_at || ifnull(settings, '-') || is_template) FROM nodes"),
      before);
}

TEST_F(NodesTest, ArchivedPagesStillTakeSettingsAndTheFlag) {
  auto g = add(NodeKind::Group, root, "G");
  auto p = add(NodeKind::Page, g.id, "P");
  // Only the group's row is flagged, so the page counts as archived through its parent alone.
  // Cloning a page in this position is refused, while settings and the flag are still accepted.
  sql("UPDATE nodes SET is_archived = 1 WHERE id = '" + g.id + "'");
  EXPECT_EQ(settings_outcome(nodes::set_node_settings(conn, p.id, std::string("{\"a\":1}"))),
            "ok settings={\"a\":1} template=0");
  // Setting the flag leaves the settings written just before untouched.
  EXPECT_EQ(settings_outcome(nodes::set_template_flag(conn, p.id, true)), "ok settings={\"a\":1} template=1");
}

}  // namespace
}  // namespace quillstow::test
