// Moving nodes: the six refusals with their events, the errors, the key retries, the depth
// bound and what the move does to the parents' counts.
#include "notebook/nodes_move.hpp"

#include <gtest/gtest.h>

#include "nodes_fixture.hpp"
#include "notebook/position_key.hpp"

namespace quillstow::test {
namespace {

// A move result as one comparable line: "moved <parent> <key>", the refusal with its fields,
// or the error's debug form.
std::string outcome(const std::expected<MoveOutcome, FileServiceError>& r) {
  // Tried in a fixed order: the error, then the moved row, then the refusal. A refusal type that
  // has no branch below prints as its word alone.
  if (!r) return "error " + r.error().debug();
  if (const NodeRow* n = r->node()) return "moved " + n->parent_id.value_or("<root>") + " " + n->position;
  // Dereferenced without a test: this relies on a successful result holding a rejection whenever
  // node() gives null.
  const MoveRejection& m = *r->rejection();
  std::string out = "rejected " + std::string(m.word());
  if (auto* c = m.get_if<move_rejection::WouldCreateCycle>()) out += " " + c->source + " -> " + c->target;
  if (auto* k = m.get_if<move_rejection::ParentKindViolation>())
    out += " " + k->kind + " under " + k->parent_kind.value_or("<none>");
  if (auto* n = m.get_if<move_rejection::NodeNotFound>()) out += " " + n->id;
  if (auto* p = m.get_if<move_rejection::InvalidPosition>()) out += " " + p->reason;
  if (auto* d = m.get_if<move_rejection::WouldExceedDepthLimit>())
    out += " " + std::to_string(d->observed_at_depth);
  if (auto* c = m.get_if<move_rejection::PositionCollisionUnresolvable>())
    out += " " + c->parent_id + " " + std::to_string(c->attempted_retries);
  return out;
}

class MoveTest : public NodesTest {
 protected:
  // Runs on the fixture's connection, so a test that needs another one, such as a read-only one,
  // calls nodes::move_node itself. The default key 80 is what a first child gets, so it collides
  // once the parent has a child at 80.
  std::expected<MoveOutcome, FileServiceError> move(const std::string& id,
                                                    const std::optional<std::string>& parent,
                                                    std::string_view key = "80") {
    return nodes::move_node(conn, id, parent, key);
  }
};

TEST_F(MoveTest, RefusalsAndTheirEvents) {
  auto g = add(NodeKind::Group, root, "G");
  auto inner = add(NodeKind::Group, g.id, "inner");
  auto p = add(NodeKind::Page, g.id, "P");
  auto q = add(NodeKind::Page, root, "Q");
  // Formed like a node id but matching no row, so the cases that use it test absence and not
  // format.
  const std::string missing = "00000000-0000-7000-8000-000000000000";
  // A second notebook root with a group of its own: the only way to ask for a notebook under a
  // group without making a cycle.
  sql("INSERT INTO nodes(id, kind, parent_id, name, position, created_at, updated_at) VALUES "
      "('bbbbbbbb-0000-7000-8000-000000000001', 'notebook', NULL, 'other', '4080', 1, 1),"
      "('bbbbbbbb-0000-7000-8000-000000000002', 'group', 'bbbbbbbb-0000-7000-8000-000000000001', 'og', '80', "
      "1, 1)");
  const std::string other_group = "bbbbbbbb-0000-7000-8000-000000000002";
  // Taken once before the table runs and compared once after it: none of the refused moves may
  // shift a node to another parent or key.
  const auto before = scalar("SELECT group_concat(id || parent_id || position, ',') FROM nodes");

  // The table also pins which check wins. Moving the root under its own group breaks both the
  // cycle rule and the kind rule, and the cycle is what gets reported.
  const struct {
    const char* what;
    std::string id;
    std::optional<std::string> parent;
    // The long key is 255 zeros plus 80, 257 characters, one past the cap of 256. Its odd length
    // is not valid hex either, so the expected reason also shows that length is judged before the
    // digits.
    std::string key;
    // In the format of outcome(). An unknown parent is no refusal: it comes back as the database's
    // own foreign key failure, 787 being SQLite's extended code for it (19 + 3 * 256).
    std::string expected;
    // Compared as the complete list, so an empty one demands silence. Cycle and kind refusals are
    // logged; an unknown node, an unknown parent and a malformed key are not.
    std::vector<std::string> events;
  } cases[] = {
      {"under itself",
       g.id,
       g.id,
       "80",
       "rejected would_create_cycle " + g.id + " -> " + g.id,
       {"failed move_rejected_cycle | node_id=" + g.id + " kind=group reason=would_create_cycle"}},
      {"under a descendant",
       g.id,
       inner.id,
       "80",
       "rejected would_create_cycle " + g.id + " -> " + inner.id,
       {"failed move_rejected_cycle | node_id=" + g.id + " kind=group reason=would_create_cycle"}},
      {"the root under its own group",
       root,
       g.id,
       "80",
       "rejected would_create_cycle " + root + " -> " + g.id,
       {"failed move_rejected_cycle | node_id=" + root + " kind=notebook reason=would_create_cycle"}},
      {"group to the root level",
       g.id,
       std::nullopt,
       "c080",
       "rejected parent_kind_violation group under <none>",
       {"failed move_rejected_parent_kind | node_id=" + g.id + " kind=group reason=parent_kind_violation"}},
      {"page under a page",
       p.id,
       q.id,
       "80",
       "rejected parent_kind_violation page under page",
       {"failed move_rejected_parent_kind | node_id=" + p.id + " kind=page reason=parent_kind_violation"}},
      {"notebook under a group",
       root,
       other_group,
       "c080",
       "rejected parent_kind_violation notebook under group",
       {"failed move_rejected_parent_kind | node_id=" + root +
        " kind=notebook reason=parent_kind_violation"}},
      {"unknown node", missing, g.id, "80", "rejected node_not_found " + missing, {}},
      {"unknown parent",
       p.id,
       missing,
       "80",
       R"(error ConstraintViolation { extended_code: 787, message: "FOREIGN KEY constraint failed" })",
       {}},
      {"empty key", p.id, g.id, "", "rejected invalid_position empty", {}},
      {"key too long",
       p.id,
       g.id,
       std::string(255, '0') + "80",
       "rejected invalid_position exceeds_length_cap",
       {}},
      {"upper-case key", p.id, g.id, "C080", "rejected invalid_position unparseable_hex", {}},
      {"key without terminator", p.id, g.id, "00", "rejected invalid_position missing_magic_sentinel", {}},
  };
  for (const auto& c : cases) {
    // Drops what the setup's inserts or the previous case logged, so that events() holds this
    // move's events alone.
    captured.clear();
    EXPECT_EQ(outcome(move(c.id, c.parent, c.key)), c.expected) << c.what;
    EXPECT_EQ(events(), c.events) << c.what;
  }
  EXPECT_EQ(scalar("SELECT group_concat(id || parent_id || position, ',') FROM nodes"), before);
}

TEST_F(MoveTest, ArchivedSubtreesAreErrors) {
  auto archived = add(NodeKind::Group, root, "archived");
  auto inside = add(NodeKind::Page, archived.id, "inside");
  auto live = add(NodeKind::Group, root, "live");
  auto p = add(NodeKind::Page, live.id, "p");
  // Set by SQL after the nodes exist, because an insert below an archived group is refused. Only
  // the group's own row is flagged; the page inside it keeps its flag clear.
  sql("UPDATE nodes SET is_archived = 1 WHERE id = '" + archived.id + "'");
  captured.clear();
  // The error names the node that was checked, not the one being moved: here the new parent.
  EXPECT_EQ(outcome(move(p.id, archived.id)), R"(error NodeIsArchived { id: ")" + archived.id + R"(" })");
  // The page has no flag of its own, so this refusal comes from its archived ancestor, yet the id
  // reported is the page's.
  EXPECT_EQ(outcome(move(inside.id, live.id)), R"(error NodeIsArchived { id: ")" + inside.id + R"(" })");
  EXPECT_EQ(events(),
            (std::vector<std::string>{
                "failed node_moved | node_id=" + archived.id + " kind=<archived> reason=node_is_archived",
                "failed node_moved | node_id=" + inside.id + " kind=<archived> reason=node_is_archived",
            }));
}

TEST_F(MoveTest, ReadOnlyIsRefusedAfterTheKeyCheck) {
  auto g = add(NodeKind::Group, root, "G");
  NotebookConnection ro = conn;
  ro.set_read_only(true);
  // The empty key is reported although the connection is read-only, which puts the key check
  // first. The next call has a valid key and so gets as far as the read-only refusal.
  EXPECT_EQ(outcome(nodes::move_node(ro, g.id, root, "")), "rejected invalid_position empty");
  EXPECT_EQ(outcome(nodes::move_node(ro, g.id, root, "c080")), "error ReadOnlyBundle");
}

TEST_F(MoveTest, DepthIsCountedFromTheRootForTheNewParentOnly) {
  // Groups at levels 1 to 63 below the notebook.
  std::vector<std::string> level{root};
  // level[0] is the notebook, so level[i] lies i levels below it.
  for (int i = 1; i <= 63; ++i)
    level.push_back(add(NodeKind::Group, level.back(), "L" + std::to_string(i)).id);
  auto page = add(NodeKind::Page, root, "page");
  auto deep = add(NodeKind::Group, root, "subtree");
  add(NodeKind::Page, add(NodeKind::Group, deep.id, "below").id, "leaf");
  captured.clear();

  // A child of level[63] would sit at level 64, the first one refused; that would-be level is the
  // number in the refusal. Under level[62] the same page lands at 63 and is accepted.
  EXPECT_EQ(outcome(move(page.id, level[63])), "rejected would_exceed_depth_limit 64");
  EXPECT_EQ(events(), std::vector<std::string>{"failed move_rejected_depth_limit | node_id=" + page.id +
                                               " kind=page reason=would_exceed_depth_limit"});
  // level[63] already holds 80 under this parent, so the two moves here take the next free keys,
  // c080 and c180. The moved group ends at level 63 and its leaf at 65.
  EXPECT_EQ(outcome(move(page.id, level[62], "c080")), "moved " + level[62] + " c080");
  // The subtree may reach below the limit; only the moved node's own level is checked.
  EXPECT_EQ(outcome(move(deep.id, level[62], "c180")), "moved " + level[62] + " c180");
  // A cycle is found however deep the new parent is, as long as the walk reaches the node.
  EXPECT_EQ(outcome(move(level[1], level[60])),
            "rejected would_create_cycle " + level[1] + " -> " + level[60]);
}

TEST_F(MoveTest, TakenKeysAreRetriedWithTheKeyAfterTheHolder) {
  auto g = add(NodeKind::Group, root, "G");
  auto a = add(NodeKind::Page, g.id, "a");  // 80
  auto b = add(NodeKind::Page, g.id, "b");  // c080
  auto p = add(NodeKind::Page, root, "p");
  captured.clear();
  // 80 and c080 are taken; c180 is free on the third attempt.
  EXPECT_EQ(outcome(move(p.id, g.id, "80")), "moved " + g.id + " c180");
  EXPECT_EQ(child_ids(g.id), (std::vector<std::string>{a.id, b.id, p.id}));
  // Two failed attempts came before the move went through, yet one event is written: retries leave
  // no trace in the log.
  EXPECT_EQ(events(),
            std::vector<std::string>{"ok node_moved | node_id=" + p.id + " kind=page parent_id=" + g.id});

  // Four taken keys in a row: c080, c180 (p), c280, c380.
  add(NodeKind::Page, g.id, "c");
  add(NodeKind::Page, g.id, "d");
  auto q = add(NodeKind::Page, root, "q");
  captured.clear();
  // The attempts use c080, c180 and c280, all held by b, p and c. The limit of three ends the move
  // there, before c380 is even tried.
  EXPECT_EQ(outcome(move(q.id, g.id, "c080")), "rejected position_collision_unresolvable " + g.id + " 3");
  EXPECT_EQ(events(), std::vector<std::string>{"failed invalid_position | node_id=" + q.id +
                                               " kind=page reason=position_collision_unresolvable"});
  // Giving up leaves the node where it was, under its old parent.
  EXPECT_EQ(nodes::get_node(conn, q.id).value()->parent_id, root);

  // A holder whose key cannot be followed ends the retries at once, still reporting 3.
  const std::string full = std::string(254, 'f') + "80";
  sql("UPDATE nodes SET position = '" + full + "' WHERE id = '" + a.id + "'");
  EXPECT_EQ(outcome(move(q.id, g.id, full)), "rejected position_collision_unresolvable " + g.id + " 3");
}

TEST_F(MoveTest, CountsAndTimesFollowTheMove) {
  auto from = add(NodeKind::Group, root, "from");
  auto to = add(NodeKind::Group, root, "to");
  auto p = add(NodeKind::Page, from.id, "p");
  auto sibling = add(NodeKind::Page, from.id, "s");
  // Pushed far into the past because times count whole seconds: a move in the same second as the
  // insert would otherwise leave updated_at unchanged, and the comparisons below could not see it.
  sql("UPDATE nodes SET created_at = 1000, updated_at = 1000");
  captured.clear();

  // Within one parent: counts stay.
  EXPECT_EQ(outcome(move(p.id, from.id, "c180")), "moved " + from.id + " c180");
  // p held 80 and its sibling c080; with c180 p now sorts last.
  EXPECT_EQ(child_ids(from.id), (std::vector<std::string>{sibling.id, p.id}));
  EXPECT_EQ(nodes::get_node(conn, from.id).value()->child_count, 2);
  // To its own key: no collision with itself.
  EXPECT_EQ(outcome(move(p.id, from.id, "c180")), "moved " + from.id + " c180");

  auto moved = move(p.id, to.id, "80");
  // Checked before node() is dereferenced below; a refusal is a successful result too, so testing
  // the expected alone would not do.
  ASSERT_TRUE(moved && moved->moved());
  EXPECT_GT(moved->node()->updated_at, 1000);
  auto f = nodes::get_node(conn, from.id).value();
  auto t = nodes::get_node(conn, to.id).value();
  EXPECT_EQ(f->child_count, 1);
  EXPECT_EQ(t->child_count, 1);
  EXPECT_GT(f->updated_at, 1000);
  EXPECT_GT(t->updated_at, 1000);
  // One event for each of the three moves since the clear, including the one to the node's own
  // key.
  EXPECT_EQ(events().size(), 3u);

  // The notebook itself may take another key at the root level.
  EXPECT_EQ(outcome(move(root, std::nullopt, "4080")), "moved <root> 4080");
}

}  // namespace
}  // namespace quillstow::test
