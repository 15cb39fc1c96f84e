#include "search/ranked_page.hpp"

#include <algorithm>
#include <numeric>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>

#include "search/query_run.hpp"
#include "search/ranked_members.hpp"
#include "search/tree_walk.hpp"

namespace quillstow::search::query {

namespace {

// Up to this many matching rows, one pass over them is cheaper than a lookup per hit (each
// lookup opens every segment of the full-text index).
constexpr std::size_t snippet_scan_rows = 20000;

// True when the tree joins its leaves by Or alone.
bool only_or(const QueryNode& tree) {
  std::vector<const QueryNode*> stack{&tree};
  while (!stack.empty()) {
    const QueryNode* n = stack.back();
    stack.pop_back();
    const QueryNode::Operator* o = n->op();
    if (!o) continue;
    if (o->op != QueryOp::Or) return false;
    stack.push_back(o->left.get());
    stack.push_back(o->right.get());
  }
  return true;
}

using PageSnippets = std::unordered_map<std::int64_t, std::string>;

// The page's snippets in one pass over the matching rows when those are few: one pass over the
// members counted every row that matches, and otherwise every matching row belongs to a member
// when the tree only joins its leaves by Or and the membership was not cut, so the rows read are
// the member rows counted. None where one lookup per hit is cheaper.
sqlite::Result<std::optional<PageSnippets>> one_pass_snippets(const sqlite::Database& db,
                                                              const QueryNode& tree, std::string_view match,
                                                              const RankedMembers& read,
                                                              std::span<const std::size_t> page) {
  const std::vector<RankedEntry>& entries = read.entries;
  const bool counted = read.matched_rows > 0 || entries.size() < static_cast<std::size_t>(max_ranked_members);
  const std::size_t rows = read.matched_rows > 0 ? read.matched_rows : read.member_rows;
  if (!counted || rows > snippet_scan_rows || !only_or(tree)) return std::optional<PageSnippets>();
  std::vector<std::int64_t> rowids;
  for (const std::size_t at : page)
    if (entries[at].row) rowids.push_back(entries[at].row->rowid);
  auto listed = page_snippets(db, match, rowids);
  if (!listed) return std::unexpected(std::move(listed.error()));
  return std::optional<PageSnippets>(std::move(*listed));
}

}  // namespace

std::expected<std::vector<Hit>, MembershipError> ranked_page(const sqlite::Database& db,
                                                             const QueryNode& tree,
                                                             const MembershipSql& membership,
                                                             std::uint32_t page_size, std::uint32_t offset) {
  const std::string match = *fts_match_text(tree);
  auto read = ranked_members(db, tree, match, membership);
  if (!read) return std::unexpected(std::move(read.error()));
  std::vector<RankedEntry>& entries = read->entries;
  // Ranked entries first by score, then the rest; keys (as bytes) break every tie. Only the
  // requested page needs its order settled, and the entries' places are sorted rather than the
  // entries, each a key and a row of strings.
  const auto before = [&entries](std::size_t ia, std::size_t ib) {
    const RankedEntry& a = entries[ia];
    const RankedEntry& b = entries[ib];
    if (a.row.has_value() != b.row.has_value()) return a.row.has_value();
    if (a.row && a.row->score != b.row->score) return a.row->score < b.row->score;
    return a.key < b.key;
  };
  std::vector<std::size_t> order(entries.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  const std::size_t end = std::min<std::size_t>(entries.size(), std::size_t{offset} + page_size);
  std::vector<Hit> hits;
  if (page_size == 0 || offset >= entries.size()) return hits;
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(end), order.end(), before);
  order.resize(end);
  index::NotebookMemo known;

  const std::span<const std::size_t> page(order.begin() + offset, order.end());
  auto snippets = one_pass_snippets(db, tree, match, *read, page);
  if (!snippets) return std::unexpected(std::move(snippets.error()));

  std::vector<std::string_view> page_keys;
  page_keys.reserve(page.size());
  for (const std::size_t at : page) page_keys.push_back(entries[at].key);
  auto links = node_links(db, page_keys);
  if (!links) return std::unexpected(links.error());

  for (const std::size_t at : page) {
    auto hit = placed_hit(db, entries[at].key, known, &*links);
    if (!hit) return std::unexpected(hit.error());
    if (!*hit) continue;
    if (const std::optional<RankedRow>& row = entries[at].row) {
      (*hit)->score = row->score;
      (*hit)->matched_field = row->field;
      if (*snippets) {
        if (auto it = (*snippets)->find(row->rowid); it != (*snippets)->end())
          (*hit)->snippet = std::move(it->second);
      } else {
        auto text = snippet(db, row->rowid, match);
        if (!text) return std::unexpected(text.error());
        (*hit)->snippet = std::move(*text);
      }
      (*hit)->cell = split_cell_source(row->source_kind, row->source_id);
      if ((*hit)->cell) {
        if (auto located = locate_cell(db, *(*hit)->cell); !located) return std::unexpected(located.error());
      }
    }
    hits.push_back(std::move(**hit));
  }
  return hits;
}

}  // namespace quillstow::search::query
