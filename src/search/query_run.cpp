#include "search/query_run.hpp"

#include <algorithm>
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

std::string ranked_members_sql(const MembershipSql& membership) { return members_sql(membership, " LIMIT ?"); }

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
                                                   const search::MembershipSql& membership, const Tail&... tail) {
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

RunResult ranked(const sqlite::Database& db, const search::QueryNode& tree, const search::MembershipSql& membership,
                 std::uint32_t page_size, std::uint32_t offset) {
  auto members = read_keys(db, query::ranked_members_sql(membership), membership, query::max_ranked_members);
  if (!members) return std::unexpected(members.error());
  const std::string match = *query::fts_match_text(tree);
  auto ranks = query::rank_fts_hits(db, match);
  if (!ranks) return std::unexpected(ranks.error());

  struct Entry {
    const std::string* key;
    const query::RankedRow* row;
  };
  std::vector<Entry> entries;
  entries.reserve(members->size());
  for (const std::string& key : *members) {
    auto it = ranks->find(key);
    entries.push_back({&key, it == ranks->end() ? nullptr : &it->second});
  }
  // Ranked entries first by score, then the rest; keys (as bytes) break every tie.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if ((a.row != nullptr) != (b.row != nullptr)) return a.row != nullptr;
    if (a.row && a.row->score != b.row->score) return a.row->score < b.row->score;
    return *a.key < *b.key;
  });

  Hits hits;
  if (page_size == 0 || offset >= entries.size()) return hits;
  const std::size_t end = std::min<std::size_t>(entries.size(), std::size_t{offset} + page_size);
  for (std::size_t i = offset; i < end; ++i) {
    auto hit = placed_hit(db, *entries[i].key);
    if (!hit) return std::unexpected(hit.error());
    if (!*hit) continue;
    if (const query::RankedRow* row = entries[i].row) {
      (*hit)->score = row->score;
      (*hit)->matched_field = row->field;
      auto text = query::snippet(db, row->rowid, match);
      if (!text) return std::unexpected(text.error());
      (*hit)->snippet = std::move(*text);
      (*hit)->cell = query::split_cell_source(row->source_kind, row->source_id);
      if ((*hit)->cell) {
        if (auto located = query::locate_cell(db, *(*hit)->cell); !located) return std::unexpected(located.error());
      }
    }
    hits.push_back(std::move(**hit));
  }
  return hits;
}

RunResult key_ordered(const sqlite::Database& db, const search::MembershipSql& membership, std::uint32_t page_size,
                      std::uint32_t offset) {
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
  if (auto registered = search::glob::register_function(db); !registered) return std::unexpected(registered.error());
  const std::vector<query::GlobLeaf> globs = query::collect_glob_leaves(tree);
  auto membership = leaf_sql(db, tree);
  if (!membership) return std::unexpected(std::move(membership.error()));
  auto hits = query::has_fts_leaf(tree) ? ranked(db, tree, *membership, page_size, offset)
                                        : key_ordered(db, *membership, page_size, offset);
  if (!hits) return hits;
  if (auto explained = query::glob_hits(db, *hits, globs); !explained) return std::unexpected(explained.error());
  return hits;
}

}  // namespace quillstow::search_dispatch
