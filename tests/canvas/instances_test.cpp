/*
 * Exercises storing canvas instances in SQLite: create, update, delete, single lookup, page
 * listing, and the reference count that ties an instance to its source blob. Stacking is tested
 * from a table of scripted steps, each scenario on a page of its own, with the listing compared to
 * the one the shell gives. Other tests take one rule at a time, many of them reading the tables
 * back through the shell to see what was stored or left alone. One test runs `create` inside a
 * transaction it owns, with the connection locked first.
 */
#include "canvas/instances.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "content_db.hpp"

namespace quillstow {
namespace {

using test::ContentDb;

// One step of a stacking scenario on the fixture's page: create a named instance in layer `z`,
// delete one, or move one to layer `z` (with an explicit order or none), and the `z_minor`
// that the instance must have afterwards (not checked for a delete).
struct Step {
  enum Op { Create, Delete, Move } op;
  std::string name;
  std::int64_t z = 0;
  std::optional<std::int64_t> explicit_minor;
  std::int64_t want_minor = 0;
};

struct StackingCase {
  const char* title;
  std::vector<Step> steps;
  std::vector<std::string> want_order;  // the page listing afterwards, by name
};

// A new arrival in a layer gets one more than the highest `z_minor` there, or 0 when the layer is
// empty. With 0, 1 and 2 given and 1 deleted, the next is 3. Going from layer 1 to layer 2, where
// `c` has 0, `a` gets 1; back in layer 1, where `b` still has 1, it gets 2 and not its old 0. An
// explicit 7 makes the next one 8.
const std::vector<StackingCase> stacking_cases = {
    {"first of a layer is 0, then 1 and 2; another layer starts at 0",
     {{Step::Create, "a", 0, {}, 0},
      {Step::Create, "b", 0, {}, 1},
      {Step::Create, "c", 0, {}, 2},
      {Step::Create, "d", 5, {}, 0}},
     {"a", "b", "c", "d"}},
    {"a deleted number leaves a gap that is never filled",
     {{Step::Create, "a", 0, {}, 0},
      {Step::Create, "b", 0, {}, 1},
      {Step::Create, "c", 0, {}, 2},
      {Step::Delete, "b", 0, {}, 0},
      {Step::Create, "e", 0, {}, 3}},
     {"a", "c", "e"}},
    {"a move within its layer keeps its order",
     {{Step::Create, "a", 0, {}, 0}, {Step::Create, "b", 0, {}, 1}, {Step::Move, "a", 0, {}, 0}},
     {"a", "b"}},
    {"a move to another layer goes on top of it, not counting itself",
     {{Step::Create, "a", 1, {}, 0},
      {Step::Create, "b", 1, {}, 1},
      {Step::Create, "c", 2, {}, 0},
      {Step::Move, "a", 2, {}, 1},
      {Step::Move, "a", 1, {}, 2}},
     {"b", "a", "c"}},
    {"a move into an empty layer starts it at 0",
     {{Step::Create, "a", 0, {}, 0}, {Step::Create, "b", 0, {}, 1}, {Step::Move, "b", -3, {}, 0}},
     {"b", "a"}},
    {"an explicit order is stored as given, even when taken",
     {{Step::Create, "a", 0, {}, 0}, {Step::Create, "b", 0, {}, 1}, {Step::Move, "b", 0, 0, 0}},
     {"a", "b"}},  // equal orders fall back to created_at, then id (version 7: time order)
    {"an explicit order in a new layer wins over the top of that layer",
     {{Step::Create, "a", 4, {}, 0},
      {Step::Create, "b", 0, {}, 0},
      {Step::Move, "b", 4, 7, 7},
      {Step::Create, "c", 4, {}, 8}},
     {"a", "b", "c"}},
    {"negative layers sort below positive ones",
     {{Step::Create, "a", 3, {}, 0}, {Step::Create, "b", -2, {}, 0}, {Step::Create, "c", 0, {}, 0}},
     {"b", "c", "a"}},
};

TEST(InstanceStacking, Cases) {
  ContentDb nb;
  for (const auto& tc : stacking_cases) {
    SCOPED_TRACE(tc.title);
    // A page of its own keeps the layers of one scenario from raising the numbers of the next, as
    // the scenarios share one database.
    const std::string page = nb.new_page();
    std::map<std::string, std::string> ids;
    std::map<std::string, std::string> names;
    for (const Step& s : tc.steps) {
      switch (s.op) {
        case Step::Create: {
          auto dto = nb.place("picture", s.z, page);
          ids[s.name] = dto.id;
          names[dto.id] = s.name;
          EXPECT_EQ(dto.z_minor, s.want_minor) << s.name;
          break;
        }
        case Step::Delete:
          ASSERT_TRUE(instances::delete_in_txn(nb.conn(), ids.at(s.name)));
          break;
        case Step::Move: {
          auto dto = instances::update_geometry(nb.conn(), ids.at(s.name), {1, 2, 3, 4, s.z},
                                                s.explicit_minor, "{}");
          ASSERT_TRUE(dto) << dto.error().message();
          EXPECT_EQ(dto->z_index, s.z);
          EXPECT_EQ(dto->z_minor, s.want_minor) << s.name;
          break;
        }
      }
    }
    auto list = instances::list_for_page(nb.conn(), page);
    ASSERT_TRUE(list);
    std::vector<std::string> order;
    // `at` throws for an id this scenario did not create, so a row from another page cannot pass
    // unseen.
    for (const auto& d : *list) order.push_back(names.at(d.id));
    EXPECT_EQ(order, tc.want_order);
    // The shell reads the same order from the same file.
    std::string cli_order;
    // Ids joined by newlines without a final one, the form in which `cli` returns one row per
    // line.
    for (const auto& d : *list) cli_order += (cli_order.empty() ? "" : "\n") + d.id;
    EXPECT_EQ(nb.cli("SELECT id FROM canvas_instances WHERE page_id = '" + page +
                     "' ORDER BY z_index, z_minor, created_at, id;"),
              cli_order);
  }
}

TEST(InstanceStore, CreateReturnsTheStoredRecord) {
  ContentDb nb;
  auto dto = instances::create_in_txn(nb.conn(), nb.page, "rich_text", nb.hash, {-5, 7, 300, 200, 2},
                                      R"({"a":1})", 3);
  ASSERT_TRUE(dto) << dto.error().message();
  // The text form of a UUID has 32 hexadecimal digits and 4 hyphens. The version digit opens the
  // third group: 8 + 1 + 4 + 1 puts it at index 14.
  EXPECT_EQ(dto->id.size(), 36u);
  EXPECT_EQ(dto->id[14], '7');  // version 7
  EXPECT_EQ(dto->page_id, nb.page);
  EXPECT_EQ(dto->kind, "rich_text");
  EXPECT_EQ(dto->source_hash, nb.hash);
  EXPECT_EQ((InstancePlacement{dto->x, dto->y, dto->width, dto->height, dto->z_index}),
            (InstancePlacement{-5, 7, 300, 200, 2}));
  EXPECT_EQ(dto->settings, R"({"a":1})");
  EXPECT_EQ(dto->schema_version, 3u);
  EXPECT_GT(dto->created_at, 0);
  EXPECT_EQ(dto->updated_at, dto->created_at);
  EXPECT_FALSE(dto->group_id);
  EXPECT_TRUE(dto->lifecycle.is_active());
  EXPECT_FALSE(dto->lifecycle_at);
  auto again = instances::get_locked(nb.conn(), dto->id);
  // The outer result says whether the read worked, the inner one whether the row exists; both must
  // hold before `**again`.
  ASSERT_TRUE(again && *again);
  EXPECT_EQ(**again, *dto);
  EXPECT_EQ(nb.cli("SELECT refcount, deleted_at IS NULL FROM blobs WHERE hash = '" + nb.hash + "';"), "1|1");
}

TEST(InstanceStore, CreateRefusals) {
  ContentDb nb;
  const std::string missing_hash(64, 'e');
  const std::string missing_page = uuid::new_v7();
  struct Case {
    std::string kind, page, hash;
    InstancePlacement placement;
    std::uint32_t schema_version;
    std::string want;
  };
  // Rows with several faults fix the order of the checks: kind first, then page, then source blob,
  // and the table constraints at the insert. `Picture` with a missing page and blob is refused for
  // its kind, `sketch` with the same two for the page. Kinds match exactly, so a capital, a hyphen
  // or a leading space makes them unknown.
  const std::vector<Case> cases = {
      {"Picture", missing_page, missing_hash, {0, 0, 1, 1, 0}, 1, "unknown instance kind: Picture"},
      {"rich-text", nb.page, nb.hash, {0, 0, 1, 1, 0}, 1, "unknown instance kind: rich-text"},
      {" sketch", nb.page, nb.hash, {0, 0, 1, 1, 0}, 1, "unknown instance kind:  sketch"},
      {"sketch", missing_page, missing_hash, {0, 0, 1, 1, 0}, 1, "node not found: " + missing_page},
      {"sketch",
       nb.page,
       missing_hash,
       {0, 0, 1, 1, 0},
       1,
       "instance source blob not found: " + missing_hash},
      {"sketch", nb.page, nb.hash, {0, 0, 0, 1, 0}, 1, "sqlite error: CHECK constraint failed: width > 0"},
      {"sketch", nb.page, nb.hash, {0, 0, 1, -1, 0}, 1, "sqlite error: CHECK constraint failed: height > 0"},
      {"sketch",
       nb.page,
       nb.hash,
       {0, 0, 1, 1, 0},
       0,
       "sqlite error: CHECK constraint failed: schema_version > 0"},
  };
  for (const auto& c : cases) {
    auto r = instances::create_in_txn(nb.conn(), c.page, c.kind, c.hash, c.placement, "{}", c.schema_version);
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error().message(), c.want);
  }
  // A refused create leaves no row and takes no reference, even when the insert itself is what
  // fails.
  EXPECT_EQ(nb.cli("SELECT count(*) FROM canvas_instances; SELECT refcount FROM blobs;"), "0\n0");
}

// Both instances share one source blob. Its count goes 2, 1, 0, and reaching 0 sets `deleted_at`
// while the blob's row stays in the table.
TEST(InstanceStore, BlobCountFollowsTheRows) {
  ContentDb nb;
  auto a = nb.place();
  auto b = nb.place();
  EXPECT_EQ(nb.cli("SELECT refcount FROM blobs;"), "2");
  ASSERT_TRUE(instances::delete_in_txn(nb.conn(), a.id));
  EXPECT_EQ(nb.cli("SELECT refcount, deleted_at IS NULL FROM blobs;"), "1|1");
  ASSERT_TRUE(instances::delete_in_txn(nb.conn(), b.id));
  EXPECT_EQ(nb.cli("SELECT refcount, deleted_at IS NOT NULL FROM blobs;"), "0|1");
  auto again = instances::delete_in_txn(nb.conn(), b.id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "canvas instance not found: " + b.id);
}

TEST(InstanceStore, UpdateReplacesGeometryAndSettingsOnly) {
  ContentDb nb;
  auto a = nb.place("sketch", 0);
  // Both times are moved back by 100 so that the update has something to change even when it runs
  // right after the create. An untouched `updated_at` would be 100 below the value in `a` and fail
  // the comparison, while `created_at` must keep its shifted value.
  nb.exec("UPDATE canvas_instances SET created_at = created_at - 100, updated_at = updated_at - 100");
  auto u = instances::update_geometry(nb.conn(), a.id, {9, 8, 7, 6, 0}, std::nullopt, "{\"k\":2}");
  ASSERT_TRUE(u) << u.error().message();
  EXPECT_EQ((InstancePlacement{u->x, u->y, u->width, u->height, u->z_index}),
            (InstancePlacement{9, 8, 7, 6, 0}));
  EXPECT_EQ(u->settings, "{\"k\":2}");
  EXPECT_EQ(u->created_at, a.created_at - 100);
  EXPECT_GE(u->updated_at, a.updated_at);
  EXPECT_EQ(u->kind, "sketch");

  struct Bad {
    std::string id;
    InstancePlacement p;
    std::optional<std::int64_t> z_minor;
    std::string want;
  };
  const std::string ghost = uuid::new_v7();
  for (const Bad& b : std::vector<Bad>{
           {ghost, {0, 0, 1, 1, 0}, std::nullopt, "canvas instance not found: " + ghost},
           {a.id, {0, 0, 0, 1, 0}, std::nullopt, "sqlite error: CHECK constraint failed: width > 0"},
           {a.id, {0, 0, 1, 1, 0}, -1, "sqlite error: CHECK constraint failed: z_minor >= 0"},
       }) {
    auto r = instances::update_geometry(nb.conn(), b.id, b.p, b.z_minor, "{}");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), b.want);
  }
  // The values of the one good update are still there: the refused ones changed nothing, not even
  // the settings `{}` they brought along.
  EXPECT_EQ(nb.cli("SELECT x, width, settings FROM canvas_instances;"), "9|7|{\"k\":2}");
}

TEST(InstanceStore, ReadOnlyRefusesWritesAndAllowsReads) {
  ContentDb nb;
  auto a = nb.place();
  auto ro = nb.read_only();
  const std::string want = "notebook bundle is open in read-only mode (forward-compat drift)";
  // The arguments would be accepted on a writable connection, so the refusal comes from the
  // read-only state alone.
  auto c = instances::create_in_txn(ro, nb.page, "picture", nb.hash, {0, 0, 1, 1, 0}, "{}", 1);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message(), want);
  auto u = instances::update_geometry(ro, a.id, {0, 0, 1, 1, 0}, std::nullopt, "{}");
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().message(), want);
  auto d = instances::delete_in_txn(ro, a.id);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message(), want);
  EXPECT_TRUE(instances::get_locked(ro, a.id).value());
  EXPECT_EQ(instances::list_for_page(ro, nb.page).value().size(), 1u);
  EXPECT_EQ(nb.cli("SELECT count(*), max(x) FROM canvas_instances;"), "1|0");
}

// `a` is made first but lies in layer 1, so layer order, not creation order, puts `b` in front.
// The instance on the other page must not appear, and the archived one must.
TEST(InstanceStore, ListingAndLookupEdges) {
  ContentDb nb;
  auto a = nb.place("picture", 1);
  auto b = nb.place("calendar", 0);
  nb.place("picture", 0, nb.other_page);
  nb.exec(
      "UPDATE canvas_instances SET lifecycle = 'archived', lifecycle_reason = 'wrong', lifecycle_at = 5 "
      "WHERE id = '" +
      a.id + "'");
  auto list = instances::list_for_page(nb.conn(), nb.page).value();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, b.id);
  EXPECT_EQ(list[1].id, a.id);
  ASSERT_TRUE(list[1].lifecycle.archived);
  EXPECT_EQ(list[1].lifecycle.archived->reason, ArchiveReason::Wrong);
  EXPECT_EQ(list[1].lifecycle_at, 5);
  // An unknown page gives an empty list and an unknown id an empty optional; neither is an error.
  EXPECT_TRUE(instances::list_for_page(nb.conn(), uuid::new_v7()).value().empty());
  EXPECT_FALSE(instances::get_locked(nb.conn(), uuid::new_v7()).value());
}

TEST(InstanceStore, RowWithUnreadableLifecycleFailsTheRead) {
  ContentDb nb;
  auto a = nb.place();
  struct Case {
    std::string set;
    std::string want_part;
  };
  for (const Case& c : std::vector<Case>{
           {"lifecycle = 'retired'", "unknown lifecycle state"},
           {"lifecycle = 'archived'", "archiving requires a reason"},
           {"lifecycle = 'archived', lifecycle_reason = 'wrong', lifecycle_note = 'why'",
            "a note is only meaningful with the `other` reason"},
       }) {
    // Reason and note are reset so that nothing of the case before remains. When `c.set` assigns
    // the same column again, SQLite uses the rightmost assignment, so the case's value wins over
    // the NULL.
    nb.exec("UPDATE canvas_instances SET lifecycle_reason = NULL, lifecycle_note = NULL, " + c.set +
            " WHERE id = '" + a.id + "'");
    auto got = instances::get_locked(nb.conn(), a.id);
    ASSERT_FALSE(got) << c.set;
    EXPECT_TRUE(got.error().is<fse::Sqlite>());
    EXPECT_NE(got.error().message().find("lifecycle"), std::string::npos);
    EXPECT_NE(got.error().message().find(c.want_part), std::string::npos) << got.error().message();
    // One unreadable row fails the whole listing; it is not skipped.
    auto list = instances::list_for_page(nb.conn(), nb.page);
    ASSERT_FALSE(list);
    EXPECT_TRUE(list.error().is<fse::Sqlite>());
  }
  // Active reads as active whatever the other two columns hold.
  nb.exec("UPDATE canvas_instances SET lifecycle = 'active', lifecycle_reason = 'nonsense' WHERE id = '" +
          a.id + "'");
  EXPECT_TRUE(instances::get_locked(nb.conn(), a.id).value().value().lifecycle.is_active());
}

TEST(InstanceStore, CreateOnCallersTransactionRollsBackWithIt) {
  ContentDb nb;
  {
    // The lock and the transaction belong to the caller here, so `create` and
    // `list_for_page_unlocked` are given the locked connection instead of the one the other tests
    // pass.
    auto g = db::lock_connection(nb.conn()).value();
    auto txn = sqlite::Transaction::begin(*g).value();
    auto a = instances::create(*g, nb.page, "sketch", nb.hash, {0, 0, 1, 1, 0}, "{}", 1);
    ASSERT_TRUE(a);
    EXPECT_EQ(instances::list_for_page_unlocked(*g, nb.page).value().size(), 1u);
    txn.rollback();
  }
  // The blob's count went back to 0 together with the row, so both were changed in the caller's
  // transaction.
  EXPECT_EQ(nb.cli("SELECT count(*) FROM canvas_instances; SELECT refcount FROM blobs;"), "0\n0");
}

}  // namespace
}  // namespace quillstow
