#include "search/tree_walk.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "backfill/search_db.hpp"

namespace quillstow::search::index {
namespace {

using test::test_id;
using Ids = std::vector<std::string>;

// notebook N
//   group G1
//     page P1
//     group G2
//       page P2
//   page P3
// notebook M (a second root in the same file)
//   page Q
class TreeWalk : public test::SearchDb {
 protected:
  void SetUp() override {
    SearchDb::SetUp();
    node(N, "notebook", std::nullopt, "N");
    node(G1, "group", N, "G1");
    node(P1, "page", G1, "P1");
    node(G2, "group", G1, "G2");
    node(P2, "page", G2, "P2");
    node(P3, "page", N, "P3");
    node(M, "notebook", std::nullopt, "M");
    node(Q, "page", M, "Q");
  }
  const std::string N = test_id('a', 1), G1 = test_id('a', 2), P1 = test_id('a', 3), G2 = test_id('a', 4),
                    P2 = test_id('a', 5), P3 = test_id('a', 6), M = test_id('b', 1), Q = test_id('b', 2);
};

TEST_F(TreeWalk, DescendantsListTheNodeFirstThenLevelByLevel) {
  auto r = descendants(db(), G1);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->node_ids.front(), G1);
  ASSERT_EQ(r->node_ids.size(), 4u);
  // Level two (P1, G2) comes before level three (P2); within a level SQLite's order stands.
  EXPECT_EQ(r->node_ids.back(), P2);
  Ids middle{r->node_ids[1], r->node_ids[2]};
  std::sort(middle.begin(), middle.end());
  EXPECT_EQ(middle, (Ids{P1, G2}));
  Ids pages = r->page_ids;
  std::sort(pages.begin(), pages.end());
  EXPECT_EQ(pages, (Ids{P1, P2}));

  auto page = descendants(db(), P3);
  ASSERT_TRUE(page);
  EXPECT_EQ(*page, (SubtreeIds{{P3}, {P3}}));

  auto whole = descendants(db(), N);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->node_ids.size(), 6u);
  EXPECT_EQ(whole->page_ids.size(), 3u);

  auto none = descendants(db(), test_id('f', 9));
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, SubtreeIds{});

  const std::string empty = test_id('e', 1);  // a group without children is no page
  node(empty, "group", N, "empty");
  auto lone = descendants(db(), empty);
  ASSERT_TRUE(lone);
  EXPECT_EQ(*lone, (SubtreeIds{{empty}, {}}));
}

TEST_F(TreeWalk, AncestorsFindTheNotebookAboveTheNode) {
  struct Case {
    std::string node;
    std::optional<std::string> notebook;
  } cases[] = {
      {P2, N},
      {G1, N},
      {N, N},                           // the root is its own notebook
      {Q, M},                           // each root answers for its own tree
      {test_id('f', 9), std::nullopt},  // no such node
  };
  for (const Case& c : cases) {
    auto r = ancestors(db(), c.node);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, c.notebook) << c.node;
  }
}

// One memo kept over several walks gives each the answer of the plain walk, and a node whose
// answer it holds is not read again.
TEST_F(TreeWalk, AncestorsWithAMemoAnswerAsThePlainWalk) {
  NotebookMemo known;
  for (const std::string& node : {P2, P1, G1, N, Q, P3, test_id('f', 9), P2}) {
    auto plain = ancestors(db(), node);
    auto remembered = ancestors(db(), node, known);
    ASSERT_TRUE(plain && remembered);
    EXPECT_EQ(*remembered, *plain) << node;
  }
  EXPECT_EQ(known.at(G2), N);  // passed on the way up from P2
  EXPECT_EQ(known.at(test_id('f', 9)), std::nullopt);
  // G1 is known: a walk from a new page below it stops there, so it does not see G1 moved
  // under M since (which is why a memo lives for one run only).
  const std::string page = test_id('d', 2);
  node(page, "page", G1, "new");
  exec("UPDATE nodes SET parent_id = '" + M + "' WHERE id = '" + G1 + "'");
  auto r = ancestors(db(), page, known);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, N);
  EXPECT_EQ(ancestors(db(), page).value(), M);

  NotebookMemo fresh;
  exec("UPDATE nodes SET parent_id = '" + G2 + "' WHERE id = '" + G1 + "'");  // G1 -> G2 -> G1
  auto loop = ancestors(db(), P2, fresh);
  ASSERT_TRUE(loop);
  EXPECT_EQ(*loop, std::nullopt);
  EXPECT_EQ(fresh.at(G1), std::nullopt);
}

// Inserts have no depth limit, so a walk must not assume one.
TEST_F(TreeWalk, DeepChainsAreWalkedWhole) {
  std::string parent = G2;
  for (unsigned i = 1; i <= 300; ++i) {
    std::string id = test_id('c', i);
    node(id, "group", parent, "g");
    parent = id;
  }
  auto up = ancestors(db(), parent);
  ASSERT_TRUE(up);
  EXPECT_EQ(*up, N);
  auto down = descendants(db(), G1);
  ASSERT_TRUE(down);
  EXPECT_EQ(down->node_ids.size(), 304u);
  EXPECT_EQ(down->node_ids.back(), parent);
}

// A hand-edited file can hold parent links that go round in a circle; both walks must still end,
// each node listed once, and a circle with no notebook in it has no notebook.
TEST_F(TreeWalk, WalksEndOnParentLoops) {
  exec("UPDATE nodes SET parent_id = '" + G2 + "' WHERE id = '" + G1 + "'");  // G1 -> G2 -> G1
  auto down = descendants(db(), G1);
  ASSERT_TRUE(down) << down.error().message;
  Ids ids = down->node_ids;
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (Ids{G1, P1, G2, P2}));
  auto up = ancestors(db(), P2);
  ASSERT_TRUE(up) << up.error().message;
  EXPECT_EQ(*up, std::nullopt);

  const std::string self = test_id('d', 1);
  node(self, "group", N, "self");
  exec("UPDATE nodes SET parent_id = id WHERE id = '" + self + "'");
  auto own = descendants(db(), self);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->node_ids, Ids{self});
  auto own_up = ancestors(db(), self);
  ASSERT_TRUE(own_up);
  EXPECT_EQ(*own_up, std::nullopt);
}

TEST(TreeWalkErrors, SqliteErrorsComeBackUnchanged) {
  auto db = sqlite::Database::open(":memory:");
  ASSERT_TRUE(db);
  auto down = descendants(*db, "x");
  ASSERT_FALSE(down);
  EXPECT_NE(down.error().message.find("no such table: nodes"), std::string::npos) << down.error().message;
  auto up = ancestors(*db, "x");
  ASSERT_FALSE(up);
  EXPECT_EQ(up.error().code, SQLITE_ERROR);
}

}  // namespace
}  // namespace quillstow::search::index
