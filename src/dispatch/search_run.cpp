#include "dispatch/search_run.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "dispatch/search_membership.hpp"
#include "search/glob.hpp"

namespace quillstow::search_dispatch {

namespace query = search::query;
using search::query::Hit;
using search::query::ikey_of_row;
using search::query::snippet;

namespace {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

// The member keys of the ranked run in progress on this thread, as `qs_ranked_member` reads
// them. A common word matches a large share of the index, and the test runs once per matching
// row: mapping the row to its item key in SQL (a CASE of string functions, then a probe of the
// member list built from JSON) cost about as much as reading the rows themselves. Here the key
// is put together in one reused buffer and looked up in the member table; only calendar events
// and the notes behind tag and metadata rows need the store, the events read once per run for
// the member instances, a note's kind once per instance the run meets.
struct MemberTest {
  const sqlite::Database* db = nullptr;
  const std::unordered_map<std::string_view, std::size_t>* members = nullptr;
  TextMap<std::size_t> events;  // calendar event id -> member of its instance
  TextMap<bool> rich_text;      // instance id -> is a rich-text note
  std::optional<sqlite::CachedStatement> rich_text_stmt;
  std::string key;  // scratch
  // One bit per hash of the part after the first ":" of every member key: most matching rows
  // belong to no member, and this turns them away before a key is put together and looked up.
  std::vector<std::uint64_t> seen = std::vector<std::uint64_t>(kSeenBits / 64);

  static constexpr std::size_t kSeenBits = std::size_t{1} << 16;
  static std::string_view after_kind(std::string_view key) {
    const std::size_t colon = key.find(':');
    return colon == key.npos ? key : key.substr(colon + 1);
  }
  static std::size_t seen_bit(std::string_view part) {
    return std::hash<std::string_view>{}(part) & (kSeenBits - 1);
  }
  void note_members() {
    for (const auto& [k, at] : *members) {
      const std::size_t bit = seen_bit(after_kind(k));
      seen[bit / 64] |= std::uint64_t{1} << (bit % 64);
    }
  }

  // `prefix` is empty or a kind followed by ":", so the part after the first ":" of the key is
  // `id` itself or the part of `id` after its first ":".
  const std::size_t* find(std::string_view prefix, std::string_view id) {
    const std::size_t bit = seen_bit(prefix.empty() ? after_kind(id) : id);
    if (!(seen[bit / 64] >> (bit % 64) & 1)) return nullptr;
    key.assign(prefix);
    key.append(id);
    const auto it = members->find(std::string_view(key));
    return it == members->end() ? nullptr : &it->second;
  }

  sqlite::Result<bool> is_rich_text(std::string_view instance_id) {
    if (const auto it = rich_text.find(instance_id); it != rich_text.end()) return it->second;
    if (!rich_text_stmt) {
      auto stmt =
          db->prepare_cached("SELECT 1 FROM canvas_instances ci WHERE ci.id = ?1 AND ci.kind = 'rich_text'");
      if (!stmt) return std::unexpected(stmt.error());
      rich_text_stmt.emplace(std::move(*stmt));
    }
    sqlite::Statement& s = **rich_text_stmt;
    s.reset();
    if (auto b = s.bind(1, instance_id); !b) return std::unexpected(b.error());
    auto row = s.step();
    if (!row) return std::unexpected(row.error());
    s.reset();
    rich_text.emplace(std::string(instance_id), *row);
    return *row;
  }

  // The member a tag or metadata row's stored key `k` names: a rich-text note's `instance:<id>`
  // is the item `canvas:<id>`.
  sqlite::Result<const std::size_t*> note_member(std::string_view k) {
    constexpr std::string_view instance = "instance:";
    if (!k.starts_with(instance)) return find({}, k);
    const std::string_view id = k.substr(instance.size());
    const std::size_t* as_instance = find({}, k);
    const std::size_t* as_canvas = find("canvas:", id);
    if (!as_instance && !as_canvas) return nullptr;
    auto note = is_rich_text(id);
    if (!note) return std::unexpected(note.error());
    return *note ? as_canvas : as_instance;
  }

  // The member the index row (kind, id) is a row of, by the cases of `ikey_of_row`.
  sqlite::Result<const std::size_t*> member_of(std::string_view kind, std::string_view id) {
    const std::size_t hash = id.find('#');
    if (kind == "node") return find("node:", id);
    if (kind == "canvas") return find("canvas:", id);
    if (kind == "picture_caption") return find("instance:", id);
    if (kind == "calendar_event") {
      const auto it = events.find(id);
      return it == events.end() ? nullptr : &it->second;
    }
    if (kind == "dataset_column") return hash == id.npos ? nullptr : find("dataset:", id.substr(0, hash));
    if (kind == "dataset_cell") {
      if (hash == id.npos) return nullptr;
      const std::string_view rest = id.substr(hash + 1);
      const std::size_t end = rest.find('#');
      return end == rest.npos ? nullptr : find("dataset_row:", rest.substr(0, end));
    }
    if (kind == "tag") return note_member(id);
    if (kind == "meta") return note_member(hash == id.npos ? id : id.substr(0, hash));
    return nullptr;
  }
};

thread_local MemberTest* active_member_test = nullptr;

std::string_view text_of(sqlite3_value* v) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
  return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_value_bytes(v))) : std::string_view();
}

// qs_ranked_member(kind, id): the place of the row's item key among the members of the ranked
// run in progress, or NULL (no run, no member, a kind without items).
void qs_ranked_member(sqlite3_context* ctx, int, sqlite3_value** argv) {
  MemberTest* test = active_member_test;
  if (!test || sqlite3_value_type(argv[0]) != SQLITE_TEXT || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  const std::string_view kind = text_of(argv[0]);
  const std::string_view id = text_of(argv[1]);
  auto member = test->member_of(kind, id);
  if (!member) {
    sqlite3_result_error(ctx, member.error().message.c_str(), -1);
    sqlite3_result_error_code(ctx, member.error().code);
    return;
  }
  if (*member)
    sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(**member));
  else
    sqlite3_result_null(ctx);
}

// Makes `test` the members `qs_ranked_member` reads until it goes away.
class ActiveMembers {
 public:
  explicit ActiveMembers(MemberTest& test) : previous_(active_member_test) { active_member_test = &test; }
  ~ActiveMembers() { active_member_test = previous_; }
  ActiveMembers(const ActiveMembers&) = delete;
  ActiveMembers& operator=(const ActiveMembers&) = delete;

 private:
  MemberTest* previous_;
};

}  // namespace

sqlite::Result<void> register_member_function(const sqlite::Database& db) {
  const int rc =
      sqlite3_create_function_v2(db.handle(), "qs_ranked_member", 2, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr,
                                 &qs_ranked_member, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(sqlite::Error{rc, sqlite3_errmsg(db.handle())});
  return {};
}

namespace {

using Hits = std::vector<Hit>;
using RunResult = std::expected<Hits, search::MembershipError>;

// Prepares `sql`, binds the membership's values and then `tail`, and reads every key.
template <class... Tail>
sqlite::Result<std::vector<std::string>> read_keys(const sqlite::Database& db, const std::string& sql,
                                                   const search::MembershipSql& membership,
                                                   const Tail&... tail) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = search::bind_params(*stmt, membership.params); !b) return std::unexpected(b.error());
  int index = static_cast<int>(membership.params.size());
  sqlite::Result<void> bound;
  ((bound = bound ? stmt->bind(++index, tail) : bound), ...);
  if (!bound) return std::unexpected(bound.error());
  std::vector<std::string> keys;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    keys.push_back(stmt->column<std::string>(0));
  }
  return keys;
}

// Appends `text` as a JSON string.
void json_string(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      static constexpr char hex[] = "0123456789abcdef";
      out += "\\u00";
      out += hex[(c >> 4) & 0xf];
      out += hex[c & 0xf];
    } else {
      out += c;
    }
  }
  out += '"';
}

// A hit with its kind, id and place filled; none for a key without ":".
sqlite::Result<std::optional<Hit>> placed_hit(const sqlite::Database& db, std::string_view key,
                                              search::index::NotebookMemo& known) {
  const auto split = query::split_ikey(key);
  if (!split) return std::optional<Hit>();
  Hit hit;
  hit.item_kind = split->first;
  hit.item_id = split->second;
  auto place = query::page_of_item(db, split->first, split->second, &known);
  if (!place) return std::unexpected(place.error());
  hit.notebook_id = std::move(place->notebook_id);
  hit.page_id = std::move(place->page_id);
  return std::optional<Hit>(std::move(hit));
}

// Up to this many matching rows, one pass over them is cheaper than a lookup per hit (each
// lookup opens every segment of the full-text index).
constexpr std::size_t snippet_scan_rows = 20000;

// True when the tree joins its leaves by Or alone.
bool only_or(const search::QueryNode& tree) {
  std::vector<const search::QueryNode*> stack{&tree};
  while (!stack.empty()) {
    const search::QueryNode* n = stack.back();
    stack.pop_back();
    const search::QueryNode::Operator* o = n->op();
    if (!o) continue;
    if (o->op != search::QueryOp::Or) return false;
    stack.push_back(o->left.get());
    stack.push_back(o->right.get());
  }
  return true;
}

// The snippets of the rows `rowids` (the same text `query::snippet` gives each), read in one
// pass over the rows matching `match`: the row filter is applied before the snippet is made, so
// only the listed rows are cut into snippets. A row not read has no snippet.
sqlite::Result<std::unordered_map<std::int64_t, std::string>> page_snippets(
    const sqlite::Database& db, std::string_view match, const std::vector<std::int64_t>& rowids) {
  std::unordered_map<std::int64_t, std::string> out;
  if (rowids.empty()) return out;
  std::string listed = "[";
  for (const std::int64_t id : rowids) {
    if (listed.size() > 1) listed += ',';
    listed += std::to_string(id);
  }
  listed += ']';
  // `+rowid`: the row list filters the scan of the match rather than driving one lookup each.
  auto stmt = db.prepare_cached(
      "SELECT search_index_fts.rowid, snippet(search_index_fts, 3, '[', ']', '\u2026', 10) FROM "
      "search_index_fts "
      "WHERE search_index_fts MATCH ?1 AND +search_index_fts.rowid IN (SELECT value FROM json_each(?2))");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = (*stmt)->bind_all(match, listed); !b) return std::unexpected(b.error());
  for (;;) {
    auto step = (*stmt)->step();
    if (!step) return std::unexpected(step.error());
    if (!*step) break;
    if ((*stmt)->is_null(1)) continue;
    out.emplace((*stmt)->column<std::int64_t>(0), (*stmt)->column<std::string>(1));
  }
  return out;
}

// A member of a ranked run and its best matching row, if any.
struct Entry {
  std::string key;
  std::optional<query::RankedRow> row;
  std::size_t rows = 0;  // matching rows of the member (counted by the one pass only)
};

struct Members {
  std::vector<Entry> entries;
  std::size_t member_rows = 0;  // matching rows that belong to a member
};

// Keeps `row` for `e` unless `e` has a row already that scores no worse: rows come in the
// full-text table's order, and on equal scores the first row read stays.
void keep_best(Entry& e, const sqlite::Statement& r, int score_at) {
  const double score = r.column<double>(score_at);
  if (e.row && !(score < e.row->score)) return;
  e.row = query::RankedRow{r.column<std::string>(score_at + 2), r.column<std::string>(score_at + 3),
                           r.column<std::string>(score_at + 4), score, r.column<std::int64_t>(score_at + 1)};
}

// The members read by the membership statement (cut at `max_ranked_members`), then the ranking
// statement over the rows matching `match` that belong to one of them.
sqlite::Result<Members> members_then_rows(const sqlite::Database& db, std::string_view match,
                                          const search::MembershipSql& membership) {
  auto members = read_keys(db, query::ranked_members_sql(membership), membership, query::max_ranked_members);
  if (!members) return std::unexpected(members.error());

  Members out;
  std::vector<Entry>& entries = out.entries;
  entries.reserve(members->size());
  std::unordered_map<std::string_view, std::size_t> index;
  index.reserve(members->size());
  for (std::string& key : *members) entries.push_back({std::move(key), std::nullopt});
  for (std::size_t i = 0; i < entries.size(); ++i) index.emplace(entries[i].key, i);

  MemberTest test;
  test.db = &db;
  test.members = &index;
  test.note_members();
  // The calendar events of member instances: an event row is a row of its instance's item.
  std::string instances = "[";
  for (const Entry& e : entries) {
    if (!e.key.starts_with("instance:")) continue;
    if (instances.size() > 1) instances += ',';
    json_string(instances, std::string_view(e.key).substr(9));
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

  auto stmt = db.prepare_cached(query::member_rows_sql());
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = (*stmt)->bind(1, match); !b) return std::unexpected(b.error());
  const ActiveMembers active(test);
  for (;;) {
    auto step = (*stmt)->step();
    if (!step) return std::unexpected(step.error());
    if (!*step) break;
    ++out.member_rows;
    const auto at = (*stmt)->column<std::int64_t>(0);
    if (at < 0 || static_cast<std::size_t>(at) >= entries.size()) continue;
    keep_best(entries[static_cast<std::size_t>(at)], **stmt, 1);
  }
  return out;
}

// True when every leaf of the tree is a word or a phrase and Or alone joins them: the members
// are then exactly the item keys of the rows matching the ranking text.
bool only_text_joined_by_or(const search::QueryNode& tree) {
  std::vector<const search::QueryNode*> stack{&tree};
  while (!stack.empty()) {
    const search::QueryNode* n = stack.back();
    stack.pop_back();
    if (const search::QueryLeaf* l = n->leaf()) {
      if (!std::holds_alternative<search::leaf::Text>(*l) &&
          !std::holds_alternative<search::leaf::Phrase>(*l))
        return false;
      continue;
    }
    const search::QueryNode::Operator* o = n->op();
    if (o->op != search::QueryOp::Or) return false;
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

constexpr std::string_view hidden_row_sql =
    "SELECT 1 FROM dataset_rows dr JOIN datasets d ON d.id = dr.dataset_id JOIN canvas_instances ci ON ci.id "
    "= d.instance_id WHERE dr.id = ?1 AND json_valid(ci.settings) AND json_extract(ci.settings, '$.hidden') "
    "= 1";

// The members of a tree that only joins words and phrases by Or, read in one pass over the rows
// matching `match`: each row keyed as the membership statement keys it, the rows of hidden tables
// left out as it leaves them out. The membership statement reads the same rows once more to list
// the keys first, which cost a rare word as much as its ranking. None where the pass cannot stand
// for that statement: more members than are ranked (which of them the statement keeps is its own
// choice) or a row keyed apart.
// `whole`: every member is kept however many there are (the caller cuts them).
sqlite::Result<std::optional<Members>> members_in_one_pass(const sqlite::Database& db, std::string_view match,
                                                           bool whole = false) {
  auto stmt = db.prepare_cached(query::matching_rows_sql());
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = (*stmt)->bind(1, match); !b) return std::unexpected(b.error());
  Members out;
  std::unordered_map<std::string, std::size_t> index;
  std::unordered_map<std::string, bool> hidden;  // table row id -> its table is hidden
  const auto most = static_cast<std::size_t>(query::max_ranked_members);
  std::optional<std::string> cut;  // the largest key kept once entries were cut (`whole` only)
  for (;;) {
    auto step = (*stmt)->step();
    if (!step) return std::unexpected(step.error());
    if (!*step) break;
    const sqlite::Statement& r = **stmt;
    if (r.is_null(3) || r.is_null(4)) continue;
    const std::string kind = r.column<std::string>(3), id = r.column<std::string>(4);
    if (keyed_apart(kind, id)) return std::optional<Members>();
    auto key = query::ikey_of_row(db, kind, id);
    if (!key) return std::unexpected(key.error());
    if (!*key) continue;
    if (constexpr std::string_view row_kind = "dataset_row:"; (*key)->starts_with(row_kind)) {
      const std::string row_id = (*key)->substr(row_kind.size());
      auto known = hidden.find(row_id);
      if (known == hidden.end()) {
        auto check = db.prepare_cached(hidden_row_sql);
        if (!check) return std::unexpected(check.error());
        if (auto b = (*check)->bind(1, row_id); !b) return std::unexpected(b.error());
        auto found = (*check)->step();
        if (!found) return std::unexpected(found.error());
        known = hidden.emplace(row_id, *found).first;
      }
      if (known->second) continue;
    }
    ++out.member_rows;
    // Past a cut, a key above the largest kept one can no longer be among the smallest.
    if (cut && **key > *cut) continue;
    auto [at, fresh] = index.try_emplace(std::move(**key), out.entries.size());
    if (fresh) {
      if (!whole && out.entries.size() == most) return std::optional<Members>();
      out.entries.push_back({at->first, std::nullopt});
    }
    ++out.entries[at->second].rows;
    keep_best(out.entries[at->second], r, 0);
    // A word with many matches would keep an entry and its best row for each of them, while only
    // the smallest keys can stay: twice as many as are ranked are cut back to those.
    if (whole && out.entries.size() == 2 * most) {
      std::nth_element(out.entries.begin(), out.entries.begin() + static_cast<std::ptrdiff_t>(most - 1),
                       out.entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
      out.entries.resize(most);
      cut = out.entries[most - 1].key;
      for (const Entry& e : out.entries) cut = std::max(*cut, e.key);
      index.clear();
      for (std::size_t i = 0; i < out.entries.size(); ++i) index.emplace(out.entries[i].key, i);
    }
  }
  // The rows counted are then those of the members kept.
  if (cut) {
    out.member_rows = 0;
    for (const Entry& e : out.entries) out.member_rows += e.rows;
  }
  return std::optional<Members>(std::move(out));
}

// The leaves of a tree that joins them by Or alone other than words and phrases, joined by Or
// again; none when an operator is not Or or every leaf is a word or a phrase.
std::optional<search::QueryNode> other_leaves_joined_by_or(const search::QueryNode& tree) {
  std::optional<search::QueryNode> others;
  std::vector<const search::QueryNode*> stack{&tree};
  while (!stack.empty()) {
    const search::QueryNode* n = stack.back();
    stack.pop_back();
    if (const search::QueryLeaf* l = n->leaf()) {
      if (std::holds_alternative<search::leaf::Text>(*l) || std::holds_alternative<search::leaf::Phrase>(*l))
        continue;
      others = others ? search::QueryNode::make(search::QueryOp::Or, std::move(*others), *n)
                      : search::QueryNode(*n);
      continue;
    }
    const search::QueryNode::Operator* o = n->op();
    if (o->op != search::QueryOp::Or) return std::nullopt;
    stack.push_back(o->right.get());
    stack.push_back(o->left.get());
  }
  return others;
}

// The members of a tree that joins by Or words and phrases with other leaves (the plain mode's
// `tag OR text` of each word): the rows matching the text read once, as `members_in_one_pass`
// reads them, and the other leaves' keys (a tag's items, few and found by index) added without a
// row. The membership statement would read the matching rows a second time only to list their
// keys. Its Or is a UNION, which hands the keys on in their binary order, so where there are more
// members than are ranked it keeps the smallest keys: so does this. None where the one pass
// cannot stand for the statement (a row keyed apart).
sqlite::Result<std::optional<Members>> members_with_other_leaves(const sqlite::Database& db,
                                                                 std::string_view match,
                                                                 const search::MembershipSql& others) {
  auto keys = read_keys(db, query::ranked_members_sql(others), others, std::int64_t{-1});
  if (!keys) return std::unexpected(keys.error());
  auto one = members_in_one_pass(db, match, true);
  if (!one || !*one) return one;
  std::vector<Entry>& entries = (*one)->entries;
  {
    std::unordered_map<std::string_view, bool> present;
    present.reserve(entries.size() + keys->size());
    for (const Entry& e : entries) present.emplace(e.key, true);
    std::vector<std::string> added;
    for (std::string& key : *keys)
      if (!present.contains(key)) added.push_back(std::move(key));
    for (std::string& key : added) entries.push_back({std::move(key), std::nullopt});
  }
  const auto most = static_cast<std::size_t>(query::max_ranked_members);
  if (entries.size() > most) {
    std::nth_element(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(most), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.key < b.key; });
    entries.resize(most);
    std::size_t rows = 0;
    for (const Entry& e : entries) rows += e.rows;
    (*one)->member_rows = rows;
  }
  return one;
}

RunResult ranked(const sqlite::Database& db, const search::QueryNode& tree,
                 const search::MembershipSql& membership, std::uint32_t page_size, std::uint32_t offset) {
  const std::string match = *query::fts_match_text(tree);
  std::optional<Members> read;
  if (only_text_joined_by_or(tree)) {
    auto one = members_in_one_pass(db, match);
    if (!one) return std::unexpected(one.error());
    read = std::move(*one);
  } else if (std::optional<search::QueryNode> others = other_leaves_joined_by_or(tree)) {
    search::MembershipResult other_sql = leaf_sql(db, *others);
    if (!other_sql) return std::unexpected(std::move(other_sql.error()));
    auto one = members_with_other_leaves(db, match, *other_sql);
    if (!one) return std::unexpected(one.error());
    read = std::move(*one);
  }
  if (!read) {
    auto two = members_then_rows(db, match, membership);
    if (!two) return std::unexpected(two.error());
    read = std::move(*two);
  }
  std::vector<Entry>& entries = read->entries;
  const std::size_t member_rows = read->member_rows;
  // Ranked entries first by score, then the rest; keys (as bytes) break every tie. Only the
  // requested page needs its order settled.
  const auto before = [](const Entry& a, const Entry& b) {
    if (a.row.has_value() != b.row.has_value()) return a.row.has_value();
    if (a.row && a.row->score != b.row->score) return a.row->score < b.row->score;
    return a.key < b.key;
  };
  const std::size_t wanted = std::min<std::size_t>(entries.size(), std::size_t{offset} + page_size);
  std::partial_sort(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(wanted), entries.end(),
                    before);

  Hits hits;
  search::index::NotebookMemo known;
  if (page_size == 0 || offset >= entries.size()) return hits;
  const std::size_t end = std::min<std::size_t>(entries.size(), std::size_t{offset} + page_size);

  // The page's snippets in one pass over the matching rows when those are few: every matching
  // row belongs to a member when the tree only joins its leaves by Or and the membership was not
  // cut, so the rows read are the member rows just counted. Otherwise one lookup per hit.
  std::optional<std::unordered_map<std::int64_t, std::string>> snippets;
  if (member_rows <= snippet_scan_rows &&
      entries.size() < static_cast<std::size_t>(query::max_ranked_members) && only_or(tree)) {
    std::vector<std::int64_t> rowids;
    for (std::size_t i = offset; i < end; ++i)
      if (entries[i].row) rowids.push_back(entries[i].row->rowid);
    auto read = page_snippets(db, match, rowids);
    if (!read) return std::unexpected(read.error());
    snippets = std::move(*read);
  }

  for (std::size_t i = offset; i < end; ++i) {
    auto hit = placed_hit(db, entries[i].key, known);
    if (!hit) return std::unexpected(hit.error());
    if (!*hit) continue;
    if (const std::optional<query::RankedRow>& row = entries[i].row) {
      (*hit)->score = row->score;
      (*hit)->matched_field = row->field;
      if (snippets) {
        if (auto it = snippets->find(row->rowid); it != snippets->end())
          (*hit)->snippet = std::move(it->second);
      } else {
        auto text = query::snippet(db, row->rowid, match);
        if (!text) return std::unexpected(text.error());
        (*hit)->snippet = std::move(*text);
      }
      (*hit)->cell = query::split_cell_source(row->source_kind, row->source_id);
      if ((*hit)->cell) {
        if (auto located = query::locate_cell(db, *(*hit)->cell); !located)
          return std::unexpected(located.error());
      }
    }
    hits.push_back(std::move(**hit));
  }
  return hits;
}

RunResult key_ordered(const sqlite::Database& db, const search::MembershipSql& membership,
                      std::uint32_t page_size, std::uint32_t offset) {
  auto keys = read_keys(db, query::ordered_members_sql(membership), membership, std::int64_t{page_size},
                        std::int64_t{offset});
  if (!keys) return std::unexpected(keys.error());
  Hits hits;
  search::index::NotebookMemo known;
  for (const std::string& key : *keys) {
    auto hit = placed_hit(db, key, known);
    if (!hit) return std::unexpected(hit.error());
    if (*hit) hits.push_back(std::move(**hit));
  }
  return hits;
}

// Registers `vx_glob` and `qs_ranked_member` when the connection lacks them. Registering a
// function again expires every prepared statement of the connection, so a connection that has
// them (the open notebook's, from its open) keeps its statement cache warm.
sqlite::Result<void> register_functions(const sqlite::Database& db) {
  sqlite3_stmt* probe = nullptr;
  const int rc = sqlite3_prepare_v2(db.handle(), "SELECT vx_glob(NULL, NULL), qs_ranked_member(NULL, NULL)",
                                    -1, &probe, nullptr);
  sqlite3_finalize(probe);
  if (rc == SQLITE_OK) return {};
  if (auto r = search::glob::register_function(db); !r) return r;
  return register_member_function(db);
}

}  // namespace

RunResult run_query(const sqlite::Database& db, const search::QueryNode& tree, std::uint32_t page_size,
                    std::uint32_t offset) {
  if (auto registered = register_functions(db); !registered) return std::unexpected(registered.error());
  const std::vector<query::GlobLeaf> globs = query::collect_glob_leaves(tree);
  auto membership = leaf_sql(db, tree);
  if (!membership) return std::unexpected(std::move(membership.error()));
  auto hits = query::has_fts_leaf(tree) ? ranked(db, tree, *membership, page_size, offset)
                                        : key_ordered(db, *membership, page_size, offset);
  if (!hits) return hits;
  if (auto explained = query::glob_hits(db, *hits, globs); !explained)
    return std::unexpected(explained.error());
  return hits;
}

}  // namespace quillstow::search_dispatch
