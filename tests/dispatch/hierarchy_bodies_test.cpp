// The node tree bodies: the key a move computes from the target's children and its rejections,
// the archive reason check before the notebook is looked at, the lifecycle texts, and what a
// delete collects and purges (index rows and tags, judged by the sqlite3 shell).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dispatch/hierarchy_dispatch.hpp"
#include "tag_fixture.hpp"

namespace quillstow::hierarchy_dispatch {
namespace {

using test::item_id;
using test::Lines;
using test::text_of;
namespace fs = std::filesystem;

// Start of a purge event line, so that the tests spell out just the four counts: items, tag_rows,
// meta_rows and index_rows.
const std::string kPurged = "quillstow.tag_mutation tag_items_purged ";

// Tests here change the tree through the bodies and then read it back through the shell, which
// sees what was really stored. Most of them compare snapshots or counts from before and after a
// call, with add() and move() shortening the requests.
class HierarchyBodies : public test::TagNotebook {
 protected:
  // Appends under `parent`, so siblings end up in the order they are added; no parent is used for
  // a further notebook. On failure the test goes on with an empty row, whose id then matches
  // nothing.
  NodeRow add(NodeKind kind, const std::optional<std::string>& parent, const std::string& name) {
    auto r = insert_node(*handle, NewNode{kind, parent, name, node_position::Append{}});
    EXPECT_TRUE(r) << r.error();
    return r.value_or(NodeRow{});
  }
  // "name@position" of the children of `parent` in key order, read by the shell.
  std::string tree(const std::string& parent) {
    // The position is part of the output, so a key that was rewritten shows up even when the order
    // of the names stays the same.
    return cli("SELECT name || '@' || position FROM nodes WHERE parent_id = '" + parent +
               "' ORDER BY position;");
  }
  std::string index_rows() {
    // The fixed order lets two snapshots be compared as plain strings. Scope is included, so a row
    // that merely changed its scope makes them differ.
    return cli("SELECT source_kind, source_id, scope, field, text FROM search_index ORDER BY 1, 2, text;");
  }
  // The result has two layers: the outer one fails when the call itself goes wrong, the inner one
  // says whether the node moved or why the move was rejected. Tests therefore check the outer
  // value before they look at moved().
  std::expected<MoveOutcome, std::string> move(const std::string& id,
                                               const std::optional<std::string>& parent,
                                               NodePosition position) {
    return move_node(*handle, command_dto::MoveNodeRequest{id, parent, std::move(position)});
  }
  Lines purge_events() const {
    Lines out;
    // tag_events() can hold other tag events as well, so the lines are filtered by operation
    // before the counts are compared.
    for (const auto& l : tag_events())
      if (l.find("tag_items_purged") != std::string::npos) out.push_back(l);
    return out;
  }
};

TEST_F(HierarchyBodies, MoveComputesItsKeyFromTheTargetsChildren) {
  open_tags();
  const NodeRow empty = add(NodeKind::Group, root, "Empty");
  const NodeRow full = add(NodeKind::Group, root, "Full");
  const NodeRow a = add(NodeKind::Page, full.id, "a");
  const NodeRow b = add(NodeKind::Page, full.id, "b");
  const NodeRow x = add(NodeKind::Page, root, "x");
  const NodeRow y = add(NodeKind::Page, root, "y");

  auto into_empty = move(x.id, empty.id, node_position::Append{});
  ASSERT_TRUE(into_empty && into_empty->moved()) << text_of(into_empty);
  // With no children to fit between, the first key under a parent is "80".
  EXPECT_EQ(into_empty->node()->position, "80");

  // These two go beyond the ends: y after the last child b, then x before the first child a.
  // Neither has a neighbour on the far side to bound its key.
  ASSERT_TRUE(move(y.id, full.id, node_position::After{b.id}).value().moved());
  ASSERT_TRUE(move(x.id, full.id, node_position::Before{a.id}).value().moved());
  EXPECT_EQ(cli("SELECT group_concat(name, ',') FROM (SELECT name FROM nodes WHERE parent_id = '" + full.id +
                "' ORDER BY position);"),
            "x,a,b,y\n");
  // Between two children, and a move within the same parent.
  ASSERT_TRUE(move(y.id, full.id, node_position::After{a.id}).value().moved());
  EXPECT_EQ(cli("SELECT group_concat(name, ',') FROM (SELECT name FROM nodes WHERE parent_id = '" + full.id +
                "' ORDER BY position);"),
            "x,a,y,b\n");
}

TEST_F(HierarchyBodies, RejectedMovesChangeNeitherTreeNorScopes) {
  open_tags();
  const NodeRow other = add(NodeKind::Notebook, std::nullopt, "Other");
  const NodeRow g = add(NodeKind::Group, root, "G");
  const NodeRow inner = add(NodeKind::Group, g.id, "Inner");
  const NodeRow p = add(NodeKind::Page, root, "P");
  // Exists, but under the other notebook, so the rejections below are about where the sibling sits
  // and not about an unknown id.
  const NodeRow stranger = add(NodeKind::Page, other.id, "Stranger");
  // Taken over each parent the rejected moves name or could touch; together with the index rows
  // this shows that nothing was written before a rejection.
  const std::string before = tree(root) + tree(g.id) + tree(other.id);
  const std::string index_before = index_rows();

  auto sibling = move(p.id, g.id, node_position::After{stranger.id});
  // A rejected move is an answer and not an error, so the call succeeds and moved() is false.
  ASSERT_TRUE(sibling) << sibling.error();
  ASSERT_FALSE(sibling->moved());
  EXPECT_EQ(sibling->rejection()->word(), "invalid_position");
  EXPECT_EQ(sibling->rejection()->get_if<move_rejection::InvalidPosition>()->reason,
            "sibling_id_not_under_parent");
  auto before_sibling = move(p.id, g.id, node_position::Before{stranger.id});
  ASSERT_TRUE(before_sibling && !before_sibling->moved());
  EXPECT_EQ(before_sibling->rejection()->word(), "invalid_position");

  // Inner lies inside G, so G would become its own descendant.
  auto cycle = move(g.id, inner.id, node_position::Append{});
  ASSERT_TRUE(cycle) << cycle.error();
  ASSERT_FALSE(cycle->moved());
  EXPECT_EQ(cycle->rejection()->word(), "would_create_cycle");

  EXPECT_EQ(tree(root) + tree(g.id) + tree(other.id), before);
  EXPECT_EQ(index_rows(), index_before);
}

// A node's name row is scoped to its notebook. Moving just the group must therefore rewrite the
// row of the page inside it too, or a search in either notebook would go by the old place.
TEST_F(HierarchyBodies, AMoveAcrossNotebooksRescopesTheSubtreesNameRows) {
  open_tags();
  const NodeRow other = add(NodeKind::Notebook, std::nullopt, "Other");
  const NodeRow g = add(NodeKind::Group, root, "Travel");
  const NodeRow p = add(NodeKind::Page, g.id, "Lisbon");
  ASSERT_TRUE(move(g.id, other.id, node_position::Append{}).value().moved());
  // Ordered by text, so Lisbon's row comes before Travel's in the expected output.
  EXPECT_EQ(cli("SELECT source_id, scope FROM search_index WHERE source_kind = 'node' AND source_id IN ('" +
                g.id + "', '" + p.id + "') ORDER BY text;"),
            p.id + "|" + other.id + "\n" + g.id + "|" + other.id + "\n");
}

TEST_F(HierarchyBodies, InsertAndRenameIndexTheNameCloneLeavesTheIndexAlone) {
  open_tags();
  const NodeRow p = add(NodeKind::Page, root, "Harbour notes");
  EXPECT_EQ(cli("SELECT text FROM search_index WHERE source_kind = 'node' AND source_id = '" + p.id + "';"),
            "Harbour notes\n");
  ASSERT_TRUE(rename_node(*handle, {p.id, "Quay notes"}));
  // One line of output means that the old name row was replaced; a leftover row would add "Harbour
  // notes" to it.
  EXPECT_EQ(cli("SELECT text FROM search_index WHERE source_kind = 'node' AND source_id = '" + p.id + "';"),
            "Quay notes\n");
  const std::string index_before = index_rows();
  auto copy = clone_node(*handle, p.id);
  ASSERT_TRUE(copy) << copy.error();
  EXPECT_EQ(copy->name, "Quay notes (copy)");
  // The copy has a new name but gets no index row from this call, so the whole snapshot stays
  // equal.
  EXPECT_EQ(index_rows(), index_before);
  EXPECT_EQ(text_of(rename_node(*handle, {"missing", "x"})), "node not found: missing");
  auto unknown = get_node(*handle, "missing");
  // Looking up an unknown id succeeds with an empty optional, whereas renaming one is an error.
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->has_value());
}

TEST_F(HierarchyBodies, ArchiveReasonIsCheckedBeforeTheNotebookAndLifecycleErrorsAreMapped) {
  // No notebook open: the reason is refused first; a good reason meets the frame.
  EXPECT_EQ(text_of(archive_node(*handle, {"any", "Superseded", std::nullopt})),
            "invalid_lifecycle: invalid archive reason");
  EXPECT_EQ(text_of(archive_node(*handle, {"any", "superseded", std::nullopt})), "no active notebook");

  open_tags();
  const NodeRow p = add(NodeKind::Page, root, "P");
  auto archived = archive_node(*handle, {p.id, "wrong", std::nullopt});
  ASSERT_TRUE(archived) << archived.error();
  EXPECT_TRUE(archived->is_archived);
  EXPECT_TRUE(fs::exists(bundle / ".archive" / (p.id + ".tar.gz")));
  // The second attempt uses the same valid reason, so what refuses it is the state of the node.
  EXPECT_EQ(text_of(archive_node(*handle, {p.id, "wrong", std::nullopt})),
            "already_archived: already archived: " + p.id);
  ASSERT_TRUE(retrieve_node(*handle, p.id));
  EXPECT_EQ(text_of(retrieve_node(*handle, p.id)), "not_archived: not archived: " + p.id);
  // These two errors are mapped directly. Most lifecycle texts start with a word and a colon for
  // the caller to tell them apart; a missing node keeps the plain text that the other bodies use.
  EXPECT_EQ(map_lifecycle_error(FileServiceError(fse::InvalidLifecycle{"x"})),
            "invalid_lifecycle: invalid lifecycle transition: x");
  EXPECT_EQ(map_lifecycle_error(FileServiceError(fse::NodeNotFound{"n"})), "node not found: n");

  // The node was retrieved above, so the migration starts from one that is not archived.
  auto path = migrate_node(*handle, p.id);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(fs::path(*path).parent_path(), bundle / ".archive");
  EXPECT_TRUE(fs::exists(*path));

  ASSERT_TRUE(shutdown());
  cli("PRAGMA user_version = 19;");
  ASSERT_TRUE(open(bundle));
  // The reason is valid, so the call passes the first check and meets the read-only notebook, here
  // with the prefix "read_only: ".
  EXPECT_EQ(text_of(archive_node(*handle, {p.id, "other", std::string("note")})),
            "read_only: notebook is open read-only");
}

TEST_F(HierarchyBodies, DeletePurgesTheSubtreesIndexRowsAndTags) {
  open_tags();
  const NodeRow g = add(NodeKind::Group, root, "G");
  const NodeRow p1 = add(NodeKind::Page, g.id, "P1");
  const NodeRow p2 = add(NodeKind::Page, g.id, "P2");
  const NodeRow keep = add(NodeKind::Page, root, "Keep");
  // Gives P1 a table of three rows. The tags below use the ids of its first and third row, 100 and
  // 102, so the row between them is purged without having a tag.
  table(1, p1.id, 3);
  // Written straight into the index: one caption scoped to the page that goes and one scoped to
  // the page that stays, to show that the clean-up goes by scope.
  exec(
      "INSERT INTO search_index(source_kind, source_id, scope, field, text) VALUES "
      "('picture_caption', '" +
      item_id('b', 1) + "', '" + p2.id +
      "', 'caption', 'caption'),"
      "('picture_caption', 'k', '" +
      keep.id + "', 'caption', 'kept');");
  const std::string red = tag("Red");
  apply(red, "dataset_row", item_id('d', 100));
  apply(red, "dataset_row", item_id('d', 102));
  apply(red, "node", keep.id);
  captured.clear();

  EXPECT_EQ(cli("SELECT count(*) FROM item_tags;"), "3\n");
  ASSERT_TRUE(delete_node(*handle, g.id));
  // The subtree's nodes, the table's instance and dataset and its three rows; the two tag rows the
  // shell finds gone. Their index rows were scoped to the deleted page and went with the subtree.
  EXPECT_EQ(purge_events(), (Lines{kPurged + "items=8 tag_rows=2 meta_rows=0 index_rows=0"}));
  // The one tag left of the three is the one on Keep.
  EXPECT_EQ(
      cli("SELECT count(*) FROM item_tags; SELECT count(*) FROM search_index WHERE scope IN ('" + p1.id +
          "', '" + p2.id + "') OR source_id IN ('" + g.id + "', '" + p1.id + "', '" + p2.id + "');"),
      "1\n0\n");
  EXPECT_EQ(cli("SELECT text FROM search_index WHERE source_id = 'k';"), "kept\n");

  // Untagged content records no purge; an unknown id purges nothing.
  const NodeRow plain = add(NodeKind::Page, root, "Plain");
  captured.clear();
  ASSERT_TRUE(delete_node(*handle, plain.id));
  EXPECT_EQ(purge_events(), Lines{});
  EXPECT_EQ(text_of(delete_node(*handle, "missing")), "node not found: missing");
  EXPECT_EQ(purge_events(), Lines{});
}

// The deleted node is itself the scope of its page's index rows, so the last count looks for the
// ids and for the scope.
TEST_F(HierarchyBodies, DeletingANotebookTakesItsTreeAndItsRows) {
  open_tags();
  const NodeRow other = add(NodeKind::Notebook, std::nullopt, "Other");
  const NodeRow p = add(NodeKind::Page, other.id, "Inside");
  const std::string red = tag("Red");
  apply(red, "node", p.id);
  ASSERT_TRUE(delete_node(*handle, other.id));
  EXPECT_EQ(
      cli("SELECT count(*) FROM nodes WHERE id IN ('" + other.id + "', '" + p.id +
          "'); SELECT count(*) FROM item_tags; SELECT count(*) FROM search_index WHERE source_id IN ('" +
          other.id + "', '" + p.id + "') OR scope = '" + other.id + "';"),
      "0\n0\n0\n");
}

// Everything a deleted page held, as the shell finds it: its node, canvases, table, tags and
// metadata, and every index row of theirs (its name, content, tag and metadata rows, some of them
// scoped to the notebook), with the full-text indexes still matching the table; a sibling keeps its
// own rows.
TEST_F(HierarchyBodies, DeleteLeavesNothingOfThePageBehind) {
  open_tags();
  const NodeRow p = add(NodeKind::Page, root, "Harbour plans");
  const NodeRow keep = add(NodeKind::Page, root, "Keep");
  const std::string note = item_id('a', 1);
  instance(note, p.id, "rich_text");
  table(2, p.id, 2);
  exec("INSERT INTO search_index(source_kind, source_id, scope, field, text) VALUES ('canvas', '" + note +
       "', '" + p.id + "', 'body', 'quay walls'), ('dataset_cell', '" + item_id('c', 2) + "#" +
       item_id('d', 200) + "#c0', '" + p.id + "', 'cell', 'crane');");
  const std::string red = tag("Red");
  // Three of the four tags sit on the page, its instance and a row of its table; the fourth is on
  // the sibling and has to survive.
  for (const auto& [kind, id] : std::vector<std::pair<std::string, std::string>>{
           {"node", p.id}, {"instance", note}, {"dataset_row", item_id('d', 200)}, {"node", keep.id}})
    apply(red, kind, id);
  set_text("node", p.id, "Author", "Ada");
  set_text("instance", note, "Source", "Survey");
  set_text("node", keep.id, "Author", "Grace");
  // The items themselves: the page, the canvas instance, the table's instance and dataset, and its
  // two rows.
  const std::string ids = "('" + p.id + "', '" + note + "', '" + item_id('b', 2) + "', '" + item_id('c', 2) +
                          "', '" + item_id('d', 200) + "', '" + item_id('d', 201) + "')";
  // Tag and metadata index rows name their item as kind:id, with a possible part after '#', so
  // bare ids would not find them. The query below cuts at the first '#' before comparing with
  // these keys.
  const std::string keys =
      "('node:" + p.id + "', 'instance:" + note + "', 'dataset_row:" + item_id('d', 200) + "')";
  // Each count carries a label, so a failed comparison shows which table still holds something.
  // The index part looks by scope and by id, since a row scoped to the notebook would escape a
  // search by page scope.
  const std::string left =
      "SELECT 'nodes', count(*) FROM nodes WHERE id = '" + p.id +
      "' UNION ALL SELECT 'canvases', count(*) FROM canvas_instances WHERE page_id = '" + p.id +
      "' UNION ALL SELECT 'datasets', count(*) FROM datasets WHERE id = '" + item_id('c', 2) +
      "' UNION ALL SELECT 'rows', count(*) FROM dataset_rows WHERE dataset_id = '" + item_id('c', 2) +
      "' UNION ALL SELECT 'tags', count(*) FROM item_tags WHERE source_id IN " + ids +
      " UNION ALL SELECT 'meta', count(*) FROM item_meta WHERE source_id IN " + ids +
      " UNION ALL SELECT 'index', count(*) FROM search_index WHERE scope = '" + p.id + "' OR source_id IN " +
      ids + " OR source_id IN " + keys + " OR substr(source_id, 1, instr(source_id, '#') - 1) IN " + keys +
      " OR source_id LIKE '" + item_id('c', 2) + "#%';";
  // Run before the delete to prove that the query can find these rows; otherwise the zeros
  // afterwards would mean little. The 8 index rows are 1 name, 2 content, 3 tag and 2 metadata
  // rows.
  EXPECT_EQ(cli(left), "nodes|1\ncanvases|2\ndatasets|1\nrows|2\ntags|3\nmeta|2\nindex|8\n");
  captured.clear();

  ASSERT_TRUE(delete_node(*handle, p.id));
  EXPECT_EQ(cli(left), "nodes|0\ncanvases|0\ndatasets|0\nrows|0\ntags|0\nmeta|0\nindex|0\n");
  // The integrity checks come first and are ordinary INSERTs with a command as their value. The 3
  // rows of the sibling are its name, its tag and its metadata.
  EXPECT_EQ(cli("INSERT INTO search_index_fts(search_index_fts) VALUES ('integrity-check'); "
                "INSERT INTO search_index_trgm(search_index_trgm) VALUES ('integrity-check'); "
                "SELECT count(*) FROM search_index WHERE source_id IN ('" +
                keep.id + "', 'node:" + keep.id + "') OR source_id LIKE 'node:" + keep.id +
                "#%'; SELECT count(*) FROM item_tags; SELECT count(*) FROM item_meta;"),
            "3\n1\n1\n");
  // The two rows of the page's node outside its scope went by the purge; the rest with the scope.
  EXPECT_EQ(purge_events(), (Lines{kPurged + "items=6 tag_rows=3 meta_rows=2 index_rows=2"}));
}

// The index clean-up joins the delete's transaction under a savepoint of its own: when it fails,
// what it had removed comes back, the delete and the tag purge stand, and the failure is recorded.
TEST_F(HierarchyBodies, AFailingIndexRemovalIsUndoneAloneAndTheDeleteStands) {
  open_tags();
  const NodeRow p = add(NodeKind::Page, root, "Harbour plans");
  // Just an index row: no canvas instance with this id is created, which is why the purge below
  // counts the page as its single item.
  exec("INSERT INTO search_index(source_kind, source_id, scope, field, text) VALUES ('canvas', '" +
       item_id('a', 1) + "', '" + p.id + "', 'body', 'quay walls');");
  apply(tag("Red"), "node", p.id);
  // The name row goes first; the content row then refuses.
  exec(
      "CREATE TEMP TRIGGER content_stays BEFORE DELETE ON search_index WHEN OLD.source_kind = 'canvas' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  captured.clear();

  ASSERT_TRUE(delete_node(*handle, p.id));
  // Both index rows are back, the name row included, although the node and its tag are gone.
  EXPECT_EQ(cli("SELECT count(*) FROM nodes WHERE id = '" + p.id + "'; SELECT count(*) FROM item_tags; " +
                "SELECT source_kind FROM search_index WHERE scope = '" + p.id + "' OR source_id = '" + p.id +
                "' ORDER BY 1;"),
            "0\n0\ncanvas\nnode\n");
  // One event stands for the whole clean-up, with <subtree> in place of an id, because the failure
  // belongs to no single item.
  EXPECT_EQ(
      test::event_lines(captured, {"quillstow.search_mutation_failed"}),
      (Lines{"quillstow.search_mutation_failed search_index_failed source_kind=node source_id=<subtree> "
             "reason=index_write_failed"}));
  // The tag's own index row is removed by the purge, apart from the clean-up that was undone, so
  // index_rows=1 still holds.
  EXPECT_EQ(purge_events(), (Lines{kPurged + "items=1 tag_rows=1 meta_rows=0 index_rows=1"}));
}

}  // namespace
}  // namespace quillstow::hierarchy_dispatch
