// Random sequences of instance, lifecycle, document and group operations checked against a
// model, then judged by the sqlite3 shell: foreign keys, integrity and blob reference counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "canvas/groups.hpp"
#include "canvas/instance_docs.hpp"
#include "canvas/instance_lifecycle.hpp"
#include "canvas/instances.hpp"
#include "content_db.hpp"

namespace quillstow {
namespace {

using test::ContentDb;

// Enumerator values index `RandomCase::weights` and are cast back from the drawn number, so their
// order must match the columns in `cases`. `OpCount` stays last because it sizes the array.
enum Op {
  Create,
  Update,
  Delete,
  Archive,
  Retrieve,
  Group,
  Ungroup,
  DeleteGroup,
  SetSketch,
  DropPage,
  OpCount
};

// Weights are relative, not percentages, and 0 switches an operation off. In the first case they
// sum to 19, so Create with weight 6 is drawn in about 6 of 19 steps.
struct RandomCase {
  std::uint64_t seed;
  int steps;
  std::array<int, OpCount> weights;  // by `Op`
};

const std::vector<RandomCase> cases = {
    {1, 250, {6, 3, 2, 2, 1, 2, 1, 1, 1, 0}},  // mostly growth
    {2, 250, {4, 2, 4, 1, 1, 2, 2, 2, 1, 1}},  // churn, pages dropped
    {3, 250, {3, 1, 1, 1, 1, 5, 2, 3, 0, 0}},  // groups and nesting
    {4, 250, {3, 4, 1, 4, 4, 1, 1, 1, 2, 1}},  // lifecycle and documents
};

// What the database should hold for one instance. `kind` and `hash` stay as created, while
// `has_sketch` may turn true later, because `set_sketch` also writes to pictures.
struct ModelInstance {
  std::string page;
  std::string hash;
  std::string kind;
  std::int64_t z_index;
  std::int64_t z_minor;
  std::optional<std::string> group;
  bool archived = false;
  bool has_sketch = false;
  bool has_rich_text = false;
};

// `parent` is empty for a top-level group. `group()` picks parents from the same page, so a
// subtree stays on one page and `drop_page` can erase it by page alone.
struct ModelGroup {
  std::string page;
  std::optional<std::string> parent;
};

class Runner {
 public:
  // Adds four blobs to the one that `ContentDb` stores itself, which makes the five rows counted
  // at the end of the test. `nb` is kept by reference and must outlive the runner.
  Runner(ContentDb& nb, std::uint64_t seed) : nb_(nb), rng_(seed) {
    pages_ = {nb.page, nb.other_page};
    for (int i = 0; i < 4; ++i) hashes_.push_back(nb.blob("blob number " + std::to_string(i)));
  }

  // A fatal assertion inside an operation returns from that operation alone, so the caller has to
  // look for a fatal failure after the step.
  void step(Op op) {
    switch (op) {
      case Create:
        return create();
      case Update:
        return update();
      case Delete:
        return remove();
      case Archive:
        return archive();
      case Retrieve:
        return retrieve();
      case Group:
        return group();
      case Ungroup:
        return ungroup();
      case DeleteGroup:
        return delete_group();
      case SetSketch:
        return set_sketch();
      case DropPage:
        return drop_page();
      case OpCount:
        break;
    }
  }

  // Walks the listing of both current pages and compares it with the model, then lets the sqlite3
  // shell count groups and documents. An instance on a page already dropped would not be listed
  // here.
  void check_against_database() {
    auto ctx = [](const std::string& id) { return "instance " + id; };
    std::size_t listed = 0;
    for (const auto& page : pages_) {
      auto list = instances::list_for_page(nb_.conn(), page);
      ASSERT_TRUE(list) << list.error().message();
      listed += list->size();
      for (std::size_t i = 0; i < list->size(); ++i) {
        const InstanceDto& d = (*list)[i];
        // Must be fatal: `at` below would throw for an id the model doesn't know.
        ASSERT_TRUE(model_.contains(d.id)) << ctx(d.id);
        const ModelInstance& m = model_.at(d.id);
        EXPECT_EQ(d.page_id, page);
        EXPECT_EQ(d.source_hash, m.hash);
        EXPECT_EQ(d.z_index, m.z_index) << ctx(d.id);
        EXPECT_EQ(d.z_minor, m.z_minor) << ctx(d.id);
        EXPECT_EQ(d.group_id, m.group) << ctx(d.id);
        EXPECT_EQ(d.lifecycle.is_active(), !m.archived) << ctx(d.id);
        // Neighbours are compared on the whole sort key: layer, minor, creation time, then id. The
        // id settles ties between rows made in the same second.
        if (i > 0) {
          const InstanceDto& p = (*list)[i - 1];
          EXPECT_LE(std::tie(p.z_index, p.z_minor, p.created_at, p.id),
                    std::tie(d.z_index, d.z_minor, d.created_at, d.id));
        }
      }
    }
    // The loop proved that the listed ids are in the model. Equal totals now show that the listing
    // lacks none of them.
    EXPECT_EQ(listed, model_.size());
    EXPECT_EQ(nb_.cli("SELECT count(*) FROM groups;"), std::to_string(groups_.size()));
    std::size_t sketches = 0, texts = 0;
    // The flags add as 0 or 1, so the sums are the number of rows expected in the two document
    // tables.
    for (const auto& [id, m] : model_) sketches += m.has_sketch, texts += m.has_rich_text;
    // The shell prints one line for each statement, hence the line feed between the two expected
    // counts.
    EXPECT_EQ(nb_.cli("SELECT count(*) FROM sketch_instances; SELECT count(*) FROM rich_text_instances;"),
              std::to_string(sketches) + "\n" + std::to_string(texts));
  }

 private:
  // `v` must not be empty: `size() - 1` would wrap around to a huge upper bound. The result refers
  // into `v`, so callers copy it.
  template <class T>
  const T& pick(const std::vector<T>& v) {
    return v[std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(rng_)];
  }
  // Both ends are included: `roll(0, 2)` gives 0, 1 or 2.
  int roll(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  std::vector<std::string> instance_ids(const std::optional<std::string>& page = std::nullopt) const {
    std::vector<std::string> out;
    for (const auto& [id, m] : model_)
      if (!page || m.page == *page) out.push_back(id);
    return out;
  }
  std::vector<std::string> group_ids() const {
    std::vector<std::string> out;
    for (const auto& [id, g] : groups_) out.push_back(id);
    return out;
  }
  // The minor a newcomer to layer `z` should get: one above the highest in use. With minors 0 and
  // 3 it gives 4, so gaps are not filled; on an empty layer -1 + 1 gives 0. `except` leaves one
  // instance out of the search.
  std::int64_t top_of(const std::string& page, std::int64_t z, const std::string& except = {}) const {
    std::int64_t top = -1;
    for (const auto& [id, m] : model_) {
      if (id != except && m.page == page && m.z_index == z) top = std::max(top, m.z_minor);
    }
    return top + 1;
  }

  // Creates an instance of a random kind, with its document for the two kinds that have one, and
  // enters it in the model last.
  void create() {
    static const std::vector<std::string> kinds = {"picture",     "calendar",  "database",
                                                   "spreadsheet", "rich_text", "sketch"};
    const std::string page = pick(pages_);
    const std::string kind = pick(kinds);
    const std::string hash = pick(hashes_);
    const std::int64_t z = roll(-1, 2);
    // Worked out from the model, which doesn't hold the new instance yet, so the result can be
    // compared with what the database chose.
    const std::int64_t want_minor = top_of(page, z);
    InstanceDto dto;
    if (kind == "sketch") {
      // As the sketch command does: instance and blank sketch in one transaction.
      auto g = db::lock_connection(nb_.conn()).value();
      auto txn = sqlite::Transaction::begin(*g).value();
      auto made = instances::create(*g, page, kind, hash,
                                    {roll(-50, 50), roll(-50, 50), roll(1, 90), roll(1, 90), z}, "{}", 1);
      ASSERT_TRUE(made) << made.error().message();
      ASSERT_TRUE(instance_docs::seed_sketch_doc(*g, made->id, 1));
      ASSERT_TRUE(txn.commit());
      dto = *made;
    } else {
      auto made = instances::create_in_txn(nb_.conn(), page, kind, hash, {0, 0, roll(1, 90), roll(1, 90), z},
                                           "{}", 1);
      ASSERT_TRUE(made) << made.error().message();
      dto = *made;
      if (kind == "rich_text") {
        // The coin flip chooses between the heading seed and the plain one. The model notes merely
        // that a document exists, so both count the same.
        ASSERT_TRUE(instance_docs::seed_rich_text_doc_locked(nb_.conn(), dto.id, 1, roll(0, 1) == 1));
      }
    }
    EXPECT_EQ(dto.z_minor, want_minor);
    model_[dto.id] = ModelInstance{
        page, hash, kind, z, dto.z_minor, std::nullopt, false, kind == "sketch", kind == "rich_text"};
  }

  // Moves a random instance to a random layer. Archived instances are drawn too, and the update
  // must succeed for them as well.
  void update() {
    auto ids = instance_ids();
    if (ids.empty()) return;
    const std::string id = pick(ids);
    ModelInstance& m = model_.at(id);
    const std::int64_t z = roll(-1, 2);
    std::optional<std::int64_t> explicit_minor;
    if (roll(0, 4) == 0) explicit_minor = roll(0, 5);
    // Three cases: an explicit minor wins, an instance that stays on its layer keeps its minor,
    // and one that changes layer goes on top. Moving to a layer with minors 0 and 1 should give 2.
    // Explicit minors may repeat or leave gaps, which `top_of` allows for.
    const std::int64_t want = explicit_minor   ? *explicit_minor
                              : z == m.z_index ? m.z_minor
                                               : top_of(m.page, z, id);
    auto dto =
        instances::update_geometry(nb_.conn(), id, {roll(-9, 9), 0, 5, 5, z}, explicit_minor, "{\"u\":1}");
    ASSERT_TRUE(dto) << dto.error().message();
    EXPECT_EQ(dto->z_minor, want);
    m.z_index = z;
    m.z_minor = dto->z_minor;
  }

  // Erasing the model entry also drops its document flags, so the later row counts show whether
  // the documents went with the instance.
  void remove() {
    auto ids = instance_ids();
    if (ids.empty()) return;
    const std::string id = pick(ids);
    ASSERT_TRUE(instances::delete_in_txn(nb_.conn(), id));
    model_.erase(id);
  }

  // Draws from all instances, so some are archived already; those must be refused with
  // `AlreadyArchived` and left as they are.
  void archive() {
    auto ids = instance_ids();
    if (ids.empty()) return;
    const std::string id = pick(ids);
    const bool other = roll(0, 1) == 1;
    auto r = instances::archive(nb_.conn(), id, other ? ArchiveReason::Other : ArchiveReason::Superseded,
                                other ? std::optional<std::string>(" note ") : std::nullopt);
    ModelInstance& m = model_.at(id);
    // Compares with the state before the call, so the model may change only after this line.
    ASSERT_EQ(r.has_value(), !m.archived);
    if (!r) {
      EXPECT_TRUE(r.error().is<fse::AlreadyArchived>());
    }
    // Right for both outcomes: a refused instance was archived already.
    m.archived = true;
  }

  // The mirror of `archive`: an active instance must be refused with `NotArchived`.
  void retrieve() {
    auto ids = instance_ids();
    if (ids.empty()) return;
    const std::string id = pick(ids);
    auto r = instances::retrieve(nb_.conn(), id);
    ModelInstance& m = model_.at(id);
    ASSERT_EQ(r.has_value(), m.archived);
    if (!r) {
      EXPECT_TRUE(r.error().is<fse::NotArchived>());
    }
    m.archived = false;
  }

  // Makes a group, half the time inside an existing one if the page has any, then gives each
  // instance of the page a one in three chance to join.
  void group() {
    const std::string page = pick(pages_);
    std::optional<std::string> parent;
    std::vector<std::string> same_page;
    for (const auto& [id, g] : groups_)
      if (g.page == page) same_page.push_back(id);
    if (!same_page.empty() && roll(0, 1) == 1) parent = pick(same_page);
    auto g = groups::create(nb_.conn(), page, parent, "{}");
    ASSERT_TRUE(g) << g.error().message();
    groups_[g->id] = ModelGroup{page, parent};
    std::vector<std::string> members;
    for (const auto& id : instance_ids(page))
      if (roll(0, 2) == 0) members.push_back(id);
    // `members` may be empty or hold instances of another group. Both must be accepted, and the
    // latter move to the new group.
    ASSERT_TRUE(groups::assign(nb_.conn(), g->id, members));
    for (const auto& id : members) model_.at(id).group = g->id;
  }

  // The chosen instance may have no group, and that must succeed too. A group that loses its last
  // member stays in the model.
  void ungroup() {
    auto ids = instance_ids();
    if (ids.empty()) return;
    const std::string id = pick(ids);
    ASSERT_TRUE(groups::unassign(nb_.conn(), {id}));
    model_.at(id).group.reset();
  }

  // Works out from the model what the cascade should remove, then compares the reported counts.
  void delete_group() {
    auto ids = group_ids();
    if (ids.empty()) return;
    const std::string top = pick(ids);
    std::vector<std::string> gone = {top};
    // `gone` is list and queue in one, so it is walked by index while it grows. For A > B > C,
    // starting at A, step 0 appends B, step 1 appends C and step 2 finds nothing.
    for (std::size_t i = 0; i < gone.size(); ++i) {
      for (const auto& [id, g] : groups_)
        if (g.parent == gone[i]) gone.push_back(id);
    }
    std::uint64_t members = 0;
    for (auto& [id, m] : model_) {
      // Members survive the deletion of their group: they lose the link but stay in the model.
      if (m.group && std::ranges::find(gone, *m.group) != gone.end()) {
        ++members;
        m.group.reset();
      }
    }
    auto out = groups::delete_cascade(nb_.conn(), top);
    ASSERT_TRUE(out) << out.error().message();
    // The first number leaves out the chosen group itself. Deleting A > B > C with four members in
    // total should report 2 and 4.
    EXPECT_EQ(*out, (GroupDeleteOutcome{gone.size() - 1, members}));
    for (const auto& id : gone) groups_.erase(id);
  }

  // A sketch already has a seeded document and gets it replaced, while a picture may get its first
  // one here. If neither kind exists the step does nothing.
  void set_sketch() {
    std::vector<std::string> ids;
    for (const auto& [id, m] : model_)
      if (m.kind == "sketch" || m.kind == "picture") ids.push_back(id);
    if (ids.empty()) return;
    const std::string id = pick(ids);
    ASSERT_TRUE(instance_docs::set_sketch_doc(
        nb_.conn(), id, "{\"v\":1,\"strokes\":[" + std::to_string(roll(0, 9)) + "]}", 1));
    model_.at(id).has_sketch = true;
  }

  // Deletes a page node (its instances, documents and groups go by cascade) and adds a new one.
  void drop_page() {
    const std::size_t at = std::uniform_int_distribution<std::size_t>(0, pages_.size() - 1)(rng_);
    const std::string page = pages_[at];
    nb_.exec("DELETE FROM nodes WHERE id = '" + page + "'");
    // Repeats by hand what the foreign keys do in the database, so a cascade that missed a table
    // shows up in the counts.
    std::erase_if(model_, [&](const auto& kv) { return kv.second.page == page; });
    std::erase_if(groups_, [&](const auto& kv) { return kv.second.page == page; });
    // The new page takes the old one's slot, so `pages_` keeps two entries and `pick` is never
    // given an empty list.
    pages_[at] = nb_.new_page();
  }

  ContentDb& nb_;
  std::mt19937_64 rng_;
  std::vector<std::string> pages_;
  std::vector<std::string> hashes_;
  std::map<std::string, ModelInstance> model_;
  std::map<std::string, ModelGroup> groups_;
};

// Each case starts with a fresh database. The model is compared once, after the last step, while
// the operations check their own results along the way.
TEST(CanvasRandomOps, ModelAndDatabaseAgreeAndTheFileStaysSound) {
  for (const RandomCase& c : cases) {
    SCOPED_TRACE("seed " + std::to_string(c.seed));
    ContentDb nb;
    Runner runner(nb, c.seed);
    std::discrete_distribution<int> choose(c.weights.begin(), c.weights.end());
    // The operations come from their own generator, so the number of draws a step makes inside
    // `Runner` doesn't shift the sequence of operations.
    std::mt19937_64 op_rng(c.seed * 7919);
    for (int i = 0; i < c.steps; ++i) {
      const Op op = static_cast<Op>(choose(op_rng));
      SCOPED_TRACE("step " + std::to_string(i) + " op " + std::to_string(op));
      runner.step(op);
      // After a fatal failure model and database may differ, and further steps would only report
      // the consequences. The return also skips the remaining cases.
      if (testing::Test::HasFatalFailure()) return;
    }
    runner.check_against_database();

    EXPECT_EQ(nb.cli("PRAGMA foreign_key_check;"), "");
    EXPECT_EQ(nb.cli("PRAGMA integrity_check;"), "ok");
    // Every blob's count equals the rows that use it, and a used blob carries no deletion time.
    EXPECT_EQ(
        nb.cli(
            "SELECT hash, refcount, (SELECT count(*) FROM canvas_instances i WHERE i.source_hash = b.hash) "
            "FROM blobs b WHERE refcount <> (SELECT count(*) FROM canvas_instances i WHERE i.source_hash = "
            "b.hash) "
            "OR (refcount > 0 AND deleted_at IS NOT NULL);"),
        "");
    // The first blob and the runner's four. The operations reuse these hashes, and a blob that
    // lost its last user must still have its row.
    EXPECT_EQ(nb.cli("SELECT count(*) FROM blobs;"), "5");
  }
}

}  // namespace
}  // namespace quillstow
