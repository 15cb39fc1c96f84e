#include "search/ranked_members.hpp"

#include <algorithm>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>

#include "json/writer.hpp"
#include "search/member_keys.hpp"
#include "search/membership_tree.hpp"
#include "search/query_run.hpp"
#include "search/ranked_member.hpp"

namespace quillstow::search::query {

namespace {

// Keeps `row` for `e` unless `e` has a row already that scores no worse: rows come in the
// full-text table's order, and on equal scores the first row read stays. A row that replaces
// another is written over it, reusing its strings. Only a table cell's row keeps its source id,
// which names the cell a hit shows; the others' ids are their keys again, and copying each was
// a tenth of a rare word's pass.
void keep_best(RankedEntry& e, const sqlite::Statement& r, int score_at) {
  const double score = r.column<double>(score_at);
  if (e.row && !(score < e.row->score)) return;
  if (!e.row) e.row.emplace();
  RankedRow& row = *e.row;
  row.field.assign(r.column<std::string_view>(score_at + 2));
  row.source_kind.assign(r.column<std::string_view>(score_at + 3));
  if (row.source_kind == "dataset_cell")
    row.source_id.assign(r.column<std::string_view>(score_at + 4));
  else
    row.source_id.clear();
  row.score = score;
  row.rowid = r.column<std::int64_t>(score_at + 1);
}

// The place of each entry by its key, for the one pass: open addressing over the keys' hashes,
// the keys read from the entries themselves. A matching row looks its key up without making a
// string or a node of a map; an entry added may move the others, as only positions are kept.
class EntryIndex {
 public:
  static std::size_t hash(std::string_view key) { return std::hash<std::string_view>{}(key); }

  const std::size_t* find(const std::vector<RankedEntry>& entries, std::string_view key,
                          std::size_t h) const {
    if (slots_.empty()) return nullptr;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.at == empty) return nullptr;
      if (slot.hash == h && entries[slot.at].key == key) return &slot.at;
    }
  }

  // `at` is the entry whose key hashes to `h`, not in the index yet.
  void add(std::size_t h, std::size_t at) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    place(h, at);
    ++count_;
  }

  void clear() {
    slots_.assign(slots_.size(), Slot{});
    count_ = 0;
  }

 private:
  static constexpr std::size_t empty = static_cast<std::size_t>(-1);
  struct Slot {
    std::size_t hash = 0;
    std::size_t at = empty;
  };

  void place(std::size_t h, std::size_t at) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = h & mask;
    while (slots_[i].at != empty) i = (i + 1) & mask;
    slots_[i] = Slot{h, at};
  }

  void grow() {
    std::vector<Slot> old =
        std::exchange(slots_, std::vector<Slot>(slots_.empty() ? 256 : slots_.size() * 2));
    for (const Slot& slot : old)
      if (slot.at != empty) place(slot.hash, slot.at);
  }

  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

// The rows matching `match` that belong to one of `out`'s members, read by the ranking statement
// (only after the row `after` when given) and each kept as its member's best row where it scores
// better. The statement's member test turns the other rows away before they are scored.
sqlite::Result<void> rank_member_rows(const sqlite::Database& db, std::string_view match, RankedMembers& out,
                                      std::optional<std::int64_t> after) {
  std::vector<RankedEntry>& entries = out.entries;
  std::unordered_map<std::string_view, std::size_t> index;
  index.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) index.emplace(entries[i].key, i);

  MemberTest test;
  test.db = &db;
  test.members = &index;
  test.note_members();
  // The calendar events of member instances: an event row is a row of its instance's item.
  std::string instances = "[";
  for (const RankedEntry& e : entries) {
    if (!e.key.starts_with("instance:")) continue;
    if (instances.size() > 1) instances += ',';
    json::append_quoted(instances, std::string_view(e.key).substr(9));
  }
  instances += ']';
  if (instances.size() > 2) {
    auto events = db.prepare_cached(
        "SELECT id, instance_id FROM calendar_events WHERE instance_id IN (SELECT value FROM json_each(?1))");
    if (!events) return std::unexpected(events.error());
    if (auto b = (*events)->bind(1, instances); !b) return std::unexpected(b.error());
    for (;;) {
      auto step = (*events)->step();
      if (!step) return std::unexpected(step.error());
      if (!*step) break;
      if (const std::size_t* m = test.find("instance:", (*events)->column<std::string>(1)))
        test.events.emplace((*events)->column<std::string>(0), *m);
    }
  }

  auto stmt = db.prepare_cached(after ? member_rows_after_sql() : member_rows_sql());
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = (*stmt)->bind(1, match); !b) return std::unexpected(b.error());
  if (after) {
    if (auto b = (*stmt)->bind(2, *after); !b) return std::unexpected(b.error());
  }
  const ActiveMembers active(test);
  for (;;) {
    auto step = (*stmt)->step();
    if (!step) return std::unexpected(step.error());
    if (!*step) break;
    ++out.member_rows;
    const auto at = (*stmt)->column<std::int64_t>(0);
    if (at < 0 || static_cast<std::size_t>(at) >= entries.size()) continue;
    ++entries[static_cast<std::size_t>(at)].rows;
    keep_best(entries[static_cast<std::size_t>(at)], **stmt, 1);
  }
  return {};
}

// The members read by the membership statement (cut at `max_ranked_members`), then the ranking
// statement over the rows matching `match` that belong to one of them.
sqlite::Result<RankedMembers> members_then_rows(const sqlite::Database& db, std::string_view match,
                                                const MembershipSql& membership) {
  auto members = read_keys(db, ranked_members_sql(membership), membership, max_ranked_members);
  if (!members) return std::unexpected(members.error());
  RankedMembers out;
  out.entries.reserve(members->size());
  for (std::string& key : *members) out.entries.push_back({std::move(key), std::nullopt});
  if (auto ranked = rank_member_rows(db, match, out, std::nullopt); !ranked)
    return std::unexpected(ranked.error());
  return out;
}

// True when every leaf of the tree is a word or a phrase and Or alone joins them: the members
// are then exactly the item keys of the rows matching the ranking text.
bool only_text_joined_by_or(const QueryNode& tree) {
  std::vector<const QueryNode*> stack{&tree};
  while (!stack.empty()) {
    const QueryNode* n = stack.back();
    stack.pop_back();
    if (const QueryLeaf* l = n->leaf()) {
      if (!std::holds_alternative<leaf::Text>(*l) && !std::holds_alternative<leaf::Phrase>(*l)) return false;
      continue;
    }
    const QueryNode::Operator* o = n->op();
    if (o->op != QueryOp::Or) return false;
    stack.push_back(o->left.get());
    stack.push_back(o->right.get());
  }
  return true;
}

// An id the membership statement's string functions and `ikey_of_row` key differently (a table
// id or a metadata id without the "#" it needs).
bool keyed_apart(std::string_view kind, std::string_view id) {
  const std::size_t hash = id.find('#');
  if (kind == "dataset_column" || kind == "meta") return hash == id.npos;
  if (kind == "dataset_cell") return hash == id.npos || id.find('#', hash + 1) == id.npos;
  return false;
}

// Which members the one pass keeps when more match than are ranked, as the membership statement
// keeps them: a lone word or phrase hands its keys on in the order of its rows, so the first ones
// met stay; an Or is a UNION, which hands the keys on in their binary order, so the smallest stay.
enum class Overflow { FirstMet, Smallest };

// The members of a tree that only joins words and phrases by Or (and of its other leaves, added
// by the caller), read in one pass over the rows matching `match`: each row keyed as the
// membership statement keys it, the rows of hidden tables left out as it leaves them out. The
// membership statement reads the same rows once more to list the keys first, which cost a rare
// word as much as its ranking. Past `max_ranked_members` members the pass goes on, keeping the
// members `keep` names and the best rows of those (with `FirstMet`, from the row it reached on, by
// the ranking statement and its member test): reading the rows again from the start by the
// membership statement, as it once did, cost a common phrase most of a second pass. None where a
// row is keyed apart (the pass cannot stand for the statement there). With `Smallest`, up to twice
// as many members as are ranked may be returned (the caller cuts them).
sqlite::Result<std::optional<RankedMembers>> members_in_one_pass(const sqlite::Database& db,
                                                                 std::string_view match, Overflow keep) {
  auto stmt = db.prepare_cached(matching_rows_sql());
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = (*stmt)->bind(1, match); !b) return std::unexpected(b.error());
  RankedMembers out;
  EntryIndex index;
  std::unordered_map<std::string, bool> hidden;  // table row id -> its table is hidden
  const auto most = static_cast<std::size_t>(max_ranked_members);
  std::optional<std::string> cut;  // `Smallest`: the largest key kept once entries were cut
  std::string key;                 // the row's item key, in one buffer for every row
  for (;;) {
    auto step = (*stmt)->step();
    if (!step) return std::unexpected(step.error());
    if (!*step) break;
    ++out.matched_rows;
    const sqlite::Statement& r = **stmt;
    if (r.is_null(3) || r.is_null(4)) continue;
    const auto kind = r.column<std::string_view>(3), id = r.column<std::string_view>(4);
    if (keyed_apart(kind, id)) return std::optional<RankedMembers>();
    auto keyed = write_ikey_of_row(db, kind, id, key);
    if (!keyed) return std::unexpected(keyed.error());
    if (!*keyed) continue;
    const std::size_t h = EntryIndex::hash(key);
    std::size_t at;
    if (const std::size_t* known_member = index.find(out.entries, key, h)) {
      at = *known_member;
    } else {
      // Past a cut, a key above the largest kept one can no longer be among the smallest.
      if (cut && key > *cut) continue;
      if (constexpr std::string_view row_kind = "dataset_row:"; key.starts_with(row_kind)) {
        auto is_hidden = hidden_row(db, key.substr(row_kind.size()), hidden);
        if (!is_hidden) return std::unexpected(is_hidden.error());
        if (*is_hidden) continue;
      }
      if (keep == Overflow::FirstMet && out.entries.size() == most) {
        // No member is added any more: the rest of the rows only matter for the members'
        // best rows, which the ranking statement finds from this row on, scoring only theirs.
        const std::int64_t after = r.column<std::int64_t>(1);
        (*stmt)->reset();
        if (auto rest = rank_member_rows(db, match, out, after); !rest) return std::unexpected(rest.error());
        out.matched_rows = 0;  // the rows of no member were not counted from here on
        return std::optional<RankedMembers>(std::move(out));
      }
      at = out.entries.size();
      out.entries.push_back({key, std::nullopt});
      index.add(h, at);
    }
    ++out.member_rows;
    RankedEntry& entry = out.entries[at];
    ++entry.rows;
    keep_best(entry, r, 0);
    // A word with many matches would keep an entry and its best row for each of them, while only
    // the smallest keys can stay: twice as many as are ranked are cut back to those.
    if (keep == Overflow::Smallest && out.entries.size() == 2 * most) {
      std::nth_element(out.entries.begin(), out.entries.begin() + static_cast<std::ptrdiff_t>(most - 1),
                       out.entries.end(),
                       [](const RankedEntry& a, const RankedEntry& b) { return a.key < b.key; });
      out.entries.resize(most);
      cut = out.entries[most - 1].key;
      for (const RankedEntry& e : out.entries) cut = std::max(*cut, e.key);
      index.clear();
      for (std::size_t i = 0; i < out.entries.size(); ++i) index.add(EntryIndex::hash(out.entries[i].key), i);
    }
  }
  // The rows counted are then those of the members kept.
  if (cut) {
    out.member_rows = 0;
    for (const RankedEntry& e : out.entries) out.member_rows += e.rows;
  }
  return std::optional<RankedMembers>(std::move(out));
}

// The leaves of a tree that joins them by Or alone other than words and phrases, joined by Or
// again; none when an operator is not Or or every leaf is a word or a phrase.
std::optional<QueryNode> other_leaves_joined_by_or(const QueryNode& tree) {
  std::optional<QueryNode> others;
  std::vector<const QueryNode*> stack{&tree};
  while (!stack.empty()) {
    const QueryNode* n = stack.back();
    stack.pop_back();
    if (const QueryLeaf* l = n->leaf()) {
      if (std::holds_alternative<leaf::Text>(*l) || std::holds_alternative<leaf::Phrase>(*l)) continue;
      others = others ? QueryNode::make(QueryOp::Or, std::move(*others), *n) : QueryNode(*n);
      continue;
    }
    const QueryNode::Operator* o = n->op();
    if (o->op != QueryOp::Or) return std::nullopt;
    stack.push_back(o->right.get());
    stack.push_back(o->left.get());
  }
  return others;
}

// Adds to `out` the keys of the other leaves of a union (`other_leaves_joined_by_or`), whose
// statement is `sql`, that are not among its entries yet: those of the membership statement
// without its DISTINCT (keys may repeat). A lone tag (the plain mode's `tag OR text` of one word)
// reads its items by a cached statement per tag id into one reused buffer, and leaves out the rows
// of hidden tables as the statement does: preparing the tag's statement and keeping its keys
// distinct in SQL cost a rare word a sixth of its run, and a string for each of a tag's items,
// most of them the text's own members already, a tenth more. The key is put together here, not
// in SQL, which made and freed a string for every item.
sqlite::Result<void> add_other_keys(const sqlite::Database& db, const QueryNode& others,
                                    const MembershipSql& sql, RankedMembers& out) {
  std::vector<RankedEntry>& entries = out.entries;
  std::optional<EntryIndex> present;  // made at the first key: a word that names no tag has none
  // No room is made ahead: moving every entry with its row to make room for keys that then
  // repeat cost a tag a tenth of the union.
  auto add = [&](std::string_view key) {
    if (!present) {
      present.emplace();
      for (std::size_t i = 0; i < entries.size(); ++i) present->add(EntryIndex::hash(entries[i].key), i);
    }
    const std::size_t h = EntryIndex::hash(key);
    if (present->find(entries, key, h)) return;
    entries.push_back({std::string(key), std::nullopt});
    present->add(h, entries.size() - 1);
  };
  const QueryLeaf* lone = others.leaf();
  if (!lone || !std::holds_alternative<leaf::Tag>(*lone)) {
    auto keys = read_keys(db, ranked_members_sql(sql), sql, std::int64_t{-1});
    if (!keys) return std::unexpected(keys.error());
    for (const std::string& key : *keys) add(key);
    return {};
  }
  std::unordered_map<std::string, bool> hidden;  // table row id -> its table is hidden
  std::string key;                               // the item's key, in one buffer for every item
  for (const SqlValue& tag : sql.params) {
    const auto* tag_id = std::get_if<std::string>(&tag);
    if (!tag_id) continue;
    auto stmt = db.prepare_cached(tag_items_sql());
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = (*stmt)->bind(1, *tag_id); !b) return std::unexpected(b.error());
    for (;;) {
      auto step = (*stmt)->step();
      if (!step) return std::unexpected(step.error());
      if (!*step) break;
      const sqlite::Statement& r = **stmt;
      auto keyed = write_item_key(db, r.column<std::string_view>(0), r.column<std::string_view>(1), key);
      if (!keyed) return std::unexpected(keyed.error());
      if (constexpr std::string_view row_kind = "dataset_row:"; key.starts_with(row_kind)) {
        auto is_hidden = hidden_row(db, key.substr(row_kind.size()), hidden);
        if (!is_hidden) return std::unexpected(is_hidden.error());
        if (*is_hidden) continue;
      }
      add(key);
    }
  }
  return {};
}

// The members of a tree that joins by Or words and phrases, and other leaves when `others` is
// given (the plain mode's `tag OR text` of each word): the rows matching the text read once, as
// `members_in_one_pass` reads them, and the other leaves' keys (a tag's items, few and found by
// index) added without a row. The membership statement would read the matching rows a second time
// only to list their keys. Its Or is a UNION, which hands the keys on in their binary order, so
// where there are more members than are ranked it keeps the smallest keys: so does this. None
// where the one pass cannot stand for the statement (a row keyed apart).
sqlite::Result<std::optional<RankedMembers>> members_of_union(const sqlite::Database& db,
                                                              std::string_view match, const QueryNode* others,
                                                              const MembershipSql* other_sql) {
  auto one = members_in_one_pass(db, match, Overflow::Smallest);
  if (!one || !*one) return one;
  if (others) {
    if (auto added = add_other_keys(db, *others, *other_sql, **one); !added)
      return std::unexpected(added.error());
  }
  std::vector<RankedEntry>& entries = (*one)->entries;
  const auto most = static_cast<std::size_t>(max_ranked_members);
  if (entries.size() > most) {
    std::nth_element(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(most), entries.end(),
                     [](const RankedEntry& a, const RankedEntry& b) { return a.key < b.key; });
    entries.resize(most);
    std::size_t rows = 0;
    for (const RankedEntry& e : entries) rows += e.rows;
    (*one)->member_rows = rows;
  }
  return one;
}

}  // namespace

std::expected<RankedMembers, MembershipError> ranked_members(const sqlite::Database& db,
                                                             const QueryNode& tree, std::string_view match,
                                                             const MembershipSql& membership) {
  std::optional<RankedMembers> read;
  if (only_text_joined_by_or(tree)) {
    auto one = tree.leaf() ? members_in_one_pass(db, match, Overflow::FirstMet)
                           : members_of_union(db, match, nullptr, nullptr);
    if (!one) return std::unexpected(one.error());
    read = std::move(*one);
  } else if (std::optional<QueryNode> others = other_leaves_joined_by_or(tree)) {
    MembershipResult other_sql = leaf_sql(db, *others);
    if (!other_sql) return std::unexpected(std::move(other_sql.error()));
    auto one = members_of_union(db, match, &*others, &*other_sql);
    if (!one) return std::unexpected(one.error());
    read = std::move(*one);
  }
  if (!read) {
    auto two = members_then_rows(db, match, membership);
    if (!two) return std::unexpected(two.error());
    read = std::move(*two);
  }
  return std::move(*read);
}

}  // namespace quillstow::search::query
