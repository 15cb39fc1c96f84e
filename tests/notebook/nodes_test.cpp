// The node tree store: names, insert placement and refusals, reads, rename, delete, the
// archived guard, and the hierarchy events each of them writes.
#include "notebook/nodes.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdio>

#include "base/uuid.hpp"
#include "nodes_fixture.hpp"
#include "notebook/position_key.hpp"

namespace quillstow::test {
namespace {

using node_position::After;
using node_position::Append;
using node_position::Before;
using node_position::Prepend;

// Successful inserts and renames are reduced to their key, failures to the full debug form, so one
// string comparison covers both.
std::string position_outcome(const std::expected<NodeRow, FileServiceError>& r) {
  return r ? "ok " + r->position : r.error().debug();
}

TEST(NodeName, Rule) {
  std::string euro100;
  // The euro sign takes three bytes in UTF-8, which puts the name over the limit of 255 although
  // it has just 100 characters: the limit counts bytes.
  for (int i = 0; i < 100; ++i) euro100 += "\u20ac";
  const struct {
    std::string name;
    // Either "ok" or the reason inside InvalidPosition. Of the control characters tried, line
    // feed, carriage return and NUL are refused, while tab and bell pass.
    const char* expected;
  } cases[] = {
      {std::string(255, 'a'), "ok"},
      {std::string(256, 'a'), "name_too_long"},
      {euro100, "name_too_long"},  // 100 characters, 300 bytes
      {"", "name_empty"},
      {"tab\tinside", "ok"},
      {"  spaced  ", "ok"},
      {"bell\x07", "ok"},
      {"line\nfeed", "name_contains_control_char"},
      {"carriage\rreturn", "name_contains_control_char"},
      {std::string("nul\0x", 5), "name_contains_control_char"},
      {std::string(256, '\n'), "name_too_long"},  // length before characters
  };
  for (const auto& c : cases) {
    auto r = nodes::check_node_name(c.name);
    // get_if is dereferenced unchecked, so a name error of another type would crash here instead
    // of failing the comparison.
    EXPECT_EQ(r ? "ok" : r.error().get_if<fse::InvalidPosition>()->reason, c.expected)
        << c.name.substr(0, 20);
  }
}

TEST_F(NodesTest, InsertPlacesByTheFourPlaces) {
  auto g = add(NodeKind::Group, root, "G");
  EXPECT_EQ(g.position, "80");
  EXPECT_EQ(g.child_count, 0);
  EXPECT_EQ(g.created_at, g.updated_at);
  EXPECT_EQ(g.parent_id, root);
  EXPECT_FALSE(g.is_template);
  EXPECT_FALSE(g.is_archived);
  EXPECT_EQ(g.settings, std::nullopt);
  EXPECT_TRUE(uuid::is_canonical(g.id));

  // Prepend on a parent without children gives the same 80 as Append.
  auto a = add(NodeKind::Page, g.id, "a", Prepend{});
  EXPECT_EQ(a.position, "80");
  auto b = add(NodeKind::Page, g.id, "b");
  EXPECT_EQ(b.position, "c080");
  // Going in front of 80 yields 4080, just as going behind it yielded c080, so both ends stay open
  // for more.
  auto first = add(NodeKind::Page, g.id, "first", Prepend{});
  EXPECT_EQ(first.position, "4080");
  auto mid = add(NodeKind::Page, g.id, "mid", After{a.id});  // between 80 and c080
  EXPECT_EQ(mid.position, "bf80");
  auto mid2 = add(NodeKind::Page, g.id, "mid2", Before{a.id});  // between 4080 and 80
  EXPECT_EQ(mid2.position, "4180");
  auto last = add(NodeKind::Page, g.id, "last", After{b.id});
  EXPECT_EQ(last.position, "c180");
  auto zeroth = add(NodeKind::Page, g.id, "zeroth", Before{first.id});
  EXPECT_EQ(zeroth.position, "3f80");
  // Keys compare as text: 3f80 < 4080 < 4180 < 80 < bf80 < c080 < c180. A longer key is not a
  // later one; 80 sits in the middle.
  EXPECT_EQ(child_ids(g.id),
            (std::vector<std::string>{zeroth.id, first.id, mid2.id, a.id, mid.id, b.id, last.id}));
  EXPECT_EQ(nodes::get_node(conn, g.id)->value().child_count, 7);

  // The first child of a parent gets 80 whichever end it is put at.
  auto g2 = add(NodeKind::Group, root, "G2");
  EXPECT_EQ(add(NodeKind::Page, g2.id, "only", Prepend{}).position, "80");

  auto inserted = events();
  // G, its seven pages, G2 and its single page make ten inserts with one event each.
  ASSERT_EQ(inserted.size(), 10u);
  EXPECT_EQ(inserted[0], "ok node_inserted | node_id=" + g.id + " kind=group parent_id=" + root);
  EXPECT_EQ(inserted[1], "ok node_inserted | node_id=" + a.id + " kind=page parent_id=" + g.id);
}

TEST_F(NodesTest, InsertRefusalsLeaveNoRowAndWriteTheirEvents) {
  auto g = add(NodeKind::Group, root, "G");
  auto p = add(NodeKind::Page, g.id, "P");
  auto other = add(NodeKind::Group, root, "Other");
  auto stranger = add(NodeKind::Page, other.id, "stranger");
  const std::string missing = "00000000-0000-7000-8000-000000000000";
  captured.clear();
  const auto rows_before = scalar<std::int64_t>("SELECT count(*) FROM nodes");

  // Two cases also fix the order of checks. "After with no children" targets a page, which may not
  // have children, but the sibling error is reported before the kind error.
  const struct {
    const char* what;
    NewNode node;
    std::string error;
    // Only kind violations are logged here. Their node_id is empty because the refused node never
    // got a row.
    std::vector<std::string> events;
  } cases[] = {
      {"notebook under a parent",
       {NodeKind::Notebook, root, "nb", Append{}},
       R"(ParentKindViolation { kind: "notebook", parent_kind: Some("notebook") })",
       {"failed move_rejected_parent_kind | node_id= kind=notebook reason=parent_kind_violation"}},
      {"group at the root",
       {NodeKind::Group, std::nullopt, "g", Append{}},
       R"(ParentKindViolation { kind: "group", parent_kind: None })",
       {"failed move_rejected_parent_kind | node_id= kind=group reason=parent_kind_violation"}},
      {"page at the root",
       {NodeKind::Page, std::nullopt, "p", Prepend{}},
       R"(ParentKindViolation { kind: "page", parent_kind: None })",
       {"failed move_rejected_parent_kind | node_id= kind=page reason=parent_kind_violation"}},
      {"under a page",
       {NodeKind::Page, p.id, "child", Append{}},
       R"(ParentKindViolation { kind: "page", parent_kind: Some("page") })",
       {"failed move_rejected_parent_kind | node_id= kind=page reason=parent_kind_violation"}},
      {"unknown parent",
       {NodeKind::Page, missing, "orphan", Append{}},
       R"(ConstraintViolation { extended_code: 787, message: "FOREIGN KEY constraint failed" })",
       {}},
      {"after a sibling of another parent",
       {NodeKind::Page, g.id, "x", After{stranger.id}},
       R"(InvalidPosition { reason: "sibling_id_not_under_parent" })",
       {}},
      {"before an unknown sibling",
       {NodeKind::Page, g.id, "x", Before{missing}},
       R"(InvalidPosition { reason: "sibling_id_not_under_parent" })",
       {}},
      {"after with no children at all",
       {NodeKind::Page, p.id, "x", After{p.id}},
       R"(InvalidPosition { reason: "sibling_id_not_under_parent" })",
       {}},
      {"bad name", {NodeKind::Page, g.id, "", Append{}}, R"(InvalidPosition { reason: "name_empty" })", {}},
  };
  for (const auto& c : cases) {
    captured.clear();
    EXPECT_EQ(position_outcome(nodes::insert_node(conn, c.node)), c.error) << c.what;
    EXPECT_EQ(events(), c.events) << c.what;
  }
  // Counted over the whole table after the last case, so a row left behind by any of the refusals
  // would show.
  EXPECT_EQ(scalar<std::int64_t>("SELECT count(*) FROM nodes"), rows_before);
}

TEST_F(NodesTest, InsertKeyErrorsComeFromTheSiblings) {
  auto g = add(NodeKind::Group, root, "G");
  // A last sibling whose key cannot be followed within the cap.
  sql("INSERT INTO nodes(id, kind, parent_id, name, position, created_at, updated_at) VALUES "
      "('aaaaaaaa-0000-7000-8000-000000000001', 'page', '" +
      g.id + "', 'full', '" + std::string(254, 'f') + "80', unixepoch(), unixepoch())");
  // The other end is still open and leaves the keys as they are.
  captured.clear();
  // The only sibling begins with f, so the plain first key 80 already sorts before it and nothing
  // has to be re-spaced.
  EXPECT_EQ(position_outcome(nodes::insert_node(conn, NewNode{NodeKind::Page, g.id, "y", Prepend{}})),
            "ok 80");
  // An append past the cap re-spaces the siblings below "80" in their order and starts over.
  sql("DELETE FROM nodes WHERE name = 'y'");
  EXPECT_EQ(position_outcome(nodes::insert_node(conn, NewNode{NodeKind::Page, g.id, "x", Append{}})),
            "ok 80");
  // The inner query does the sorting so that group_concat sees the rows in key order. The sibling
  // moved from its 256 characters to 4080, which leaves 80 free for the new row.
  EXPECT_EQ(scalar<std::string>("SELECT group_concat(name || '=' || position, ' ') FROM "
                                "(SELECT name, position FROM nodes WHERE parent_id = '" +
                                g.id + "' ORDER BY position)"),
            "full=4080 x=80");
  // One event for y and one for x; re-spacing the siblings writes none of its own.
  EXPECT_EQ(events().size(), 2u);
}

TEST_F(NodesTest, ARefusedInsertUndoesItsReSpacing) {
  auto g = add(NodeKind::Group, root, "G");
  const std::string full = std::string(254, 'f') + "80";
  sql("INSERT INTO nodes(id, kind, parent_id, name, position, created_at, updated_at) VALUES "
      "('aaaaaaaa-0000-7000-8000-000000000001', 'page', '" +
      g.id + "', 'full', '" + full + "', unixepoch(), unixepoch())");
  // The keys are re-spaced first, then the row is refused: the siblings keep their old keys.
  EXPECT_EQ(position_outcome(nodes::insert_node(conn, NewNode{NodeKind::Notebook, g.id, "x", Append{}})),
            R"(ParentKindViolation { kind: "notebook", parent_kind: Some("group") })");
  // The old 256-character key is back, so the re-spacing and the refused row were undone as one
  // unit.
  EXPECT_EQ(child_keys(g.id), std::vector<std::string>{full});
  // Inside a caller's transaction the re-spacing and the row land together, or not at all.
  {
    auto guard = db::lock_connection(conn);
    ASSERT_TRUE(guard);
    // The test opens the transaction itself, because insert_node_in_tx leaves committing and
    // rolling back to its caller.
    ASSERT_TRUE((*guard)->exec("BEGIN IMMEDIATE"));
    auto row = nodes::insert_node_in_tx(**guard, NewNode{NodeKind::Page, g.id, "y", Append{}});
    ASSERT_TRUE(row);
    // 80 shows that the re-spacing did happen inside the transaction; otherwise the rollback check
    // below would prove nothing.
    EXPECT_EQ(row->position, "80");
    ASSERT_TRUE((*guard)->exec("ROLLBACK"));
  }
  EXPECT_EQ(child_keys(g.id), std::vector<std::string>{full});
}

TEST_F(NodesTest, TenThousandAppendsToOneParentKeepTheirOrder) {
  // Appends grow the key by a byte every 64 appends, so the cap comes at about 8,130 of them.
  auto g = add(NodeKind::Group, root, "G");
  // Well above the roughly 8,130 appends that reach the cap, so the run has to pass through a
  // re-spacing and still keep its order.
  constexpr int count = 10000;
  std::string expected;
  for (int i = 0; i < count; ++i) {
    char name[16];
    // Zero-padded to a fixed width, so a name shows its append number: p00000 to p09999, seven
    // bytes with the terminator.
    std::snprintf(name, sizeof name, "p%05d", i);
    auto row = nodes::insert_node(conn, NewNode{NodeKind::Page, g.id, name, Append{}});
    ASSERT_TRUE(row) << name << ": " << row.error().message();
    expected += std::string(name) + "\n";
  }
  // The sqlite3 shell judges the stored order and keys.
  const fs::path file = dir / "notebook.db";
  // Needs the sqlite3 command line tool. It opens the file in a process of its own, so it sees
  // committed rows and does not depend on the store's reading code.
  auto listed = run("sqlite3 -batch " + shell_quote(file.string()),
                    "SELECT name FROM nodes WHERE parent_id = '" + g.id + "' ORDER BY position;");
  ASSERT_EQ(listed.exit_code, 0);
  // Comparing inside EXPECT_TRUE keeps a failure to one message; EXPECT_EQ would try to show two
  // listings of 70,000 bytes.
  EXPECT_TRUE(listed.out == expected) << "the children are not in append order";
  auto keys = run("sqlite3 -batch " + shell_quote(file.string()),
                  "SELECT count(*), count(DISTINCT position), max(length(position)) <= 256, "
                  "sum(position GLOB '*[^0-9a-f]*'), sum(substr(position, -2) <> '80') "
                  "FROM nodes WHERE parent_id = '" +
                      g.id + "';");
  // In order: 10,000 rows, as many distinct keys, the longest within 256 characters, none with a
  // character other than lower-case hex, and none that ends in something other than 80.
  EXPECT_EQ(keys.out, "10000|10000|1|0|0\n");
  EXPECT_EQ(scalar<std::int64_t>("SELECT child_count FROM nodes WHERE id = '" + g.id + "'"), count);
}

TEST_F(NodesTest, ReadsTolerateWhatIsMissing) {
  // An unknown id is a successful read without a row, not an error; a listing under an unknown
  // parent is likewise just empty.
  EXPECT_EQ(nodes::get_node(conn, "nope").value(), std::nullopt);
  EXPECT_TRUE(nodes::list_children(conn, std::string("nope")).value().empty());
  // No parent means the root level, where the notebooks are.
  auto top = nodes::list_children(conn, std::nullopt).value();
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].id, root);
  EXPECT_EQ(top[0].kind, NodeKind::Notebook);
  EXPECT_EQ(top[0].parent_id, std::nullopt);
  EXPECT_EQ(top[0].position, "80");

  // A second root row is listed in key order with the first.
  sql("INSERT INTO nodes(id, kind, parent_id, name, position, created_at, updated_at) VALUES "
      "('bbbbbbbb-0000-7000-8000-000000000001', 'notebook', NULL, 'second', '4080', 1, 1)");
  // The second notebook was inserted later but has key 4080, which sorts before the first one's
  // 80.
  EXPECT_EQ(child_ids(std::nullopt),
            (std::vector<std::string>{"bbbbbbbb-0000-7000-8000-000000000001", root}));
}

TEST_F(NodesTest, RowsWithAnUnknownKindFailEveryRead) {
  auto g = add(NodeKind::Group, root, "G");
  auto p = add(NodeKind::Page, g.id, "P");
  // The table's CHECK constraint would reject this kind, so it is switched off for the one update
  // and on again in the same batch.
  sql("PRAGMA ignore_check_constraints = ON; UPDATE nodes SET kind = 'folder' WHERE id = '" + p.id +
      "'; PRAGMA ignore_check_constraints = OFF;");
  auto one = nodes::get_node(conn, p.id);
  ASSERT_FALSE(one);
  EXPECT_TRUE(one.error().is<fse::Sqlite>()) << one.error().debug();
  auto list = nodes::list_children(conn, g.id);
  ASSERT_FALSE(list);
  EXPECT_TRUE(list.error().is<fse::Sqlite>());
  // A rename fails on such a row as well, since it too has to return the node with a valid kind.
  auto renamed = nodes::rename_node(conn, p.id, "Q");
  ASSERT_FALSE(renamed);
  EXPECT_TRUE(renamed.error().is<fse::Sqlite>());
}

TEST_F(NodesTest, ReadOnlyRefusesWritesAfterTheNameRule) {
  auto g = add(NodeKind::Group, root, "G");
  NotebookConnection ro = conn;
  ro.set_read_only(true);
  captured.clear();
  // The bad name is reported on a read-only connection too, so the name is checked first; with a
  // good name the same insert gets the read-only refusal. The two renames below show the same
  // order.
  EXPECT_EQ(position_outcome(nodes::insert_node(ro, NewNode{NodeKind::Page, g.id, "", Append{}})),
            R"(InvalidPosition { reason: "name_empty" })");
  EXPECT_EQ(position_outcome(nodes::insert_node(ro, NewNode{NodeKind::Page, g.id, "p", Append{}})),
            "ReadOnlyBundle");
  EXPECT_EQ(position_outcome(nodes::rename_node(ro, g.id, "H")), "ReadOnlyBundle");
  EXPECT_EQ(position_outcome(nodes::rename_node(ro, g.id, std::string(256, 'x'))),
            R"(InvalidPosition { reason: "name_too_long" })");
  auto d = nodes::delete_node(ro, g.id);
  ASSERT_FALSE(d);
  EXPECT_TRUE(d.error().is<fse::ReadOnlyBundle>());
  // Reads do not look at the flag.
  EXPECT_EQ(nodes::get_node(ro, g.id).value()->name, "G");
  // Still the notebook and G alone: neither the inserts nor the delete got through.
  EXPECT_EQ(scalar<std::int64_t>("SELECT count(*) FROM nodes"), 2);
  EXPECT_TRUE(events().empty());
}

TEST_F(NodesTest, RenameRefreshesTheRowAndWritesItsEvent) {
  auto g = add(NodeKind::Group, root, "G");
  // Moves the times back so that a rename within the same second still shows as a newer
  // updated_at.
  sql("UPDATE nodes SET created_at = 1000, updated_at = 1000");
  captured.clear();
  auto renamed = nodes::rename_node(conn, g.id, "G");  // the same name is a rename too
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->name, "G");
  EXPECT_GT(renamed->updated_at, 1000);
  // A rename refreshes updated_at but must leave the creation time alone.
  EXPECT_EQ(renamed->created_at, 1000);
  auto again = nodes::rename_node(conn, g.id, "  new name\t");
  ASSERT_TRUE(again);
  // Spaces and tabs at the ends are kept as given; the store does not trim names.
  EXPECT_EQ(again->name, "  new name\t");
  EXPECT_EQ(events(), (std::vector<std::string>{
                          "ok node_renamed | node_id=" + g.id + " kind=group parent_id=" + root,
                          "ok node_renamed | node_id=" + g.id + " kind=group parent_id=" + root,
                      }));

  captured.clear();
  // Renaming an unknown id is an error but writes no event, unlike deleting one, which is logged
  // as rejected.
  EXPECT_EQ(position_outcome(nodes::rename_node(conn, "missing", "x")), R"(NodeNotFound { id: "missing" })");
  EXPECT_TRUE(events().empty());
}

TEST_F(NodesTest, DeleteTakesTheSubtreeAndWritesOneEvent) {
  auto g = add(NodeKind::Group, root, "G");
  auto inner = add(NodeKind::Group, g.id, "inner");
  add(NodeKind::Page, inner.id, "p1");
  add(NodeKind::Page, g.id, "p2");
  auto keep = add(NodeKind::Page, root, "keep");
  captured.clear();

  ASSERT_TRUE(nodes::delete_node(conn, g.id));
  // What remains is the notebook and "keep"; the inner group and both pages went with G.
  EXPECT_EQ(scalar<std::int64_t>("SELECT count(*) FROM nodes"), 2);
  EXPECT_EQ(nodes::get_node(conn, root).value()->child_count, 1);
  EXPECT_EQ(child_ids(root), std::vector<std::string>{keep.id});
  // The event names the deleted top node only; its three descendants get none.
  EXPECT_EQ(events(),
            std::vector<std::string>{"ok node_deleted | node_id=" + g.id + " kind=group parent_id=" + root});
}

TEST_F(NodesTest, DeletingANotebookTakesItsWholeTree) {
  // The tree's delete of a whole notebook relies on the store taking a notebook node like any other.
  auto other =
      nodes::insert_node(conn, NewNode{NodeKind::Notebook, std::nullopt, "other", node_position::Append{}})
          .value();
  auto g = add(NodeKind::Group, root, "G");
  add(NodeKind::Page, g.id, "P");
  add(NodeKind::Page, other.id, "kept");
  captured.clear();
  ASSERT_TRUE(nodes::delete_node(conn, root));
  // The second notebook and its page are left, so the delete stayed within the one tree.
  EXPECT_EQ(scalar<std::int64_t>("SELECT count(*) FROM nodes"), 2);
  EXPECT_EQ(scalar<std::int64_t>("SELECT count(*) FROM nodes WHERE id = '" + root + "'"), 0);
  // A notebook has no parent, which the event shows as an empty parent_id and not as a missing
  // field.
  EXPECT_EQ(events(),
            std::vector<std::string>{"ok node_deleted | node_id=" + root + " kind=notebook parent_id="});
}

TEST_F(NodesTest, DeleteRefusals) {
  auto g = add(NodeKind::Group, root, "G");
  auto p = add(NodeKind::Page, g.id, "P");
  // Only the group is flagged, so the page's refusal below has to come from the check of its
  // ancestors.
  sql("UPDATE nodes SET is_archived = 1 WHERE id = '" + g.id + "'");
  const auto rows = scalar<std::int64_t>("SELECT count(*) FROM nodes");
  const struct {
    std::string id;
    std::string error;
    // The kind field shows a placeholder here: <unknown> when there is no such row, <archived>
    // when the guard stopped the delete.
    std::string event;
  } cases[] = {
      {"missing", R"(NodeNotFound { id: "missing" })",
       "failed delete_rejected_not_found | node_id=missing kind=<unknown> reason=not_found"},
      {p.id, R"(NodeIsArchived { id: ")" + p.id + R"(" })",
       "failed node_deleted | node_id=" + p.id + " kind=<archived> reason=node_is_archived"},
      {g.id, R"(NodeIsArchived { id: ")" + g.id + R"(" })",
       "failed node_deleted | node_id=" + g.id + " kind=<archived> reason=node_is_archived"},
  };
  for (const auto& c : cases) {
    captured.clear();
    auto r = nodes::delete_node(conn, c.id);
    ASSERT_FALSE(r) << c.id;
    EXPECT_EQ(r.error().debug(), c.error);
    EXPECT_EQ(events(), std::vector<std::string>{c.event});
  }
  EXPECT_EQ(scalar<std::int64_t>("SELECT count(*) FROM nodes"), rows);
}

TEST_F(NodesTest, ArchivedGuardLooksAtTheNodeAndSixtyFourAncestors) {
  auto archived = add(NodeKind::Group, root, "archived");
  // A chain of 65 groups below the archived one; inserts have no depth limit.
  std::vector<std::string> chain{archived.id};
  // chain[i] lies i levels below the archived group, which is chain[0].
  for (int i = 1; i <= 65; ++i)
    chain.push_back(add(NodeKind::Group, chain.back(), "level " + std::to_string(i)).id);
  // Flagged only after the chain is complete, because the guard would refuse the inserts near the
  // group.
  sql("UPDATE nodes SET is_archived = 1 WHERE id = '" + archived.id + "'");
  captured.clear();

  // chain[64] has the archived group 64 levels above it: refused; chain[65] is one too far.
  auto refused = nodes::insert_node(conn, NewNode{NodeKind::Page, chain[64], "p", Append{}});
  ASSERT_FALSE(refused);
  // The id is that of the requested parent, where the check started, and not that of the archived
  // group found 64 levels up.
  EXPECT_EQ(refused.error().debug(), R"(NodeIsArchived { id: ")" + chain[64] + R"(" })");
  EXPECT_EQ(events(), std::vector<std::string>{"failed node_inserted | node_id=" + chain[64] +
                                               " kind=<archived> reason=node_is_archived"});
  EXPECT_TRUE(nodes::insert_node(conn, NewNode{NodeKind::Page, chain[65], "p", Append{}}));

  auto locked = db::lock_connection(conn);
  // A true result means that nothing archived was found, which includes an id without a row. The
  // node itself counts as well, so the archived group is refused directly.
  EXPECT_TRUE(nodes::archived_ancestor_depth(**locked, "unknown id", "node_renamed"));
  EXPECT_FALSE(nodes::archived_ancestor_depth(**locked, archived.id, "node_renamed"));
}

TEST_F(NodesTest, InsertRetriesCollisionsFourTimesThenGivesUp) {
  auto g = add(NodeKind::Group, root, "G");
  // From here on an insert named "victim" loses its key to a competing row for as long as
  // steal_budget lasts.
  install_thief(conn, "victim");
  captured.clear();

  steal_budget = 100;
  EXPECT_EQ(position_outcome(nodes::insert_node(conn, NewNode{NodeKind::Page, g.id, "victim", Append{}})),
            R"(PositionCollisionUnresolvable { parent_id: ")" + g.id + R"(", attempted_retries: 4 })");
  // Each attempt uses up one unit of the budget, so 100 - 96 gives the four attempts the error
  // reports.
  EXPECT_EQ(steal_budget, 96);
  EXPECT_TRUE(events().empty());
  // Not even the competing rows are left, so a failed attempt is rolled back together with what
  // collided with it.
  EXPECT_EQ(child_ids(g.id).size(), 0u);

  steal_budget = 3;  // the fourth attempt goes through
  auto row = nodes::insert_node(conn, NewNode{NodeKind::Page, g.id, "victim", Append{}});
  ASSERT_TRUE(row) << row.error().message();
  // The key is still 80, because the three lost attempts left no sibling behind to place it after.
  EXPECT_EQ(row->position, "80");
  EXPECT_EQ(events().size(), 1u);

  // Inside a caller's transaction there is one attempt only.
  steal_budget = 100;
  auto guard = db::lock_connection(conn);
  auto in_tx = nodes::insert_node_in_tx(**guard, NewNode{NodeKind::Page, g.id, "victim", Append{}});
  // Retrying would mean rolling back, and the transaction belongs to the caller, so the first
  // collision is reported with a count of 1. The budget drops by one accordingly.
  EXPECT_EQ(position_outcome(in_tx),
            R"(PositionCollisionUnresolvable { parent_id: ")" + g.id + R"(", attempted_retries: 1 })");
  EXPECT_EQ(steal_budget, 99);
}

TEST_F(NodesTest, InsertInTransactionWritesNoEventsButTheGuards) {
  auto g = add(NodeKind::Group, root, "G");
  auto p = add(NodeKind::Page, g.id, "P");
  captured.clear();
  {
    auto guard = db::lock_connection(conn);
    auto tx = sqlite::Transaction::begin(**guard);
    ASSERT_TRUE(tx);
    auto row = nodes::insert_node_in_tx(**guard, NewNode{NodeKind::Page, g.id, "in tx", After{p.id}});
    ASSERT_TRUE(row);
    EXPECT_EQ(row->position, "c080");
    auto kind = nodes::insert_node_in_tx(**guard, NewNode{NodeKind::Page, p.id, "under page", Append{}});
    // The same refusal through insert_node would write move_rejected_parent_kind; here it is
    // returned without an event.
    EXPECT_EQ(position_outcome(kind), R"(ParentKindViolation { kind: "page", parent_kind: Some("page") })");
    // The row is not committed yet, but a read on the same connection inside the transaction
    // already finds it.
    EXPECT_EQ(nodes::get_node_in_tx(**guard, row->id).value()->name, "in tx");
    EXPECT_EQ(nodes::get_node_in_tx(**guard, "missing").value(), std::nullopt);
    // Archived inside the open transaction, so the guard must see uncommitted changes, and the
    // rollback clears the flag together with the inserted row.
    ASSERT_TRUE((*guard)->execute("UPDATE nodes SET is_archived = 1 WHERE id = ?1", g.id));
    auto archived = nodes::insert_node_in_tx(**guard, NewNode{NodeKind::Page, g.id, "x", Append{}});
    EXPECT_TRUE(archived.error().is<fse::NodeIsArchived>());
    tx->rollback();
  }
  EXPECT_EQ(child_ids(g.id), std::vector<std::string>{p.id});
  // The guard's event outlasts the rollback, while the successful insert in the same transaction
  // never wrote one.
  EXPECT_EQ(events(), std::vector<std::string>{"failed node_inserted | node_id=" + g.id +
                                               " kind=<archived> reason=node_is_archived"});
}

TEST_F(NodesTest, QueryHelpersReturnTheDatabaseErrorUnchanged) {
  auto guard = db::lock_connection(conn);
  auto none = nodes::query_node_row(**guard, "missing");
  ASSERT_FALSE(none);
  // SQLITE_DONE is SQLite's code for a statement with no more rows. This helper passes it on as it
  // is, where get_node turns a missing row into an empty value.
  EXPECT_EQ(none.error().code, SQLITE_DONE);
  EXPECT_EQ(nodes::node_kind_of(**guard, root), "notebook");
  // For the kind, a missing node is an empty optional and not an error.
  EXPECT_EQ(nodes::node_kind_of(**guard, "missing"), std::nullopt);
}

}  // namespace
}  // namespace quillstow::test
