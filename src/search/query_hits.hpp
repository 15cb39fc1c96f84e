// The statement units that turn a query's member keys into hits: the weighted full-text ranking,
// item keys of index rows, the page and notebook of an item, snippets, table-cell positions and
// the explanations that glob patterns give to hits no word explained.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "notebook/nodes.hpp"
#include "notebook/sqlite.hpp"
#include "search/query_tree.hpp"
#include "search/tree_walk.hpp"

// Every unit that takes a connection runs on one the caller has locked, takes its fixed
// statements from the connection's statement cache, writes nothing and returns SQLite's error
// unchanged.
namespace quillstow::search::query {

// Where a hit lies in a table. `column_name` is empty and `column_index` 0 when the column is
// gone; `row_index` counts from 1 in the table's order, 0 when the row is gone.
struct HitCell {
  std::string dataset_id;
  std::string row_id;
  std::string column;
  std::string column_name;
  std::uint32_t column_index = 0;
  std::uint32_t row_index = 0;
  friend bool operator==(const HitCell&, const HitCell&) = default;
};

// One item on a page of results. Ranked hits carry a score, the field of their best row and a
// snippet; an unranked hit may get a field (and cell) from a glob explanation.
struct Hit {
  std::string item_kind;
  std::string item_id;
  std::optional<std::string> notebook_id;
  std::optional<std::string> page_id;
  std::optional<std::string> snippet;
  std::optional<double> score;
  std::optional<std::string> matched_field;
  std::optional<HitCell> cell;
  friend bool operator==(const Hit&, const Hit&) = default;
};

// The best full-text row of one item key.
struct RankedRow {
  std::string field;
  std::string source_kind;
  std::string source_id;  // a ranked run's members keep it only for a table cell, whose cell it names
  double score = 0;
  std::int64_t rowid = 0;
  friend bool operator==(const RankedRow&, const RankedRow&) = default;
};

// How much a row's field counts: names and titles 2.5, tags 2.0, captions 1.5, the rest 1.0.
double field_weight(std::string_view field);

// Every full-text row matching `match_text`, mapped to its item key and weighted by its field;
// per key the row with the lowest weighted score (on a tie the first row read stays).
sqlite::Result<std::unordered_map<std::string, RankedRow>> rank_fts_hits(const sqlite::Database& db,
                                                                         std::string_view match_text);

// The key of the item (kind, id) that a tag or a metadata value is on, written over `out`:
// "<kind>:<id>", but `canvas:<id>` for the instance of a rich-text note, whose text is that item.
sqlite::Result<void> write_item_key(const sqlite::Database& db, std::string_view kind, std::string_view id,
                                    std::string& out);

// The item key an index row is a hit for; none for an unknown kind, a malformed id or a calendar
// event that no longer exists. A tag or metadata row of a rich-text note gives `canvas:<id>`.
sqlite::Result<std::optional<std::string>> ikey_of_row(const sqlite::Database& db,
                                                       std::string_view source_kind,
                                                       std::string_view source_id);
// The same key written over `out` (false where there is none), so that a caller keying many rows
// reuses one buffer.
sqlite::Result<bool> write_ikey_of_row(const sqlite::Database& db, std::string_view source_kind,
                                       std::string_view source_id, std::string& out);

// The kind and the id of an item key, split at its first ":"; none without a ":".
std::optional<std::pair<std::string_view, std::string_view>> split_ikey(std::string_view key);

// The notebook above an item and the page it lies on.
struct ItemPlace {
  std::optional<std::string> notebook_id;
  std::optional<std::string> page_id;
  friend bool operator==(const ItemPlace&, const ItemPlace&) = default;
};
// Node ids with their node's row (none: no such node), as `nodes::chain_link` reads it.
using NodeLinks = std::unordered_map<std::string, std::optional<nodes::ChainLink>>;

// The rows of the nodes that the `node:` keys among `keys` name, read by one statement: a page
// of hits asks for them together rather than one statement each. Other keys are passed over.
sqlite::Result<NodeLinks> node_links(const sqlite::Database& db, const std::vector<std::string_view>& keys);

// With `known`, the notebook walks of one run share what they have read (see `index::ancestors`).
// With `links`, a node item whose id it holds is not read again.
sqlite::Result<ItemPlace> page_of_item(const sqlite::Database& db, std::string_view kind, std::string_view id,
                                       index::NotebookMemo* known = nullptr,
                                       const NodeLinks* links = nullptr);

// A hit for the item key `key` with its kind, id, notebook and page filled; none for a key
// without ":". `known` and `links` as for `page_of_item`.
sqlite::Result<std::optional<Hit>> placed_hit(const sqlite::Database& db, std::string_view key,
                                              index::NotebookMemo& known, const NodeLinks* links = nullptr);

// Whether the table row `row_id` belongs to a hidden table (whose rows no search lists), asked
// once per row and kept in `known`.
sqlite::Result<bool> hidden_row(const sqlite::Database& db, const std::string& row_id,
                                std::unordered_map<std::string, bool>& known);

// FTS5's snippet of the row's text for `match_text`: matched words in "[" "]", "…" where text
// is cut, at most 10 tokens. None when the row does not match.
sqlite::Result<std::optional<std::string>> snippet(const sqlite::Database& db, std::int64_t rowid,
                                                   std::string_view match_text);

// The snippets of the rows `rowids` (the same text `snippet` gives each), read in one pass over
// the rows matching `match_text`: the row filter is applied before the snippet is made, so only
// the listed rows are cut into snippets. A row not read has no snippet.
sqlite::Result<std::unordered_map<std::int64_t, std::string>> page_snippets(
    const sqlite::Database& db, std::string_view match_text, const std::vector<std::int64_t>& rowids);

// The cell a "dataset_cell" row names ("<dataset>#<row>#<column>", none of them empty), with no
// name and zero indexes yet; none for any other row.
std::optional<HitCell> split_cell_source(std::string_view source_kind, std::string_view source_id);

// Fills the column's name and position + 1 and the row's place in its table.
sqlite::Result<void> locate_cell(const sqlite::Database& db, HitCell& cell);

// A Glob leaf as the explanations need it.
struct GlobLeaf {
  std::string pattern;
  std::optional<std::string> field;
  friend bool operator==(const GlobLeaf&, const GlobLeaf&) = default;
};

// The Glob leaves in tree order: left before right at every operator, both sides of Not.
std::vector<GlobLeaf> collect_glob_leaves(const QueryNode& tree);

// Gives each hit without a `matched_field` the field (and cell) of the first row, by leaf and
// then by (source_kind, source_id), that a pattern matches and that maps to the hit's key.
// Needs `vx_glob` on the connection; does nothing without leaves.
sqlite::Result<void> glob_hits(const sqlite::Database& db, std::vector<Hit>& hits,
                               const std::vector<GlobLeaf>& leaves);

}  // namespace quillstow::search::query
