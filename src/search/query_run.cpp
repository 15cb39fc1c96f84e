#include "search/query_run.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "search/glob.hpp"

namespace quillstow::search::query {

namespace {

std::string members_sql(const MembershipSql& membership, std::string_view tail) {
  std::string sql;
  sql.reserve(membership.sql.size() + hidden_rows_clause.size() + tail.size() + 96);
  sql += "WITH membership(ikey) AS (";
  sql += membership.sql;
  sql += ") SELECT DISTINCT ikey FROM membership WHERE ikey IS NOT NULL";
  sql += hidden_rows_clause;
  sql += tail;
  return sql;
}

}  // namespace

std::string ranked_members_sql(const MembershipSql& membership) {
  return members_sql(membership, " LIMIT ?");
}

namespace {

// A stored item key as an SQL expression K: a tagged or described rich-text note is the item
// `canvas:<id>`, as `ikey_of_row` maps it.
std::string note_key_sql(std::string_view k) {
  std::string out = "CASE WHEN substr(";
  out += k;
  out += ", 1, 9) = 'instance:' AND EXISTS (SELECT 1 FROM canvas_instances ci WHERE ci.id = substr(";
  out += k;
  out += ", 10) AND ci.kind = 'rich_text') THEN 'canvas:' || substr(";
  out += k;
  out += ", 10) ELSE ";
  out += k;
  out += " END";
  return out;
}

// `ikey_of_row` of the index row `s`, written in SQL with the same cases: NULL where it gives no
// key (a calendar event whose event row is gone, a table id with too few "#", any other kind).
const std::string& row_key_sql() {
  static const std::string sql = [] {
    const std::string rest = "substr(s.source_id, instr(s.source_id, '#') + 1)";
    std::string e =
        "CASE s.source_kind"
        " WHEN 'node' THEN 'node:' || s.source_id"
        " WHEN 'canvas' THEN 'canvas:' || s.source_id"
        " WHEN 'picture_caption' THEN 'instance:' || s.source_id"
        " WHEN 'calendar_event' THEN 'instance:' || (SELECT ce.instance_id FROM calendar_events ce WHERE "
        "ce.id = "
        "s.source_id)"
        " WHEN 'dataset_column' THEN CASE WHEN instr(s.source_id, '#') > 0 THEN 'dataset:' || "
        "substr(s.source_id, 1, "
        "instr(s.source_id, '#') - 1) END"
        " WHEN 'dataset_cell' THEN CASE WHEN instr(";
    e += rest + ", '#') > 0 THEN 'dataset_row:' || substr(" + rest + ", 1, instr(" + rest + ", '#') - 1) END";
    e += " WHEN 'tag' THEN " + note_key_sql("s.source_id");
    e += " WHEN 'meta' THEN " +
         note_key_sql(
             "(CASE WHEN instr(s.source_id, '#') > 0 THEN substr(s.source_id, 1, instr(s.source_id, '#') - "
             "1) ELSE s.source_id END)");
    e += " END";
    return e;
  }();
  return sql;
}

}  // namespace

const std::string& ranked_rows_sql() {
  static const std::string sql = [] {
    const std::string& key = row_key_sql();
    std::string out = "SELECT ";
    out += key;
    out +=
        ", bm25(search_index_fts) * CASE s.field WHEN 'name' THEN 2.5 WHEN 'title' THEN 2.5 WHEN 'tag' THEN "
        "2.0 "
        "WHEN 'caption' THEN 1.5 ELSE 1.0 END, search_index_fts.rowid, s.field, s.source_kind, s.source_id "
        "FROM search_index_fts CROSS JOIN search_index s ON s.id = search_index_fts.rowid "
        "WHERE search_index_fts MATCH ?1 AND (";
    out += key;
    out += ") IN (SELECT value FROM json_each(?2))";
    return out;
  }();
  return sql;
}

std::string ordered_members_sql(const MembershipSql& membership) {
  return members_sql(membership, " ORDER BY ikey ASC LIMIT ? OFFSET ?");
}

}  // namespace quillstow::search::query

namespace quillstow::search_dispatch {

namespace {

namespace query = search::query;
using query::Hit;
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
sqlite::Result<std::optional<Hit>> placed_hit(const sqlite::Database& db, std::string_view key) {
  const auto split = query::split_ikey(key);
  if (!split) return std::optional<Hit>();
  Hit hit;
  hit.item_kind = split->first;
  hit.item_id = split->second;
  auto place = query::page_of_item(db, split->first, split->second);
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

RunResult ranked(const sqlite::Database& db, const search::QueryNode& tree,
                 const search::MembershipSql& membership, std::uint32_t page_size, std::uint32_t offset) {
  const std::string match = *query::fts_match_text(tree);
  auto members = read_keys(db, query::ranked_members_sql(membership), membership, query::max_ranked_members);
  if (!members) return std::unexpected(members.error());

  struct Entry {
    std::string key;
    std::optional<query::RankedRow> row;
  };
  std::vector<Entry> entries;
  entries.reserve(members->size());
  std::unordered_map<std::string_view, std::size_t> index;
  index.reserve(members->size());
  // The members go to the ranking statement as one JSON array, so its text stays fixed (it is
  // prepared once) and only the rows of members are scored and handed over.
  std::string listed = "[";
  for (std::string& key : *members) {
    if (listed.size() > 1) listed += ',';
    json_string(listed, key);
    entries.push_back({std::move(key), std::nullopt});
  }
  listed += ']';
  for (std::size_t i = 0; i < entries.size(); ++i) index.emplace(entries[i].key, i);

  auto stmt = db.prepare_cached(query::ranked_rows_sql());
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = (*stmt)->bind_all(match, listed); !b) return std::unexpected(b.error());
  std::size_t member_rows = 0;
  for (;;) {
    auto step = (*stmt)->step();
    if (!step) return std::unexpected(step.error());
    if (!*step) break;
    ++member_rows;
    const sqlite::Statement& r = **stmt;
    const auto it = index.find(r.column<std::string>(0));
    if (it == index.end()) continue;
    Entry& e = entries[it->second];
    // Rows come in the full-text table's order; on equal scores the first row read stays.
    const double score = r.column<double>(1);
    if (e.row && !(score < e.row->score)) continue;
    e.row = query::RankedRow{r.column<std::string>(3), r.column<std::string>(4), r.column<std::string>(5),
                             score, r.column<std::int64_t>(2)};
  }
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
    auto hit = placed_hit(db, entries[i].key);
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
  for (const std::string& key : *keys) {
    auto hit = placed_hit(db, key);
    if (!hit) return std::unexpected(hit.error());
    if (*hit) hits.push_back(std::move(**hit));
  }
  return hits;
}

}  // namespace

RunResult run_query(const sqlite::Database& db, const search::QueryNode& tree, std::uint32_t page_size,
                    std::uint32_t offset) {
  if (auto registered = search::glob::register_function(db); !registered)
    return std::unexpected(registered.error());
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
