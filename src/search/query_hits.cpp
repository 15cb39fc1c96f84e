/*
 * Maps search index rows to the items they belong to, and turns item keys into hits with a place,
 * a snippet and the field or cell that matched. Ranking and glob explanations both derive their
 * keys through `write_ikey_of_row`, so the rows of one item meet under one `kind:id` key.
 * Placement goes the other way: a key is split, its page and notebook are looked up, and node rows
 * and ancestor walks are shared through state the caller passes in. `glob_hits` needs finished
 * hits, since it fills only those whose field is still unset.
 */
#include "search/query_hits.hpp"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "notebook/nodes.hpp"
#include "search/tree_walk.hpp"

namespace quillstow::search::query {

namespace {

// `rank_fts_hits` reads these columns by number, 0 to 4, so their order must stay. The subquery
// makes `sid` NULL, rather than dropping the row, when `search_index` has no row with that id.
constexpr std::string_view rank_sql =
    "SELECT search_index_fts.rowid AS rid, bm25(search_index_fts) AS b, field AS fld, source_kind AS skind, "
    "(SELECT source_id FROM search_index s WHERE s.id = search_index_fts.rowid) AS sid "
    "FROM search_index_fts WHERE search_index_fts MATCH ?1";
constexpr std::string_view event_instance_sql = "SELECT instance_id FROM calendar_events WHERE id = ?1";
// Yields a row only for a rich-text instance; the value 1 is just a sign that it exists.
constexpr std::string_view note_sql = "SELECT 1 FROM canvas_instances WHERE id = ?1 AND kind = 'rich_text'";
// The 3 is the zero-based column that FTS5 cuts the snippet from. The MATCH must be repeated
// beside the rowid, because the brackets mark the matches of that query.
constexpr std::string_view snippet_sql =
    "SELECT snippet(search_index_fts, 3, '[', ']', '\u2026', 10) FROM search_index_fts "
    "WHERE search_index_fts.rowid = ?1 AND search_index_fts MATCH ?2";
constexpr std::string_view column_sql =
    "SELECT name, position FROM dataset_columns WHERE dataset_id = ?1 AND col_key = ?2";
// Counts the rows up to and including this one, ordered by `seq` and then by id. With rows a and b
// at seq 1 and c at seq 2, b gives 2 and c gives 3. A row that is gone makes both subqueries NULL,
// so nothing is counted and the result is 0.
constexpr std::string_view row_place_sql =
    "SELECT COUNT(*) FROM dataset_rows r WHERE r.dataset_id = ?1 AND ( r.seq < (SELECT seq FROM dataset_rows "
    "WHERE id = ?2) OR ( r.seq = (SELECT seq FROM dataset_rows WHERE id = ?2) AND r.id <= ?2 ) )";
// The ORDER BY decides which row explains an item, since `glob_hits` keeps the first one it meets.
constexpr std::string_view glob_rows_sql =
    "SELECT source_kind, source_id, field FROM search_index s WHERE vx_glob(?, s.text) "
    "ORDER BY source_kind, source_id";
// Must yield the same columns in the same order as `glob_rows_sql`, as one loop reads both; the
// second parameter is the field.
constexpr std::string_view glob_field_rows_sql =
    "SELECT source_kind, source_id, field FROM search_index s WHERE vx_glob(?, s.text) AND s.field = ? "
    "ORDER BY source_kind, source_id";

// The page lookup of each item kind other than `node`.
struct PageLookup {
  std::string_view kind;
  std::string_view sql;
};
// `page_of_item` takes the first entry whose kind matches, and a kind without an entry gets an
// empty place. Each statement takes the item id as ?1 and yields the page id in its first column.
constexpr PageLookup page_lookups[] = {
    {"canvas", "SELECT page_id FROM canvas_instances WHERE id = ?1 AND kind = 'rich_text'"},
    {"instance", "SELECT page_id FROM canvas_instances WHERE id = ?1"},
    {"dataset",
     "SELECT ci.page_id FROM datasets d JOIN canvas_instances ci ON ci.id = d.instance_id WHERE d.id = ?1"},
    {"dataset_row",
     "SELECT ci.page_id FROM dataset_rows dr JOIN datasets d ON d.id = dr.dataset_id "
     "JOIN canvas_instances ci ON ci.id = d.instance_id WHERE dr.id = ?1"},
};

// Runs a cached statement with `args` bound and reads the first column of its first row, none
// when it yields no row.
template <class T, class... Args>
sqlite::Result<std::optional<T>> first_value(const sqlite::Database& db, std::string_view sql,
                                             const Args&... args) {
  auto stmt = db.prepare_cached(sql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = (*stmt)->bind_all(args...); !b) return std::unexpected(b.error());
  auto row = (*stmt)->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<T>();
  return (*stmt)->template column<std::optional<T>>(0);
}

// A count or position + 1 as the reply's unsigned 32-bit number: 0 when it does not fit.
std::uint32_t as_u32(std::int64_t v) {
  // 4294967295 still fits; 4294967296 and -1 both give 0.
  return v >= 0 && v <= std::numeric_limits<std::uint32_t>::max() ? static_cast<std::uint32_t>(v) : 0;
}

// A key taken from a tag or metadata row, written over `out`: a rich-text note is tagged as
// `instance:<id>` but is the item `canvas:<id>`, as its text is.
sqlite::Result<void> write_note_key(const sqlite::Database& db, std::string_view key, std::string& out) {
  // Only the instance prefix needs a lookup: for `instance:7` the id `7` goes to `write_item_key`,
  // which picks between `instance:7` and `canvas:7`. Any other key is copied without asking the
  // database.
  constexpr std::string_view instance = "instance:";
  if (key.starts_with(instance)) return write_item_key(db, "instance", key.substr(instance.size()), out);
  out.assign(key);
  return {};
}

}  // namespace

// Looks the instance up before it writes, so a failed lookup leaves `out` as it was. `id` must not
// be a view into `out`, because the assign overwrites the buffer before the id is appended.
sqlite::Result<void> write_item_key(const sqlite::Database& db, std::string_view kind, std::string_view id,
                                    std::string& out) {
  if (kind == "instance") {
    auto note = first_value<std::int64_t>(db, note_sql, id);
    if (!note) return std::unexpected(note.error());
    if (*note) kind = "canvas";
  }
  out.assign(kind);
  out += ':';
  out.append(id);
  return {};
}

// The weight multiplies a bm25 score, which FTS5 makes lower for a better match, usually below
// zero. A larger weight thus pushes a row further down and ahead: -2.0 in a name becomes -5.0 and
// beats -4.0 in a field of weight 1.0.
double field_weight(std::string_view field) {
  if (field == "name" || field == "title") return 2.5;
  if (field == "tag") return 2.0;
  if (field == "caption") return 1.5;
  return 1.0;
}

// Reads the matches in whatever order the index gives them and keeps a running best per key, so
// several rows of one item, such as its title and its tags, collapse into one entry. The map has
// no order of its own; sorting is left to the caller.
sqlite::Result<std::unordered_map<std::string, RankedRow>> rank_fts_hits(const sqlite::Database& db,
                                                                         std::string_view match_text) {
  auto stmt = db.prepare_cached(rank_sql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = (*stmt)->bind(1, match_text); !b) return std::unexpected(b.error());
  std::unordered_map<std::string, RankedRow> best;
  for (;;) {
    auto row = (*stmt)->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    const sqlite::Statement& s = **stmt;
    // No source id means no item to key the row by.
    if (s.is_null(4)) continue;
    std::string source_kind = s.column<std::string>(3);
    std::string source_id = s.column<std::string>(4);
    auto key = ikey_of_row(db, source_kind, source_id);
    if (!key) return std::unexpected(key.error());
    // A row that maps to no item, such as one of a deleted calendar event, is passed over and does
    // not fail the query.
    if (!*key) continue;
    std::string field = s.column<std::string>(2);
    const double score = s.column<double>(1) * field_weight(field);
    auto [it, fresh] = best.try_emplace(std::move(**key));
    // `fresh` is needed because a new entry starts with score 0, and a first row scoring exactly 0
    // would otherwise leave it blank. The strict comparison keeps the earlier row on a tie.
    if (fresh || score < it->second.score) {
      it->second = RankedRow{std::move(field), std::move(source_kind), std::move(source_id), score,
                             s.column<std::int64_t>(0)};
    }
  }
  return best;
}

// Chooses the key by source kind, asking the database only for calendar events and for tags or
// metadata on instances. When it returns false, `out` still holds what it held before, so a caller
// reusing the buffer must check the result before reading it.
sqlite::Result<bool> write_ikey_of_row(const sqlite::Database& db, std::string_view source_kind,
                                       std::string_view source_id, std::string& out) {
  auto keyed = [&out](std::string_view prefix, std::string_view id) {
    out.assign(prefix);
    out.append(id);
    return true;
  };
  // Shared by the kinds whose ids are joined with "#"; it is `npos` when there is none, which the
  // branches below treat differently.
  const std::size_t hash = source_id.find('#');
  if (source_kind == "node") return keyed("node:", source_id);
  if (source_kind == "canvas") return keyed("canvas:", source_id);
  if (source_kind == "picture_caption") return keyed("instance:", source_id);
  if (source_kind == "calendar_event") {
    auto instance = first_value<std::string>(db, event_instance_sql, source_id);
    if (!instance) return std::unexpected(instance.error());
    if (!*instance) return false;
    return keyed("instance:", **instance);
  }
  // A column is a hit for its whole table: `d1#c2` gives `dataset:d1`.
  if (source_kind == "dataset_column") {
    if (hash == std::string_view::npos) return false;
    return keyed("dataset:", source_id.substr(0, hash));
  }
  // A cell is a hit for its row, the middle part: `d1#r4#c2` leaves `r4#c2` after the first "#",
  // which gives `dataset_row:r4`. With fewer than two "#" there is no key.
  if (source_kind == "dataset_cell") {
    if (hash == std::string_view::npos) return false;
    const std::string_view rest = source_id.substr(hash + 1);
    const std::size_t second = rest.find('#');
    if (second == std::string_view::npos) return false;
    return keyed("dataset_row:", rest.substr(0, second));
  }
  if (source_kind == "tag" || source_kind == "meta") {
    // A tag's source id is already an item key and is passed whole, while a metadata id is cut at
    // its first "#". Without a "#", `substr(0, npos)` keeps the whole id.
    auto written = write_note_key(db, source_kind == "tag" ? source_id : source_id.substr(0, hash), out);
    if (!written) return std::unexpected(written.error());
    return true;
  }
  return false;
}

sqlite::Result<std::optional<std::string>> ikey_of_row(const sqlite::Database& db,
                                                       std::string_view source_kind,
                                                       std::string_view source_id) {
  std::string key;
  auto written = write_ikey_of_row(db, source_kind, source_id, key);
  if (!written) return std::unexpected(written.error());
  if (!*written) return std::optional<std::string>();
  return std::optional<std::string>(std::move(key));
}

// Both parts are views into `key`, which must outlive them. Later colons stay in the id:
// `node:a:b` gives `node` and `a:b`.
std::optional<std::pair<std::string_view, std::string_view>> split_ikey(std::string_view key) {
  const std::size_t colon = key.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return std::pair{key.substr(0, colon), key.substr(colon + 1)};
}

// Collects the distinct node ids, enters each one as none, then lets the statement fill in those
// that exist. An id left at none therefore means that the node was asked for and has no row, which
// `page_of_item` relies on to skip a second read.
sqlite::Result<NodeLinks> node_links(const sqlite::Database& db, const std::vector<std::string_view>& keys) {
  NodeLinks out;
  constexpr std::string_view node = "node:";
  std::vector<std::string_view> ids;
  for (const std::string_view key : keys) {
    if (!key.starts_with(node)) continue;
    const std::string_view id = key.substr(node.size());
    // A repeated key inserts nothing, so its id is asked for once. `ids` holds views into the
    // caller's keys, which stay alive through the read below.
    if (out.try_emplace(std::string(id)).second) ids.push_back(id);
  }
  auto read = nodes::chain_links(db, ids, [&out](std::string_view id, nodes::ChainLink link) {
    if (auto it = out.find(std::string(id)); it != out.end()) it->second = std::move(link);
  });
  if (!read) return std::unexpected(read.error());
  return out;
}

// A node is placed from its own row and its parents; any other item first finds its page through
// `page_lookups` and then walks up from that page. An item that no longer exists gives an empty
// place, not an error.
sqlite::Result<ItemPlace> page_of_item(const sqlite::Database& db, std::string_view kind, std::string_view id,
                                       index::NotebookMemo* known, const NodeLinks* links) {
  auto notebook_of = [&](std::string_view node) {
    return known ? index::ancestors(db, node, *known) : index::ancestors(db, node);
  };
  ItemPlace place;
  if (kind == "node") {
    // The node's own row answers whether it is a page and is the first step of the way up.
    sqlite::Result<std::optional<nodes::ChainLink>> link;
    // Without `links` this is a placeholder iterator that must not be compared or read, so the
    // test below checks `links` first.
    const NodeLinks::const_iterator listed =
        links ? links->find(std::string(id)) : NodeLinks::const_iterator();
    if (links && listed != links->end())
      link = listed->second;
    else
      link = nodes::chain_link(db, id);
    if (!link) return std::unexpected(link.error());
    // No such node, whether the map said so or the lookup did.
    if (!*link) return place;
    // A page lies on itself, and the code goes on to look for the notebook above it. A notebook is
    // likewise its own notebook, but has no page.
    if ((*link)->kind == "page") place.page_id = std::string(id);
    if ((*link)->kind == "notebook") {
      place.notebook_id = std::string(id);
      return place;
    }
    // No parent, or a node that is its own parent: no notebook above it.
    if (!(*link)->parent_id || *(*link)->parent_id == id) return place;
    // The walk starts at the parent, since this node's own row has just been read and is not a
    // notebook.
    auto notebook = notebook_of(*(*link)->parent_id);
    if (!notebook) return std::unexpected(notebook.error());
    place.notebook_id = std::move(*notebook);
    return place;
  }
  for (const PageLookup& lookup : page_lookups) {
    if (lookup.kind != kind) continue;
    auto page = first_value<std::string>(db, lookup.sql, id);
    if (!page) return std::unexpected(page.error());
    if (!*page) return place;
    // The page id is moved into the place only after this walk, which still reads it.
    auto notebook = notebook_of(**page);
    if (!notebook) return std::unexpected(notebook.error());
    place.page_id = std::move(*page);
    place.notebook_id = std::move(*notebook);
    return place;
  }
  return place;
}

// Remembers both answers, so visible rows are not asked about again either; an error is returned
// without being remembered. A row that is gone counts as not hidden.
sqlite::Result<bool> hidden_row(const sqlite::Database& db, const std::string& row_id,
                                std::unordered_map<std::string, bool>& known) {
  if (auto it = known.find(row_id); it != known.end()) return it->second;
  // `json_valid` is there because `json_extract` raises an error on malformed JSON, and such
  // settings should read as not hidden. A JSON `true` is extracted as 1, so it matches as well as
  // the number does.
  auto check = db.prepare_cached(
      "SELECT 1 FROM dataset_rows dr JOIN datasets d ON d.id = dr.dataset_id JOIN canvas_instances ci ON "
      "ci.id "
      "= d.instance_id WHERE dr.id = ?1 AND json_valid(ci.settings) AND json_extract(ci.settings, "
      "'$.hidden') "
      "= 1");
  if (!check) return std::unexpected(check.error());
  if (auto b = (*check)->bind(1, row_id); !b) return std::unexpected(b.error());
  auto found = (*check)->step();
  if (!found) return std::unexpected(found.error());
  known.emplace(row_id, *found);
  return *found;
}

// Does not check that the item exists: a key whose item is gone still gives a hit, with its
// notebook and page unset.
sqlite::Result<std::optional<Hit>> placed_hit(const sqlite::Database& db, std::string_view key,
                                              index::NotebookMemo& known, const NodeLinks* links) {
  const auto split = split_ikey(key);
  if (!split) return std::optional<Hit>();
  Hit hit;
  hit.item_kind = split->first;
  hit.item_id = split->second;
  auto place = page_of_item(db, split->first, split->second, &known, links);
  if (!place) return std::unexpected(place.error());
  hit.notebook_id = std::move(place->notebook_id);
  hit.page_id = std::move(place->page_id);
  return std::optional<Hit>(std::move(hit));
}

sqlite::Result<std::optional<std::string>> snippet(const sqlite::Database& db, std::int64_t rowid,
                                                   std::string_view match_text) {
  return first_value<std::string>(db, snippet_sql, rowid, match_text);
}

sqlite::Result<std::unordered_map<std::int64_t, std::string>> page_snippets(
    const sqlite::Database& db, std::string_view match_text, const std::vector<std::int64_t>& rowids) {
  std::unordered_map<std::int64_t, std::string> out;
  // Besides saving a query, this keeps the bounds below valid, as an empty list has no lowest or
  // highest element to dereference.
  if (rowids.empty()) return out;
  // The ids travel as one JSON text, so the statement stays the same for any number of rows and
  // can be cached. Rows 40, 7 and 19 become `[40,7,19]`, with 7 and 40 as the bounds of the scan.
  std::string listed = "[";
  for (const std::int64_t id : rowids) {
    // A size above 1 means an id already follows the opening bracket.
    if (listed.size() > 1) listed += ',';
    listed += std::to_string(id);
  }
  listed += ']';
  // `+rowid`: the row list filters the scan of the match rather than driving one lookup each.
  // The scan itself starts at the page's first row and stops at its last: the full-text index
  // seeks to the bounds, so a page of the best rows of many skips the matches around them.
  const auto [lowest, highest] = std::minmax_element(rowids.begin(), rowids.end());
  auto stmt = db.prepare_cached(
      "SELECT search_index_fts.rowid, snippet(search_index_fts, 3, '[', ']', '\u2026', 10) FROM "
      "search_index_fts "
      "WHERE search_index_fts MATCH ?1 AND search_index_fts.rowid >= ?3 AND search_index_fts.rowid <= ?4 "
      "AND +search_index_fts.rowid IN (SELECT value FROM json_each(?2))");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = (*stmt)->bind_all(match_text, listed, *lowest, *highest); !b)
    return std::unexpected(b.error());
  for (;;) {
    auto step = (*stmt)->step();
    if (!step) return std::unexpected(step.error());
    if (!*step) break;
    if ((*stmt)->is_null(1)) continue;
    out.emplace((*stmt)->column<std::int64_t>(0), (*stmt)->column<std::string>(1));
  }
  return out;
}

// The column is everything after the second "#", so it may itself contain one. In `d1#r4#c2` the
// marks are at 2 and 5, and the row is the 5 - 2 - 1 = 2 characters from position 3, `r4`.
std::optional<HitCell> split_cell_source(std::string_view source_kind, std::string_view source_id) {
  if (source_kind != "dataset_cell") return std::nullopt;
  const std::size_t first = source_id.find('#');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = source_id.find('#', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  HitCell cell;
  cell.dataset_id = source_id.substr(0, first);
  cell.row_id = source_id.substr(first + 1, second - first - 1);
  cell.column = source_id.substr(second + 1);
  if (cell.dataset_id.empty() || cell.row_id.empty() || cell.column.empty()) return std::nullopt;
  return cell;
}

// Expects a cell fresh from `split_cell_source`: when the column is gone, its name and index are
// not written and keep their defaults. The row index is written either way.
sqlite::Result<void> locate_cell(const sqlite::Database& db, HitCell& cell) {
  {
    auto stmt = db.prepare_cached(column_sql);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = (*stmt)->bind_all(cell.dataset_id, cell.column); !b) return b;
    auto row = (*stmt)->step();
    if (!row) return std::unexpected(row.error());
    if (*row) {
      cell.column_name = (*stmt)->column<std::string>(0);
      const std::int64_t position = (*stmt)->column<std::int64_t>(1);
      // The largest 64-bit position is caught before 1 is added, as the sum would overflow.
      // Position 0 gives 1, so 0 stays free to mean that there is no usable index.
      cell.column_index = position < std::numeric_limits<std::int64_t>::max() ? as_u32(position + 1) : 0;
    }
  }
  auto count = first_value<std::int64_t>(db, row_place_sql, cell.dataset_id, cell.row_id);
  if (!count) return std::unexpected(count.error());
  cell.row_index = as_u32(count->value_or(0));
  return {};
}

// The order of the result matters: `glob_hits` lets an earlier leaf explain an item before a later
// one.
std::vector<GlobLeaf> collect_glob_leaves(const QueryNode& tree) {
  std::vector<GlobLeaf> out;
  // An explicit stack, like the ranking walk: the walk must not depend on the tree's depth.
  std::vector<const QueryNode*> stack{&tree};
  while (!stack.empty()) {
    const QueryNode* n = stack.back();
    stack.pop_back();
    if (const QueryLeaf* l = n->leaf()) {
      if (const auto* g = std::get_if<leaf::Glob>(l)) out.push_back({g->pattern, g->field});
      continue;
    }
    // The right side goes on first so that the left is popped first: (a AND b) OR c comes out as
    // a, b, c. Both children of an operator must be set, since the loop dereferences whatever it
    // pops.
    stack.push_back(n->op()->right.get());
    stack.push_back(n->op()->left.get());
  }
  return out;
}

// Works in two passes: it runs each pattern over the index and notes the first matching row per
// item of the page, then copies those notes into the hits. The hits are not changed until all
// patterns have been read, so an error leaves them as they were.
sqlite::Result<void> glob_hits(const sqlite::Database& db, std::vector<Hit>& hits,
                               const std::vector<GlobLeaf>& leaves) {
  if (leaves.empty()) return {};
  // Built in the same `kind:id` form as `ikey_of_row` returns, or no row would be recognised as
  // belonging to the page.
  std::unordered_set<std::string> page_keys;
  for (const Hit& h : hits) page_keys.insert(h.item_kind + ":" + h.item_id);

  struct Explanation {
    std::string field;
    std::optional<HitCell> cell;
  };
  std::unordered_map<std::string, Explanation> explained;
  for (const GlobLeaf& leaf : leaves) {
    // The statement with a field has a second parameter, which is bound only in that case.
    auto stmt = db.prepare_cached(leaf.field ? glob_field_rows_sql : glob_rows_sql);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = (*stmt)->bind(1, leaf.pattern); !b) return b;
    if (leaf.field) {
      if (auto b = (*stmt)->bind(2, *leaf.field); !b) return b;
    }
    for (;;) {
      auto row = (*stmt)->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      const std::string source_kind = (*stmt)->column<std::string>(0);
      const std::string source_id = (*stmt)->column<std::string>(1);
      auto key = ikey_of_row(db, source_kind, source_id);
      if (!key) return std::unexpected(key.error());
      // Rows of items off the page and of items already explained stop here, so the cell lookups
      // below run at most once per item.
      if (!*key || !page_keys.contains(**key) || explained.contains(**key)) continue;
      Explanation e{(*stmt)->column<std::string>(2), split_cell_source(source_kind, source_id)};
      if (e.cell) {
        if (auto located = locate_cell(db, *e.cell); !located) return located;
      }
      explained.emplace(std::move(**key), std::move(e));
    }
  }
  for (Hit& h : hits) {
    // A field set by the ranking wins, and its cell is kept with it.
    if (h.matched_field) continue;
    auto it = explained.find(h.item_kind + ":" + h.item_id);
    // An item can be on the page without a glob row of its own, for instance through another term
    // of the query; its field stays unset.
    if (it == explained.end()) continue;
    h.matched_field = it->second.field;
    h.cell = it->second.cell;
  }
  return {};
}

}  // namespace quillstow::search::query
