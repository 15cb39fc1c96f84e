// The group bodies: each store refusal as its message and the kind in "group_rejected", the
// success events with the counts of the request or the store, and read-only notebooks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dispatch/group_dispatch.hpp"
#include "tag_fixture.hpp"

namespace quillstow::group_dispatch {
namespace {

using test::item_id;
using test::Lines;
using test::text_of;

// Tests here run the group bodies against a real notebook and judge them three ways: the returned
// text, the captured events and the tables as the shell reads them. The ids below are fixed up
// front, so a test can name a page or instance without a lookup; open_pages() has to run before
// made(), which needs the pages.
class GroupBodies : public test::TagNotebook {
 protected:
  // Pages come before the instances that name them. Two instances sit on P and one on Q, so I3 can
  // stand for a member from the wrong page.
  void open_pages() {
    open_tags("Groups.quillstow");
    node(P, "page", root, "P");
    node(Q, "page", root, "Q");
    instance(I1, P, "sketch");
    instance(I2, P, "sketch");
    instance(I3, Q, "sketch");
  }
  // Group streams arrive on the catch-all targets with their name in `stream`.
  Lines group_events() const {
    Lines out;
    for (const auto& e : captured.events()) {
      const std::string s = e.field("stream").value_or("");
      // The prefix also matches "quillstow.group_mutation_failed", so successes and refusals land
      // in one list in the order captured. An event without a `stream` field reads as "" and is
      // passed over.
      if (s.starts_with("quillstow.group_mutation"))
        out.push_back(s + " " + e.field("op").value_or("") + " " + e.field("fields").value_or(""));
    }
    return out;
  }
  static std::string rejection(const std::string& reason) {
    return "quillstow.group_mutation_failed group_rejected reason=" + reason;
  }
  // A failed creation is recorded without ending the test, and the caller goes on with an empty
  // GroupDto, so later failures may just follow from the first.
  GroupDto made(const std::string& page, std::optional<std::string> parent = std::nullopt) {
    auto g = create_group(*handle, {page, std::move(parent), "{}"});
    EXPECT_TRUE(g) << g.error();
    return g.value_or(GroupDto{});
  }

  const std::string P = item_id('a', 1), Q = item_id('a', 2);
  const std::string I1 = item_id('b', 1), I2 = item_id('b', 2), I3 = item_id('b', 3);
};

TEST_F(GroupBodies, StoreRefusalsMapToTheirKindAndMessage) {
  open_pages();
  const GroupDto top = made(P);
  const GroupDto other = made(Q);
  // The top group plus 63 nested ones make a chain of 64, each accepted by made(). One more group
  // under chain.back() would be the 65th level, which the depth_exceeded row expects to be
  // refused.
  std::vector<std::string> chain{top.id};
  for (int i = 0; i < 63; ++i) chain.push_back(made(P, chain.back()).id);
  captured.clear();
  // The calls are stored as lambdas so that they run inside the loop, after the events are
  // cleared. They capture by reference, so `top`, `other` and `chain` must outlive the table. An
  // empty message means the wording is left open.
  const struct {
    std::function<std::string()> call;
    std::string message;
    std::string reason;
  } rows[] = {
      {[&] {
         return text_of(create_group(*handle, {"missing", std::nullopt, "{}"}));
       },
       "node not found: missing", "page_missing"},
      {[&] {
         // The parent exists but belongs to Q, while the new group is asked for on P.
         return text_of(create_group(*handle, {P, other.id, "{}"}));
       },
       "", "cross_page"},
      {[&] {
         return text_of(create_group(*handle, {P, std::nullopt, std::string(65537, 'x')}));
       },
       "group settings exceed the byte cap", "settings_too_large"},
      {[&] {
         return text_of(create_group(*handle, {P, chain.back(), "{}"}));
       },
       "", "depth_exceeded"},
      {[&] {
         return text_of(create_group(*handle, {P, "nope", "{}"}));
       },
       "group not found: nope", "group_not_found"},
      {[&] {
         // I1 is a valid member and comes first, so this row also tests that one unknown id
         // refuses the whole request; the count after the loop would show I1 if it had been
         // assigned.
         return text_of(group_instances(*handle, {top.id, {I1, "ghost"}}));
       },
       "canvas instance not found: ghost", "instance_not_found"},
      {[&] {
         return text_of(group_instances(*handle, {top.id, {I3}}));
       },
       "", "cross_page"},
      {[&] { return text_of(delete_group(*handle, {"nope"})); }, "group not found: nope", "group_not_found"},
  };
  for (const auto& row : rows) {
    captured.clear();
    const std::string answer = row.call();
    if (row.message.empty()) {
      EXPECT_NE(answer, "ok") << row.reason;
      EXPECT_EQ(answer.find(row.reason), std::string::npos)
          << "the kind stays out of the message: " << answer;
    } else {
      EXPECT_EQ(answer, row.message) << row.reason;
    }
    // The comparison is with a list of one, so a second event for the same refusal would fail it
    // too.
    EXPECT_EQ(group_events(), Lines{rejection(row.reason)}) << row.reason;
  }
  EXPECT_EQ(cli("SELECT count(*) FROM canvas_instances WHERE group_id IS NOT NULL;"), "0\n");
  // None of the rows above leads to a cycle, so its mapping is checked directly on the error
  // value.
  EXPECT_EQ(map_group_error(FileServiceError(fse::GroupCycle{})),
            (dispatch::AreaError{"cycle", "group nesting would form a cycle"}));
}

TEST_F(GroupBodies, SuccessEventsCarryTheRequestsAndTheStoresCounts) {
  open_pages();
  captured.clear();
  const GroupDto top = made(P);
  const GroupDto inner = made(P, top.id);
  // I2 is sent twice on purpose: the event reports member_count=3, the length of the request, not
  // the two distinct instances.
  ASSERT_TRUE(group_instances(*handle, {inner.id, {I1, I2, I2}}));
  // The unknown id is accepted here, unlike in group_instances, and still counts towards
  // member_count=2.
  ASSERT_TRUE(ungroup_instances(*handle, {{I2, "ghost"}}));
  auto deleted = delete_group(*handle, {top.id});
  ASSERT_TRUE(deleted) << deleted.error();
  // These counts come from the store: `inner` is the one child group, and I1 is the one member
  // left after I2 was taken out.
  EXPECT_EQ(*deleted, (GroupDeleteOutcome{1, 1}));
  const std::string done = "quillstow.group_mutation ";
  EXPECT_EQ(group_events(),
            (Lines{
                done + "group_created group_id=" + top.id + " page_id=" + P,
                done + "group_created group_id=" + inner.id + " page_id=" + P,
                done + "group_member_set group_id=" + inner.id + " member_count=3",
                done + "group_member_cleared member_count=2",
                done + "group_deleted group_id=" + top.id + " cascaded_child_groups=1 ungrouped_instances=1",
            }));
  EXPECT_EQ(
      cli("SELECT count(*) FROM groups; SELECT count(*) FROM canvas_instances WHERE group_id IS NOT NULL;"),
      "0\n0\n");
}

TEST_F(GroupBodies, ReadOnlyNotebookRefusesChangesAndStillLists) {
  open_pages();
  // The group has to be made while the notebook is still writable, so that the delete names a real
  // group and the listing has something to return.
  const GroupDto top = made(P);
  ASSERT_TRUE(shutdown());
  // The version is changed between shutdown and reopening, because it is the reopening that turns
  // the notebook read-only.
  cli("PRAGMA user_version = 19;");
  ASSERT_TRUE(open(bundle));
  captured.clear();
  EXPECT_EQ(text_of(create_group(*handle, {P, std::nullopt, "{}"})), "notebook is open read-only");
  EXPECT_EQ(text_of(delete_group(*handle, {top.id})), "notebook is open read-only");
  EXPECT_EQ(text_of(group_instances(*handle, {top.id, {I1}})), "notebook is open read-only");
  EXPECT_EQ(text_of(ungroup_instances(*handle, {{I1}})), "notebook is open read-only");
  // The read-only refusal has no kind of its own: its event says "internal", though the caller
  // gets the specific message.
  EXPECT_EQ(group_events(), Lines(4, rejection("internal")));
  auto listed = list_groups_by_page(*handle, {P});
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed->size(), 1u);
}

}  // namespace
}  // namespace quillstow::group_dispatch
