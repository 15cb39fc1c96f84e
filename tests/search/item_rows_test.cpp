/*
 * Checks how the index rows of a single item are worked out from the stored data, and which items
 * a set of pages holds. The fixture builds one small notebook tree, the tests add tags and
 * metadata to it, and the results are compared by value. An item's scope comes first in that
 * chain: a node is scoped by its notebook, and what lies on a page by that page. The tag and meta
 * builders take the scope as an argument and write nothing themselves; the prefix deletion is the
 * one call here that changes the index.
 */
#include "search/item_rows.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "backfill/search_db.hpp"
#include "tags/tag_store.hpp"

namespace quillstow::search::index {
namespace {

using test::test_id;

// notebook N / group G / page P, with a picture I, a table D (instance T) with two rows on P.
class ItemRows : public test::SearchDb {
 protected:
  // The base SetUp has to come first, since the helpers below write to its database. Items are
  // then created from the top down, so that whatever an item refers to already exists.
  void SetUp() override {
    SearchDb::SetUp();
    node(N, "notebook", std::nullopt, "N");
    node(G, "group", N, "G");
    node(P, "page", G, "P");
    instance(I, P, "picture");
    instance(T, P, "database");
    dataset(D, T);
    row(R1, D, 0, "{}");
    row(R2, D, 1, "{}");
  }
  // Goes through the tag store, which finds or creates the tag by name, so the stored names are
  // made the way the store makes them. A failed ASSERT leaves this helper but does not stop the
  // calling test.
  void tag(const std::string& name, const std::string& kind, const std::string& id) {
    auto t = tags::create_or_get(db(), name);
    ASSERT_TRUE(t) << t.error().message();
    auto a = tags::apply(db(), t->id, kind, id);
    ASSERT_TRUE(a) << a.error().message();
  }
  // The letter keeps the kinds of id apart: a for nodes, b for instances, c for datasets, d for
  // rows. The tests use f for ids that exist nowhere.
  const std::string N = test_id('a', 1), G = test_id('a', 2), P = test_id('a', 3), I = test_id('b', 1),
                    T = test_id('b', 2), D = test_id('c', 1), R1 = test_id('d', 1), R2 = test_id('d', 2);
};

// The lookup climbs from the item to its scope: P to G to N for the page, R2 to D to T to P for
// the row. An unknown id or kind is a success without a scope, not an error. In the last case the
// id exists, but as a node, so the kind decides where it is looked up.
TEST_F(ItemRows, ScopeOfEachKindOfItem) {
  struct Case {
    std::string kind, id;
    std::optional<std::string> scope;
  } cases[] = {
      {"node", P, N},
      {"node", G, N},
      {"node", N, N},  // the root scopes itself
      {"instance", I, P},
      {"dataset", D, P},
      {"dataset_row", R2, P},
      {"node", test_id('f', 1), std::nullopt},
      {"instance", test_id('f', 1), std::nullopt},
      {"dataset", test_id('f', 1), std::nullopt},
      {"dataset_row", test_id('f', 1), std::nullopt},
      {"canvas", I, std::nullopt},  // rich-text canvases carry no tag or metadata rows
      {"bogus", P, std::nullopt},
      {"instance", P, std::nullopt},
  };
  for (const Case& c : cases) {
    auto s = scope_of_item(db(), c.kind, c.id);
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(*s, c.scope) << c.kind << " " << c.id;
  }
}

// A node whose parent links go round without reaching a notebook scopes itself.
TEST_F(ItemRows, ANodeWithoutANotebookAboveScopesItself) {
  const std::string g2 = test_id('a', 9);
  node(g2, "group", G, "G2");
  // G now points to g2 and g2 to G. Climbing from P enters this loop and never meets a notebook,
  // so the search has to end by itself, and the result is P, the starting point, not a member of
  // the loop.
  exec("UPDATE nodes SET parent_id = '" + g2 + "' WHERE id = '" + G + "'");
  auto s = scope_of_item(db(), "node", P);
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, P);
}

// The names are joined by spaces into one row, whatever the order in which they were applied, and
// the scope argument is copied into the row unchanged. The tag on the picture must not leak in.
TEST_F(ItemRows, TagRowJoinsTheNamesInFoldedOrder) {
  tag("zebra", "node", P);
  tag("Apple", "node", P);
  tag("mango", "node", P);
  tag("apple pie", "instance", I);
  auto r = tag_names_of_item(db(), "node", P, "S");
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_TRUE(*r);
  EXPECT_EQ(**r, (IndexRow{"tag", "node:" + P, "S", "tag", "Apple mango zebra"}));

  // An item without tags gives a successful but empty result, which the caller can tell from an
  // error.
  auto none = tag_names_of_item(db(), "node", G, "S");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  // A name of white space alone (possible in a hand-edited file) joins to a blank text: no row.
  exec("INSERT INTO tags(id, name, name_folded, created_at, updated_at) VALUES ('" + test_id('e', 1) +
       "', char(12288), 'x', 1000, 1000)");
  exec("INSERT INTO item_tags(id, tag_id, source_kind, source_id, created_at) VALUES ('" + test_id('e', 2) +
       "', '" + test_id('e', 1) + "', 'dataset', '" + D + "', 1000)");
  // char(12288) is U+3000, the ideographic space, so the test for a blank text has to know more
  // than ASCII white space.
  auto blank = tag_names_of_item(db(), "dataset", D, P);
  ASSERT_TRUE(blank);
  EXPECT_FALSE(*blank);
}

// Values are inserted out of order to show that the rows are sorted. A blank value gives no row,
// but the spaces around " Lisbon " are kept as they are. Both camera values get the same source
// id, because the metadata's own id is used for sorting and is not part of the row.
TEST_F(ItemRows, MetaRowsKeepTextValuesInKeyThenIdOrder) {
  meta(test_id('e', 3), "node", P, "place", " Lisbon ");
  meta(test_id('e', 1), "node", P, "camera", "X100");
  meta(test_id('e', 2), "node", P, "camera", "second");  // same key: by id
  meta(test_id('e', 4), "node", P, "blank", "   ");
  meta(test_id('e', 5), "node", P, "count", std::nullopt, false);  // a number
  meta(test_id('e', 6), "node", G, "place", "elsewhere");
  auto r = meta_rows_of_item(db(), "node", P, N);
  ASSERT_TRUE(r) << r.error().message;
  std::vector<IndexRow> want = {
      {"meta", "node:" + P + "#camera", N, "meta", "X100"},
      {"meta", "node:" + P + "#camera", N, "meta", "second"},
      {"meta", "node:" + P + "#place", N, "meta", " Lisbon "},
  };
  EXPECT_EQ(*r, want);

  // An item whose metadata is all numbers gives an empty list and no error.
  meta(test_id('e', 7), "instance", I, "n", std::nullopt, false);
  auto numbers_only = meta_rows_of_item(db(), "instance", I, P);
  ASSERT_TRUE(numbers_only);
  EXPECT_TRUE(numbers_only->empty());
}

TEST_F(ItemRows, DeletePrefixRangeTakesExactlyTheItemsMetadataRows) {
  const std::string k = "node:" + P;
  const std::string longer = k + "0";  // an id that starts with P's id
  // The second id ends in U+10FFFF, the highest code point, and still has to fall inside the
  // range. The bare key sorts before the prefix and the longer id after it ("0" is 0x30, "#" is
  // 0x23), so both stay, as does the tag row with a matching id but another kind.
  for (const std::string& id : {k + "#a", k + "#b\xf4\x8f\xbf\xbf", longer + "#a", k})
    exec("INSERT INTO search_index(source_kind, source_id, scope, field, text) VALUES ('meta', '" + id +
         "', 's', 'meta', 'v')");
  exec("INSERT INTO search_index(source_kind, source_id, scope, field, text) VALUES ('tag', '" + k +
       "#a', 's', 'tag', 'v')");
  auto n = delete_prefix_range(db(), "meta", k + "#");
  ASSERT_TRUE(n) << n.error().message;
  EXPECT_EQ(*n, 2u);
  EXPECT_EQ(cli("SELECT source_kind, source_id FROM search_index ORDER BY 1, 2;"),
            "meta|" + k + "\nmeta|" + longer + "#a\ntag|" + k + "#a\n");

  log_statements();
  // Every string starts with the empty prefix, so taking it literally would remove all rows of the
  // kind. It is treated as nothing to do, without running a statement.
  auto empty = delete_prefix_range(db(), "meta", "");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, 0u);
  EXPECT_TRUE(statements().empty());
}

// One of the two matching rows is refused. The other must still be there as well, and the shell
// counts the rows from outside the connection, so the count is of committed data.
TEST_F(ItemRows, DeletePrefixRangeRollsBackOnFailure) {
  exec(
      "INSERT INTO search_index(source_kind, source_id, scope, field, text) VALUES ('meta', 'k#1', 's', "
      "'meta', 'v')");
  exec(
      "INSERT INTO search_index(source_kind, source_id, scope, field, text) VALUES ('meta', 'k#2', 's', "
      "'meta', 'v')");
  exec(
      "CREATE TEMP TRIGGER refuse BEFORE DELETE ON search_index WHEN OLD.source_id = 'k#2' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto n = delete_prefix_range(db(), "meta", "k#");
  ASSERT_FALSE(n);
  EXPECT_NE(n.error().message.find("refused"), std::string::npos);
  EXPECT_FALSE(db().in_transaction());
  EXPECT_EQ(cli("SELECT count(*) FROM search_index;"), "2\n");
}

// The ids are sorted before the comparison because their order is not part of what is checked. An
// unknown dataset gives an empty list.
TEST_F(ItemRows, DatasetRowIds) {
  auto ids = dataset_row_ids(db(), D);
  ASSERT_TRUE(ids);
  std::sort(ids->begin(), ids->end());
  EXPECT_EQ(*ids, (std::vector<std::string>{R1, R2}));
  auto none = dataset_row_ids(db(), test_id('f', 1));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// 1,801 page ids run three chunks of three statements (900, 900 and 1 ids); items found on pages
// of the first and of the last chunk come back in chunk order, nodes first.
TEST_F(ItemRows, CollectPageItemsChunksThePageIds) {
  const std::string p2 = test_id('a', 4);
  node(p2, "page", G, "P2");
  const std::string i2 = test_id('b', 3);
  instance(i2, p2, "calendar");
  std::vector<std::string> pages{P};
  // These 1,799 ids belong to no page; they push p2 to position 1800, where it is alone in the
  // third chunk.
  for (unsigned i = 0; i < 1799; ++i) pages.push_back(test_id('9', i));
  pages.push_back(p2);
  ASSERT_EQ(pages.size(), 1801u);
  const std::vector<std::string> nodes{G, P, p2};

  log_statements();
  auto items = collect_page_items(db(), nodes, pages);
  ASSERT_TRUE(items) << items.error().message;
  ASSERT_EQ(statements().size(), 9u);
  std::vector<std::size_t> binds;
  // The SQL text has one placeholder for each page id, so counting question marks gives the chunk
  // sizes: three statements of 900, three more of 900, then three of 1.
  for (const std::string& sql : statements()) binds.push_back(std::count(sql.begin(), sql.end(), '?'));
  EXPECT_EQ(binds, (std::vector<std::size_t>{900, 900, 900, 900, 900, 900, 1, 1, 1}));

  ASSERT_EQ(items->size(), 9u);
  std::vector<PageItem> head(items->begin(), items->begin() + 3);
  EXPECT_EQ(head, (std::vector<PageItem>{{"node", G}, {"node", P}, {"node", p2}}));
  // The order of items of one kind within a chunk is left open, so they are sorted by id before
  // the comparison. The order of the kinds is fixed: instances, datasets, dataset rows.
  std::vector<PageItem> instances{(*items)[3], (*items)[4]};
  std::sort(instances.begin(), instances.end(), [](auto& a, auto& b) { return a.id < b.id; });
  EXPECT_EQ(instances, (std::vector<PageItem>{{"instance", I}, {"instance", T}}));
  EXPECT_EQ((*items)[5], (PageItem{"dataset", D}));
  std::vector<PageItem> rows{(*items)[6], (*items)[7]};
  std::sort(rows.begin(), rows.end(), [](auto& a, auto& b) { return a.id < b.id; });
  EXPECT_EQ(rows, (std::vector<PageItem>{{"dataset_row", R1}, {"dataset_row", R2}}));
  // An instance after dataset rows shows that the items are grouped by chunk first and by kind
  // second.
  EXPECT_EQ((*items)[8], (PageItem{"instance", i2}));
}

}  // namespace
}  // namespace quillstow::search::index
