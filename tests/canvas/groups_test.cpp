/*
 * Checks trees of groups on a page: creation under a depth limit, the walk up to the root,
 * cascading deletes, membership of canvas instances and listing. Each test opens its own
 * ContentDb, builds its groups through the API and often compares the result with rows fetched by
 * plain SQL, so a right answer with wrong rows behind it is noticed. Raw updates produce states
 * such as a loop or equal times. Some functions take the connection and others a guard from
 * lock_connection, so the tests keep the guard to the end or to a block of its own.
 */
#include "canvas/groups.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "canvas/instances.hpp"
#include "content_db.hpp"

namespace quillstow {
namespace {

using test::ContentDb;

TEST(Groups, ChainDepth63AcceptedAnd64Refused) {
  ContentDb nb;
  std::optional<std::string> parent;
  // A root has depth 0, so the 64 groups made here end at depth 63, the deepest allowed. Each pass
  // hangs the new group under the last one.
  for (int depth = 0; depth <= 63; ++depth) {
    auto g = groups::create(nb.conn(), nb.page, parent, "{}");
    ASSERT_TRUE(g) << "depth " << depth << ": " << g.error().message();
    parent = g->id;
  }
  // This group would sit at depth 64, and the refusal must leave the row count at 64.
  auto too_deep = groups::create(nb.conn(), nb.page, parent, "{}");
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().message(), "group nesting exceeds max depth at 64");
  EXPECT_EQ(nb.cli("SELECT count(*) FROM groups;"), "64");
  auto g = db::lock_connection(nb.conn()).value();
  // From the deepest group it is 63 steps up to the root, one short of the value at which at_limit
  // is set.
  auto up = groups::ancestry(*g, *parent).value();
  EXPECT_EQ(up.max_depth, 63u);
  EXPECT_FALSE(up.at_limit);
}

TEST(Groups, AncestryStopsOnALoop) {
  ContentDb nb;
  auto a = groups::create(nb.conn(), nb.page, std::nullopt, "{}").value();
  auto b = groups::create(nb.conn(), nb.page, a.id, "{}").value();
  // A parent has to exist before its child is created, so creation alone cannot close a loop. The
  // update makes a the child of its own child b.
  nb.exec("UPDATE groups SET parent_group_id = '" + b.id + "' WHERE id = '" + a.id + "'");
  {
    // The guard lives only in this block, so it is released before create is called with the
    // connection below.
    auto g = db::lock_connection(nb.conn()).value();
    auto up = groups::ancestry(*g, a.id).value();
    // The walk goes a, b, a, b and meets no root. It gives up at 64 steps, and at_limit tells the
    // caller that the depth is a cut-off and not a true count.
    EXPECT_EQ(up.max_depth, 64u);
    EXPECT_TRUE(up.at_limit);
  }
  auto child = groups::create(nb.conn(), nb.page, a.id, "{}");
  ASSERT_FALSE(child);
  // The child would lie one below the counted depth of its parent: 64 + 1 = 65. In the straight
  // chain the same sum was 63 + 1 = 64.
  EXPECT_EQ(child.error().message(), "group nesting exceeds max depth at 65");
}

TEST(Groups, CreateRefusals) {
  ContentDb nb;
  auto elsewhere = groups::create(nb.conn(), nb.other_page, std::nullopt, "{}").value();
  const std::string ghost = uuid::new_v7();
  struct Case {
    std::string page;
    std::optional<std::string> parent;
    std::size_t settings_bytes;
    std::string want;  // empty: accepted
  };
  // The rows also fix the order of the checks. The second has both an unknown page and oversized
  // settings, and the size is what gets reported. 65536 bytes is the largest size accepted. A
  // parent that does not exist and one on another page give different errors.
  for (const Case& c : std::vector<Case>{
           {nb.page, std::nullopt, 65536, ""},
           {ghost, std::nullopt, 65537, "invalid position: group_settings_too_large"},
           {ghost, std::nullopt, 2, "node not found: " + ghost},
           {nb.page, ghost, 2, "group not found: " + ghost},
           {nb.page, elsewhere.id, 2, "group integrity violation: parent_group_on_other_page"},
       }) {
    // Settings made only of blanks are not JSON, yet the first row is accepted with them, so
    // create does not insist on JSON here.
    auto r = groups::create(nb.conn(), c.page, c.parent, std::string(c.settings_bytes, ' '));
    if (c.want.empty()) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->settings.size(), c.settings_bytes);
      EXPECT_EQ(r->schema_version, 1u);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.want);
    }
  }
  EXPECT_TRUE(groups::create(nb.read_only(), nb.page, std::nullopt, "{}").error().is<fse::ReadOnlyBundle>());
  // The two rows are the group on the other page and the one accepted case; none of the refusals
  // left anything behind.
  EXPECT_EQ(nb.cli("SELECT count(*) FROM groups;"), "2");
}

TEST(Groups, DeleteCascadeCounts) {
  ContentDb nb;
  auto top = groups::create(nb.conn(), nb.page, std::nullopt, "{}").value();
  auto c1 = groups::create(nb.conn(), nb.page, top.id, "{}").value();
  auto c2 = groups::create(nb.conn(), nb.page, top.id, "{}").value();
  auto grand = groups::create(nb.conn(), nb.page, c1.id, "{}").value();
  auto outside = groups::create(nb.conn(), nb.page, std::nullopt, "{}").value();
  std::vector<std::string> members;
  for (int i = 0; i < 6; ++i) members.push_back(nb.place().id);
  ASSERT_TRUE(groups::assign(nb.conn(), top.id, {members[0]}));
  ASSERT_TRUE(groups::assign(nb.conn(), c1.id, {members[1], members[2]}));
  ASSERT_TRUE(groups::assign(nb.conn(), c2.id, {members[3]}));
  ASSERT_TRUE(groups::assign(nb.conn(), grand.id, {members[4]}));
  ASSERT_TRUE(groups::assign(nb.conn(), outside.id, {members[5]}));

  auto out = groups::delete_cascade(nb.conn(), top.id);
  ASSERT_TRUE(out) << out.error().message();
  // The first number counts the groups below top and leaves out top itself: c1, c2 and grand. The
  // second counts the members released in the whole subtree, top included: 1 + 2 + 1 + 1 = 5.
  EXPECT_EQ(*out, (GroupDeleteOutcome{3, 5}));
  EXPECT_EQ(nb.cli("SELECT id FROM groups;"), outside.id);
  // Deleting groups keeps their instances and only clears group_id. count(group_id) skips nulls,
  // so of six instances just the one in outside is still counted.
  EXPECT_EQ(nb.cli("SELECT count(*), count(group_id) FROM canvas_instances;"), "6|1");

  auto again = groups::delete_cascade(nb.conn(), top.id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "group not found: " + top.id);
}

TEST(Groups, AssignChecksEveryIdFirst) {
  ContentDb nb;
  auto grp = groups::create(nb.conn(), nb.page, std::nullopt, "{}").value();
  auto a = nb.place();
  auto b = nb.place();
  auto far = nb.place("picture", 0, nb.other_page);
  const std::string ghost = uuid::new_v7();

  // The bad id stands last, so code that assigned while checking would already have changed a and
  // b. The zero count after both refusals shows that nothing was written.
  auto cross = groups::assign(nb.conn(), grp.id, {a.id, b.id, far.id});
  ASSERT_FALSE(cross);
  EXPECT_EQ(cross.error().message(), "group integrity violation: instance_on_other_page");
  auto unknown = groups::assign(nb.conn(), grp.id, {a.id, ghost});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "canvas instance not found: " + ghost);
  EXPECT_EQ(nb.cli("SELECT count(group_id) FROM canvas_instances;"), "0");

  // An empty list is accepted, but the group is still looked up, so an unknown group is refused
  // even when there is nothing to assign.
  EXPECT_TRUE(groups::assign(nb.conn(), grp.id, {}));
  EXPECT_EQ(groups::assign(nb.conn(), ghost, {}).error().message(), "group not found: " + ghost);

  // The id of a appears twice, which is no error.
  ASSERT_TRUE(groups::assign(nb.conn(), grp.id, {a.id, b.id, a.id}));
  EXPECT_EQ(instances::get_locked(nb.conn(), a.id).value()->group_id, grp.id);
  // Unlike assign, unassign passes over an unknown id and still clears the known one.
  ASSERT_TRUE(groups::unassign(nb.conn(), {a.id, ghost}));
  EXPECT_EQ(nb.cli("SELECT id FROM canvas_instances WHERE group_id IS NOT NULL;"), b.id);
  EXPECT_TRUE(groups::unassign(nb.read_only(), {b.id}).error().is<fse::ReadOnlyBundle>());
  EXPECT_TRUE(groups::assign(nb.read_only(), grp.id, {a.id}).error().is<fse::ReadOnlyBundle>());
  EXPECT_TRUE(groups::delete_cascade(nb.read_only(), grp.id).error().is<fse::ReadOnlyBundle>());
}

TEST(Groups, ListingOrderAndPage) {
  ContentDb nb;
  auto a = groups::create(nb.conn(), nb.page, std::nullopt, "{}").value();
  auto b = groups::create(nb.conn(), nb.page, a.id, "{}").value();
  groups::create(nb.conn(), nb.other_page, std::nullopt, "{}").value();
  // Same second: the ids decide. Swap the times so created_at would disagree with creation order.
  nb.exec("UPDATE groups SET created_at = 100, updated_at = 100 WHERE page_id = '" + nb.page + "'");
  auto list = groups::list_for_page(nb.conn(), nb.page).value();
  ASSERT_EQ(list.size(), 2u);
  // With equal times the smaller id comes first. Taking the minimum spares the test from assuming
  // which of the two ids is smaller.
  EXPECT_EQ(list[0].id, std::min(a.id, b.id));
  // Whichever group comes second must carry its own parent: a for b, and none, shown as an empty
  // string, for a.
  EXPECT_EQ(list[1].parent_group_id.value_or(""), list[1].id == b.id ? a.id : "");
  EXPECT_TRUE(groups::list_for_page(nb.conn(), uuid::new_v7()).value().empty());
  // page_of works on a connection that is already locked, so the guard is taken only after the
  // calls that are given the connection itself.
  auto g = db::lock_connection(nb.conn()).value();
  EXPECT_EQ(groups::page_of(*g, b.id).value(), nb.page);
  // An unknown group is a successful answer with nothing in it, as an unknown page gave an empty
  // list above.
  EXPECT_FALSE(groups::page_of(*g, uuid::new_v7()).value());
}

}  // namespace
}  // namespace quillstow
