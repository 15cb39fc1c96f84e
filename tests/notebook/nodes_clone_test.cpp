// Cloning subtrees: names, keys and order of the copies, what is not copied, the refusals with
// their events, the depth bound, and that a failure part-way leaves nothing behind.
#include "notebook/nodes_clone.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <set>

#include "nodes_fixture.hpp"

namespace quillstow::test {
namespace {

using node_position::Append;

// The debug text includes the error's own fields, such as the id or the observed depth, so
// comparing it checks those as well as the error type.
std::string clone_outcome(const std::expected<NodeRow, FileServiceError>& r) {
  return r ? "ok " + r->name + " " + r->position : r.error().debug();
}

// The suffix takes 7 bytes and at most 248 bytes of the name are kept, so the longest result is
// 255 bytes. A name of 250 letters loses two and ends at 255. With 246 letters and a euro sign,
// the sign would end at byte 249, so it goes entirely and the result is 253 bytes. With 245
// letters the sign ends at byte 248 and stays.
TEST(CopyName, CutsAtACharacterBoundaryWithinTheNameRule) {
  const std::string euro = "\u20ac";  // three bytes
  const struct {
    std::string name;
    std::string expected;
  } cases[] = {
      {"Notes", "Notes (copy)"},
      {std::string(248, 'a'), std::string(248, 'a') + " (copy)"},
      {std::string(250, 'a'), std::string(248, 'a') + " (copy)"},
      {std::string(255, 'a'), std::string(248, 'a') + " (copy)"},
      // Byte 249 falls inside the euro sign that starts at byte 247: cut before it.
      {std::string(246, 'a') + euro + "zz", std::string(246, 'a') + " (copy)"},
      {std::string(245, 'a') + euro + "zz", std::string(245, 'a') + euro + " (copy)"},
  };
  for (const auto& c : cases) {
    const std::string copy = nodes::copy_name(c.name);
    EXPECT_EQ(copy, c.expected) << c.name.size();
    // The shortened name must also pass the store's own check, since a clone is inserted under it.
    EXPECT_TRUE(nodes::check_node_name(copy));
  }
}

TEST_F(NodesTest, CloneSitsRightAfterTheSourceWithItsOrderKept) {
  auto g = add(NodeKind::Group, root, "G");
  auto p1 = add(NodeKind::Page, g.id, "one");
  auto p2 = add(NodeKind::Page, g.id, "two");
  auto p3 = add(NodeKind::Page, g.id, "three");
  auto after_g = add(NodeKind::Page, root, "after G");
  // Appended third, this page would have the key c180, the same as the fresh key expected for its
  // copy. Changing it to e080 keeps the order but makes a key copied from the source visible.
  sql("UPDATE nodes SET position = 'e080' WHERE id = '" + p3.id + "'");
  captured.clear();

  auto copy = nodes::clone_subtree(conn, g.id);
  ASSERT_TRUE(copy) << copy.error().message();
  EXPECT_EQ(copy->name, "G (copy)");
  EXPECT_EQ(copy->position, "bf80");  // between 80 (G) and c080 (after G)
  EXPECT_EQ(copy->parent_id, root);
  EXPECT_EQ(copy->child_count, 3);
  EXPECT_EQ(child_ids(root), (std::vector<std::string>{g.id, copy->id, after_g.id}));
  // The root had two children, so the clone must also raise the parent's stored count.
  EXPECT_EQ(nodes::get_node(conn, root).value()->child_count, 3);

  auto copies = nodes::list_children(conn, copy->id).value();
  ASSERT_EQ(copies.size(), 3u);
  const char* names[] = {"one", "two", "three"};
  const char* keys[] = {"80", "c080", "c180"};  // fresh keys, the source's order
  // Starts with each id known so far. insert().second is false for a repeat, so the loop catches a
  // copy that reuses a source id as well as two copies sharing one.
  std::set<std::string> ids{root, g.id, p1.id, p2.id, p3.id, after_g.id, copy->id};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(copies[i].name, names[i]);
    EXPECT_EQ(copies[i].position, keys[i]);
    EXPECT_TRUE(ids.insert(copies[i].id).second) << "id reused";
  }
  // Four rows were written but there is one event, which names the top copy and its source.
  EXPECT_EQ(events(), std::vector<std::string>{"ok node_cloned | node_id=" + copy->id +
                                               " kind=group parent_id=" + root + " source_node_id=" + g.id});

  // The last child's copy goes after it.
  auto last = nodes::clone_subtree(conn, after_g.id);
  ASSERT_TRUE(last);
  // The source holds the last key, c080, so there is no right-hand neighbour to squeeze in before
  // and the copy takes the next key, c180.
  EXPECT_EQ(last->position, "c180");
  EXPECT_EQ(last->name, "after G (copy)");
  EXPECT_EQ(last->child_count, 0);
}

TEST_F(NodesTest, CloneCopiesOnlyTheTreeRows) {
  auto g = add(NodeKind::Group, root, "G");
  auto archived = add(NodeKind::Page, g.id, "archived");
  auto tmpl = add(NodeKind::Page, g.id, "template");
  // The archive mark is on a child, not on the group being cloned or above it, so it does not
  // block the clone.
  sql("UPDATE nodes SET is_archived = 1, archive_reason = 'wrong', archived_at = 5 WHERE id = '" +
      archived.id + "'");
  sql("UPDATE nodes SET is_template = 1, settings = '{\"zoom\":2}' WHERE id = '" + tmpl.id + "'");
  auto copy = nodes::clone_subtree(conn, g.id);
  ASSERT_TRUE(copy) << copy.error().message();
  // Counts the copied children whose archive, template and settings columns are all at their
  // defaults. A result of 2 shows that the archived page is copied too, and comes out unarchived.
  EXPECT_EQ(scalar<std::int64_t>("SELECT count(*) FROM nodes WHERE parent_id = '" + copy->id +
                                 "' AND is_archived = 0 AND is_template = 0 AND settings IS NULL AND "
                                 "archive_reason IS NULL AND archived_at IS NULL"),
            2);
}

TEST_F(NodesTest, CloneRefusalsAndTheirEvents) {
  auto archived = add(NodeKind::Group, root, "archived");
  auto inside = add(NodeKind::Page, archived.id, "inside");
  // Only the group is flagged, so the refusal for the page inside it has to come from looking at
  // its ancestors.
  sql("UPDATE nodes SET is_archived = 1 WHERE id = '" + archived.id + "'");
  NotebookConnection ro = conn;
  ro.set_read_only(true);
  const auto rows = scalar<std::int64_t>("SELECT count(*) FROM nodes");
  // The read-only case uses the page inside the archived group, which would be refused anyway.
  // Getting ReadOnlyBundle and no event shows that the read-only check comes first. For unknown
  // and archived nodes the event carries a bracketed placeholder instead of a real kind.
  const struct {
    const char* what;
    const NotebookConnection* conn;
    std::string id;
    std::string error;
    std::vector<std::string> events;
  } cases[] = {
      {"root",
       &conn,
       root,
       "CannotCloneRoot",
       {"failed node_cloned | node_id=" + root + " kind=notebook reason=cannot_clone_notebook"}},
      {"unknown",
       &conn,
       "missing",
       R"(NodeNotFound { id: "missing" })",
       {"failed node_cloned | node_id=missing kind=<unknown> reason=not_found"}},
      {"inside an archived group",
       &conn,
       inside.id,
       R"(NodeIsArchived { id: ")" + inside.id + R"(" })",
       {"failed node_cloned | node_id=" + inside.id + " kind=<archived> reason=node_is_archived"}},
      {"read-only", &ro, inside.id, "ReadOnlyBundle", {}},
  };
  for (const auto& c : cases) {
    captured.clear();
    EXPECT_EQ(clone_outcome(nodes::clone_subtree(*c.conn, c.id)), c.error) << c.what;
    EXPECT_EQ(events(), c.events) << c.what;
  }
  EXPECT_EQ(scalar<std::int64_t>("SELECT count(*) FROM nodes"), rows);
}

TEST_F(NodesTest, CloneRefusesSubtreesDeeperThanSixtyThreeLevels) {
  auto top = add(NodeKind::Group, root, "top");
  std::string deepest = top.id;
  // Builds a chain of groups in which d63 lies 63 levels below top, the deepest tree that may
  // still be cloned.
  for (int depth = 1; depth <= 63; ++depth)
    deepest = add(NodeKind::Group, deepest, "d" + std::to_string(depth)).id;
  auto copy = nodes::clone_subtree(conn, top.id);  // deepest node 63 levels below: allowed
  ASSERT_TRUE(copy) << copy.error().message();
  // One root, 64 source rows (top and d1 to d63) and 64 copies make 129.
  EXPECT_EQ(scalar<std::int64_t>("SELECT count(*) FROM nodes"), 1 + 64 * 2);

  // One page under the source's d63 puts a node at level 64, which is enough to refuse the whole
  // clone. The row count is taken after this insert so that it can serve as the baseline.
  add(NodeKind::Page, deepest, "d64");
  const auto rows = scalar<std::int64_t>("SELECT count(*) FROM nodes");
  captured.clear();
  EXPECT_EQ(clone_outcome(nodes::clone_subtree(conn, top.id)),
            "CloneDepthExceeded { observed_at_depth: 64 }");
  EXPECT_EQ(events(), std::vector<std::string>{"failed node_cloned | node_id=" + top.id +
                                               " kind=group reason=exceeds_max_depth"});
  EXPECT_EQ(scalar<std::int64_t>("SELECT count(*) FROM nodes"), rows);
}

TEST_F(NodesTest, CloneOfALoopInTheParentLinksIsRefusedAsTooDeep) {
  auto g1 = add(NodeKind::Group, root, "G1");
  auto g2 = add(NodeKind::Group, g1.id, "G2");
  // Hangs G1 under its own child, so walking down goes G1, G2, G1 and so on without reaching a
  // leaf. Only the depth bound ends that walk, which is why the error reports level 64 for a tree
  // of two rows.
  sql("UPDATE nodes SET parent_id = '" + g2.id + "' WHERE id = '" + g1.id + "'");
  const auto rows = scalar<std::int64_t>("SELECT count(*) FROM nodes");
  EXPECT_EQ(clone_outcome(nodes::clone_subtree(conn, g1.id)), "CloneDepthExceeded { observed_at_depth: 64 }");
  EXPECT_EQ(scalar<std::int64_t>("SELECT count(*) FROM nodes"), rows);
}

TEST_F(NodesTest, CloneFailingPartWayLeavesTheNotebookAsItWas) {
  auto g = add(NodeKind::Group, root, "G");
  auto inner = add(NodeKind::Group, g.id, "inner");
  add(NodeKind::Page, inner.id, "fine");
  add(NodeKind::Page, inner.id, "poison");
  // Copies below the top keep their names, so the trigger hits the copy of a page two levels down,
  // when other rows of the clone may already be written. Extended code 1811 is SQLite's constraint
  // error raised by a trigger.
  sql("CREATE TEMP TRIGGER poison BEFORE INSERT ON main.nodes WHEN NEW.name = 'poison' "
      "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  // Includes child_count and updated_at, so a leftover change to the parent's bookkeeping is
  // caught as well as a leftover row.
  const auto before =
      scalar("SELECT group_concat(id || position || child_count || updated_at, ',') FROM nodes");
  captured.clear();
  EXPECT_EQ(clone_outcome(nodes::clone_subtree(conn, g.id)),
            R"(ConstraintViolation { extended_code: 1811, message: "refused by test" })");
  EXPECT_EQ(scalar("SELECT group_concat(id || position || child_count || updated_at, ',') FROM nodes"),
            before);
  // A failure that comes from SQLite is returned to the caller without a hierarchy event, unlike
  // the refusals tested above.
  EXPECT_TRUE(events().empty());
  // The connection is usable again: nothing was left open.
  EXPECT_TRUE(nodes::insert_node(conn, NewNode{NodeKind::Page, g.id, "after", Append{}}));
}

TEST_F(NodesTest, CloneFallsBackToTheEndWhenItsKeyKeepsBeingTaken) {
  auto a = add(NodeKind::Page, root, "victim");
  auto b = add(NodeKind::Page, root, "b");
  // The thief's row goes with the failing statement, so no holder is found afterwards.
  install_thief(conn, "victim (copy)");
  // The first insert aims between victim (80) and b (c080) and is spoiled, which uses up the
  // budget. The next attempt goes to the end of the list and succeeds there.
  steal_budget = 1;
  auto copy = nodes::clone_subtree(conn, a.id);
  ASSERT_TRUE(copy) << copy.error().message();
  EXPECT_EQ(copy->position, "c180");  // after the last child, not between victim and b
  EXPECT_EQ(child_ids(root), (std::vector<std::string>{a.id, b.id, copy->id}));

  // Assigning resets the counter, which steal_allowed may have taken below zero. The second clone
  // gets the same name, "victim (copy)", so the trigger applies to it again.
  steal_budget = 2;  // the fallback's single insert is taken too
  EXPECT_EQ(
      clone_outcome(nodes::clone_subtree(conn, a.id)),
      R"(ConstraintViolation { extended_code: 2067, message: "UNIQUE constraint failed: nodes.parent_id, nodes.position" })");
  // Still the two sources and the first copy: neither the failed clone nor a thief's row stays
  // behind.
  EXPECT_EQ(child_ids(root).size(), 3u);
}

}  // namespace
}  // namespace quillstow::test
