// Thousands of random inserts, moves, clones, renames and deletes against an in-memory model
// of the tree. After every step the database must agree with the model: sibling order, the
// stored child counts, no cycle, and keys that are lower-case, within the cap and unique among
// their siblings. Set QS_NODES_SEED to replay a run; the seed is printed on failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <unordered_map>
#include <unordered_set>

#include "nodes_fixture.hpp"
#include "notebook/nodes_clone.hpp"
#include "notebook/nodes_move.hpp"
#include "notebook/position_key.hpp"

namespace quillstow::test {
namespace {

using node_position::After;
using node_position::Append;
using node_position::Before;
using node_position::Prepend;

// The parent link and the parent's children list state the same fact twice. place() updates both,
// while detach() changes only the list, so it has to be followed by place() or erase().
struct ModelNode {
  NodeKind kind;
  std::optional<std::string> parent;
  std::string name;
  std::vector<std::string> children;  // in sibling order
};

class Model {
 public:
  // The lookups go through at(), so an id the model does not know throws instead of quietly adding
  // an empty node.
  std::unordered_map<std::string, ModelNode> nodes;
  std::string root;

  // Counts the steps up to the root: the root is 0, its children are 1. move() compares this
  // number with the depth limit.
  int level(const std::string& id) const {
    int n = 0;
    for (auto p = nodes.at(id).parent; p; p = nodes.at(*p).parent) ++n;
    return n;
  }
  // Starts at the node itself, so within(x, x) is true. That makes a move of a node under itself
  // count as a cycle, as the store has it.
  bool within(const std::string& id, const std::string& top) const {
    for (std::optional<std::string> p = id; p; p = nodes.at(*p).parent)
      if (*p == top) return true;
    return false;
  }
  // Edges down to the deepest descendant: 0 for a leaf, 1 for a group that holds only pages.
  int height(const std::string& id) const {
    int h = 0;
    for (const auto& c : nodes.at(id).children) h = std::max(h, 1 + height(c));
    return h;
  }
  std::size_t size_of(const std::string& id) const {
    std::size_t n = 1;
    for (const auto& c : nodes.at(id).children) n += size_of(c);
    return n;
  }
  // The index may equal the list's size, which appends. When a node changes place, detach it
  // first, or its id would stand in two lists.
  void place(const std::string& id, const std::string& parent, std::size_t index) {
    auto& list = nodes.at(parent).children;
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(index), id);
    nodes.at(id).parent = parent;
  }
  // Not for the root, which has no parent to dereference.
  void detach(const std::string& id) {
    auto& list = nodes.at(*nodes.at(id).parent).children;
    list.erase(std::ranges::find(list, id));
  }
  // Removes the descendants and then the node, but leaves the parent's list alone. Without a
  // detach() beforehand that list would keep an id that no longer resolves.
  void erase(const std::string& id) {
    for (const auto& c : std::vector<std::string>(nodes.at(id).children)) erase(c);
    nodes.erase(id);
  }
  std::size_t index_of(const std::string& id) const {
    const auto& list = nodes.at(*nodes.at(id).parent).children;
    return static_cast<std::size_t>(std::ranges::find(list, id) - list.begin());
  }
};

// The operations follow one pattern: draw random input, run it on the store, work out from the
// model what should have happened, compare, and only then update the model. Updating first would
// judge the store against the state after the change.
class RandomTree : public NodesTest {
 protected:
  std::mt19937_64 rng;
  Model model;
  std::map<std::string, int> tally;  // what happened, for the log and to see the mix is real

  // Needs n of at least 1, since 0 - 1 wraps to the largest size_t.
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng); }

  std::string any_node() {
    auto it = model.nodes.begin();
    std::advance(it, static_cast<std::ptrdiff_t>(below(model.nodes.size())));
    return it->first;
  }
  // Mostly a group or the notebook, sometimes a page (which must refuse children), and now and
  // then the deepest container, so that the tree also grows tall.
  std::string any_parent() {
    // One time in ten the draw covers the whole tree. Of the other nine tenths, 15 percent, about
    // 13.5 percent overall, go to the deepest container.
    if (chance(0.1)) return any_node();
    std::vector<std::string> containers;
    std::string deepest = model.root;
    int deepest_level = 0;
    for (const auto& [id, m] : model.nodes) {
      if (m.kind == NodeKind::Page) continue;
      // The root is no page and remove() never picks it, so this list cannot be empty when below()
      // is called on its size.
      containers.push_back(id);
      if (int l = model.level(id); l > deepest_level) deepest = id, deepest_level = l;
    }
    if (chance(0.15)) return deepest;
    return containers[below(containers.size())];
  }
  // Loops forever on a tree that holds just the root; the test avoids that by always inserting
  // when one node is left.
  std::string any_but_root() {
    for (;;)
      if (auto id = any_node(); id != model.root) return id;
  }

  std::string random_name() {
    static const char* pool[] = {
        "Notes",        "Ideas", "  spaced  ",   "tab\there",          "\u00e9t\u00e9",
        "\u65e5\u8a18", "x",     "Reading list", "\U0001F4D2 journal", "quote \"this\""};
    // The four bad names are empty, with a line break, 256 bytes long (one over the limit), and
    // with a NUL inside. The last needs its explicit length, as a plain literal would end at the
    // NUL.
    if (chance(0.03)) {
      static const std::string bad[] = {"", "line\nbreak", std::string(256, 'n'), std::string("n\0l", 3)};
      return bad[below(4)];
    }
    return std::string(pool[below(std::size(pool))]) + " " + std::to_string(below(1000));
  }

  // ---- operations --------------------------------------------------------------------------

  void insert() {
    const std::string parent = any_parent();
    const auto& siblings = model.nodes.at(parent).children;
    const NodeKind kind = chance(0.4) ? NodeKind::Group : NodeKind::Page;
    const std::string name = random_name();
    NodePosition place = Append{};
    // Where the model expects the new node among its siblings; `nowhere` when the named sibling
    // is not under the parent and the insert must be refused.
    constexpr std::size_t nowhere = static_cast<std::size_t>(-1);
    std::size_t index = siblings.size();
    // Case 0 keeps the Append set above. Cases 2 and 3 share one branch, so half of the inserts
    // name a sibling.
    switch (below(4)) {
      case 1:
        place = Prepend{};
        index = 0;
        break;
      case 2:
      case 3: {
        const bool after = chance(0.5);
        std::string sibling;
        if (!siblings.empty() && chance(0.95)) {
          const std::size_t i = below(siblings.size());
          sibling = siblings[i];
          // With three siblings and i = 1, After expects index 2 and Before expects index 1.
          index = after ? i + 1 : i;
        } else {
          sibling = any_node();
          index = nowhere;
          // A node drawn from the whole tree may still happen to be a child of this parent, in
          // which case the insert is legal. The root has no parent and never matches, so
          // index_of() is not called for it.
          if (model.nodes.at(sibling).parent == parent) index = model.index_of(sibling) + (after ? 1 : 0);
        }
        if (after)
          place = After{sibling};
        else
          place = Before{sibling};
      }
    }
    auto r = nodes::insert_node(conn, NewNode{kind, parent, name, place});
    std::string expected;
    // The order mirrors the store's checks: name, then sibling, then the parent's kind. An insert
    // that breaks several rules is expected to report the first of them.
    if (!nodes::check_node_name(name))
      expected = "InvalidPosition";
    else if (index == nowhere)
      expected = "InvalidPosition";  // sibling_id_not_under_parent
    else if (model.nodes.at(parent).kind == NodeKind::Page)
      expected = "ParentKindViolation";
    if (r && expected.empty()) {
      model.nodes[r->id] = ModelNode{kind, parent, name, {}};
      model.place(r->id, parent, index);
      ++tally["insert"];
      return;
    }
    // The model keeps no keys and cannot foresee the length cap, so this refusal is accepted as it
    // comes and the model stays unchanged.
    if (!r && isKeyCap(r.error())) {
      ++tally["insert key cap"];
      return;
    }
    // Reached when a refusal was due or when the store refused unexpectedly. In the second case
    // expected is empty, so the name comparison below fails.
    ASSERT_FALSE(r) << "inserted although " << expected << " was due";
    ASSERT_EQ(r.error().name(), expected) << r.error().debug();
    ++tally["insert refused"];
  }

  // The reason has to be looked at as well, because bad names and foreign siblings are
  // InvalidPosition too.
  static bool isKeyCap(const FileServiceError& e) {
    auto* p = e.get_if<fse::InvalidPosition>();
    return p && p->reason == "exceeds_length_cap";
  }

  void move() {
    const std::string node = chance(0.01) ? model.root : any_but_root();
    std::optional<std::string> parent = any_parent();
    if (chance(0.02)) parent.reset();

    // The key as the move command computes it: from the new parent's children without the node.
    std::vector<std::string> others;
    // Parallel to others: keys[i] belongs to others[i], both in sibling order. The moved node is
    // left out so that index counts places in the list it will be inserted into.
    std::vector<std::string> keys;
    if (parent) {
      const auto listed = nodes::list_children(conn, parent).value();
      for (const auto& row : listed)
        if (row.id != node) {
          others.push_back(row.id);
          keys.push_back(row.position);
        }
    }
    std::size_t index = 0;
    // Stays as it is when the target has no other children, and for a move to the root level,
    // where nothing is listed.
    std::expected<std::string, FileServiceError> key = std::string(nodes::first_position);
    if (!keys.empty()) {
      switch (below(3)) {
        case 0:
          index = keys.size();
          key = nodes::position_after(keys.back());
          break;
        case 1:
          index = 0;
          key = nodes::position_before(keys.front());
          break;
        default: {
          const std::size_t i = below(keys.size());
          index = i + 1;
          // With keys 80, c080 and c180 and i = 1, the new key lies between c080 and c180 and the
          // node becomes number 2. For the last i there is no right neighbour, so it goes after
          // the end.
          key = i + 1 < keys.size() ? nodes::position_between(keys[i], keys[i + 1])
                                    : nodes::position_after(keys[i]);
        }
      }
    }
    if (!key) {
      ASSERT_TRUE(isKeyCap(key.error())) << key.error().debug();
      ++tally["move key cap"];
      return;
    }
    const bool bad_key = chance(0.02);
    if (bad_key) *key = chance(0.5) ? "C080" : "";

    auto r = nodes::move_node(conn, node, parent, *key);
    // Refusals come back inside a successful result, so an error here is a failure whatever the
    // move was.
    ASSERT_TRUE(r) << r.error().debug();
    std::string expected = "moved";
    // Again in the store's order: key, cycle, depth, kind. Each parent lies within the root, so
    // the root given a parent is always a cycle. A parent at level 63 would put the node at 64,
    // one too deep.
    if (bad_key)
      expected = "invalid_position";
    else if (parent && model.within(*parent, node))
      expected = "would_create_cycle";
    else if (parent && model.level(*parent) >= 63)
      expected = "would_exceed_depth_limit";
    else if (!parent)
      expected = node == model.root ? "moved" : "parent_kind_violation";
    else if (model.nodes.at(*parent).kind == NodeKind::Page)
      expected = "parent_kind_violation";
    ASSERT_EQ(r->moved() ? "moved" : std::string(r->rejection()->word()), expected);
    if (!r->moved()) {
      ++tally["move refused"];
      return;
    }
    ++tally["move"];
    // Continuing would call detach() on a node without a parent.
    if (node == model.root) return;  // the root just took another key at the root level
    // The key was computed from the current siblings and is free, so the store must take it
    // unchanged.
    ASSERT_EQ(r->node()->position, *key);
    // Detach comes first because index was counted in a list without the node; the other way
    // round, a move within one parent could land one place off.
    model.detach(node);
    model.place(node, *parent, index);
  }

  void clone() {
    const std::string source = chance(0.01) ? model.root : any_but_root();
    // Larger subtrees are skipped without a tally entry, which limits a single clone to 25 new
    // nodes. The root is let through because its refusal is what is tested.
    if (source != model.root && model.size_of(source) > 25) return;
    auto r = nodes::clone_subtree(conn, source);
    if (source == model.root) {
      ASSERT_FALSE(r);
      ASSERT_TRUE(r.error().is<fse::CannotCloneRoot>());
      ++tally["clone refused"];
      return;
    }
    if (model.height(source) > 63) {
      ASSERT_FALSE(r);
      ASSERT_TRUE(r.error().is<fse::CloneDepthExceeded>());
      ++tally["clone refused"];
      return;
    }
    ASSERT_TRUE(r) << r.error().debug();
    ASSERT_EQ(r->name, nodes::copy_name(model.nodes.at(source).name));
    // The reference survives the insertion on the next line: an unordered_map may rehash, but its
    // elements stay where they are.
    const ModelNode& src = model.nodes.at(source);
    model.nodes[r->id] = ModelNode{src.kind, src.parent, r->name, {}};
    // A copy is expected directly after its source, and the store's order is held to that by the
    // next check_tree().
    model.place(r->id, *src.parent, model.index_of(source) + 1);
    copy_below(source, r->id);
    ++tally["clone"];
  }

  // Learns the copies' ids by walking the source and the copy side by side.
  void copy_below(const std::string& source, const std::string& copy) {
    const auto children = nodes::list_children(conn, copy).value();
    const std::vector<std::string> expected = model.nodes.at(source).children;
    ASSERT_EQ(children.size(), expected.size());
    for (std::size_t i = 0; i < children.size(); ++i) {
      const ModelNode& s = model.nodes.at(expected[i]);
      ASSERT_EQ(children[i].name, s.name);
      ASSERT_EQ(children[i].kind, s.kind);
      // A known id would mean that the copy shares a row with the tree instead of having its own.
      ASSERT_FALSE(model.nodes.contains(children[i].id));
      model.nodes[children[i].id] = ModelNode{s.kind, copy, s.name, {}};
      model.nodes.at(copy).children.push_back(children[i].id);
      copy_below(expected[i], children[i].id);
    }
  }

  void rename() {
    const std::string id = any_node();
    const std::string name = random_name();
    auto r = nodes::rename_node(conn, id, name);
    if (!nodes::check_node_name(name)) {
      ASSERT_FALSE(r);
      ASSERT_TRUE(r.error().is<fse::InvalidPosition>());
      ++tally["rename refused"];
      return;
    }
    ASSERT_TRUE(r) << r.error().debug();
    model.nodes.at(id).name = name;
    ++tally["rename"];
  }

  void remove() {
    // The root goes like any notebook node (with the whole tree), which would end the walk; its
    // deletion has tests of its own.
    const std::string id = any_but_root();
    auto r = nodes::delete_node(conn, id);
    ASSERT_TRUE(r) << r.error().debug();
    // The order matters: detach() looks up the node and its parent, which erase() would already
    // have removed.
    model.detach(id);
    model.erase(id);
    ++tally["delete"];
  }

  // ---- the check after every step ----------------------------------------------------------

  void check_tree() {
    auto guard = db::lock_connection(conn);
    ASSERT_TRUE(guard);
    const sqlite::Database& db = **guard;

    // Every stored child count equals the real count.
    ASSERT_EQ(db.query_value<std::int64_t>("SELECT count(*) FROM nodes p WHERE p.child_count <> "
                                           "(SELECT count(*) FROM nodes c WHERE c.parent_id = p.id)")
                  .value(),
              0)
        << "a child_count is off";

    // Sorting by parent and then key puts siblings next to each other in ascending order, so one
    // pass can compare neighbouring keys and build the child lists.
    auto stmt =
        db.prepare("SELECT id, parent_id, position, name, kind FROM nodes ORDER BY parent_id, position");
    ASSERT_TRUE(stmt);
    std::unordered_map<std::string, std::vector<std::string>> children;
    std::unordered_map<std::string, std::optional<std::string>> parent_of;
    std::unordered_map<std::string, std::string> last_key;
    while (stmt->step().value()) {
      const auto id = stmt->column<std::string>(0);
      const auto parent = stmt->column<std::optional<std::string>>(1);
      const auto key = stmt->column<std::string>(2);
      ASSERT_TRUE(model.nodes.contains(id)) << "stray row " << id;
      const ModelNode& m = model.nodes.at(id);
      ASSERT_EQ(parent, m.parent) << id;
      ASSERT_EQ(stmt->column<std::string>(3), m.name) << id;
      ASSERT_EQ(stmt->column<std::string>(4), node_kind_text(m.kind)) << id;
      ASSERT_LE(key.size(), nodes::position_max_text) << id;
      ASSERT_TRUE(nodes::check_stored_position(key)) << id << " " << key;  // lower-case hex, terminated
      parent_of[id] = parent;
      if (parent) {
        // For a parent's first child the key is simply stored. For later ones prev refers to the
        // entry of the sibling before, and the strict comparison fails on equal keys as well as on
        // disorder.
        auto [prev, fresh] = last_key.try_emplace(*parent, key);
        if (!fresh) {
          ASSERT_LT(prev->second, key) << "siblings share or disorder a key under " << *parent;
          prev->second = key;
        }
        children[*parent].push_back(id);
      }
    }
    // No row was unknown to the model, so equal sizes mean that both hold the same ids.
    ASSERT_EQ(parent_of.size(), model.nodes.size()) << "rows missing";
    for (const auto& [id, m] : model.nodes) {
      static const std::vector<std::string> none;
      auto it = children.find(id);
      ASSERT_EQ(it == children.end() ? none : it->second, m.children) << "sibling order under " << id;
      // No cycle: every node reaches the root.
      std::optional<std::string> p = id;
      // Without a cycle the walk leaves the tree after at most as many steps as there are nodes.
      // If p still has a value past that bound, the walk is going round.
      std::size_t steps = 0;
      while (p && steps <= parent_of.size()) p = parent_of.at(*p), ++steps;
      ASSERT_FALSE(p.has_value()) << "cycle through " << id;
    }
  }
};

TEST_F(RandomTree, AgreesWithTheModelAfterEveryStep) {
  std::uint64_t seed = std::random_device{}();
  if (const char* s = std::getenv("QS_NODES_SEED")) seed = std::strtoull(s, nullptr, 10);
  rng.seed(seed);
  model.root = root;
  // check_tree() compares kind and name as well, so this entry has to match the notebook row the
  // fixture created.
  model.nodes[root] = ModelNode{NodeKind::Notebook, std::nullopt, "Notebook", {}};

  constexpr int steps = 2500;
  for (int step = 0; step < steps; ++step) {
    const std::size_t n = model.nodes.size();
    const double roll = std::uniform_real_distribution<double>(0, 1)(rng);
    // With the root alone only an insert has something to work on.
    const double grow = n < 60 ? 0.6 : n > 260 ? 0.2 : 0.4;
    // Between 60 and 260 nodes the shares are 40 percent insert, 25 move, 6 clone, 12 rename and
    // 17 delete. Below 60 the rename band ends at 1.03, so nothing is deleted; above 260 deletes
    // rise to 37 percent and the tree shrinks.
    if (roll < grow || n == 1)
      insert();
    else if (roll < grow + 0.25)
      move();
    else if (roll < grow + 0.31)
      clone();
    else if (roll < grow + 0.43)
      rename();
    else
      remove();
    // An ASSERT in a helper returns from that helper only, so the loop has to ask for failures
    // itself. The tree is not checked after a failed operation, as the model may not have been
    // updated.
    if (!HasFailure()) check_tree();
    if (HasFailure()) {
      ADD_FAILURE() << "replay with QS_NODES_SEED=" << seed << " (failed at step " << step << ")";
      return;
    }
    if (step % 200 == 0) {
      // The listing of a random node agrees too.
      const std::string id = any_node();
      std::vector<std::string> listed;
      const auto rows = nodes::list_children(conn, id).value();
      for (const auto& row : rows) listed.push_back(row.id);
      ASSERT_EQ(listed, model.nodes.at(id).children) << "seed " << seed;
    }
  }
  std::string mix;
  for (const auto& [what, count] : tally) mix += what + "=" + std::to_string(count) + " ";
  int height = model.height(model.root);
  std::cout << "seed " << seed << ": " << mix << "final size " << model.nodes.size() << ", height " << height
            << "\n";
  // An operation that never ran has no tally entry; operator[] then creates it as 0 and the check
  // fails. The key cap and clone refusals are left out, so a run without them still passes.
  for (const char* must : {"insert", "move", "clone", "rename", "delete", "insert refused", "move refused"})
    EXPECT_GT(tally[must], 0) << must << " never happened (seed " << seed << ")";
}

}  // namespace
}  // namespace quillstow::test
