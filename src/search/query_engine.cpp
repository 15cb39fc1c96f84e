#include "search/query_engine.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "search/glob.hpp"
#include "search/member_keys.hpp"
#include "search/membership_tree.hpp"
#include "search/query_run.hpp"
#include "search/ranked_member.hpp"
#include "search/ranked_page.hpp"
#include "search/tag_page.hpp"
#include "search/tree_walk.hpp"

namespace quillstow::search::query {

namespace {

using EngineHits = std::expected<std::vector<Hit>, MembershipError>;

// A lone kind's page of keys straight from its item table: the ids are unique and share one
// prefix, so the keys need no DISTINCT and come in the order of the ids. The membership statement
// made and sorted a key for every item of the kind (a million pages) to list 200.
struct KindListing {
  // Every row in id order (the primary key's), its key and whether it is of the kind (?1): a kind
  // most items have fills a page after a few rows more than it holds.
  std::string_view walk;
  // The kind's rows through the kind's index, sorted by id (?1 the kind, ?2 the count, ?3 the
  // offset): a rare kind, which the walk would read the whole table to find.
  std::string_view sorted;
};

std::optional<KindListing> lone_kind_listing(const QueryNode& tree) {
  const QueryLeaf* l = tree.leaf();
  const auto* kind = l ? std::get_if<leaf::Kind>(l) : nullptr;
  if (!kind) return std::nullopt;
  const std::optional<KindTarget> target = parse::kind_from_word(kind->value);
  if (!target) return std::nullopt;
  switch (target->type) {
    case KindTarget::Type::NodeKind:
      return KindListing{"SELECT 'node:' || id, kind = ?1 FROM nodes ORDER BY id",
                         "SELECT 'node:' || id FROM nodes WHERE kind = ?1 ORDER BY id LIMIT ?2 OFFSET ?3"};
    case KindTarget::Type::InstanceKind:
      return KindListing{
          "SELECT 'instance:' || id, kind = ?1 FROM canvas_instances ORDER BY id",
          "SELECT 'instance:' || id FROM canvas_instances WHERE kind = ?1 ORDER BY id LIMIT ?2 OFFSET ?3"};
    case KindTarget::Type::RichTextCanvas:
      return KindListing{"SELECT 'canvas:' || id, kind = 'rich_text' FROM canvas_instances ORDER BY id",
                         "SELECT 'canvas:' || id FROM canvas_instances WHERE kind = 'rich_text' ORDER BY id "
                         "LIMIT ?2 OFFSET ?3"};
    case KindTarget::Type::Table:
      return KindListing{"SELECT 'dataset:' || id, 1 FROM datasets ORDER BY id",
                         "SELECT 'dataset:' || id FROM datasets ORDER BY id LIMIT ?2 OFFSET ?3"};
  }
  return std::nullopt;
}

// How many rows the walk reads for each row the page needs before it leaves the kind to its index.
constexpr std::uint64_t kind_walk_rows_per_key = 8;
constexpr std::uint64_t kind_walk_least_rows = 256;

sqlite::Result<std::vector<std::string>> lone_kind_keys(const sqlite::Database& db,
                                                        const KindListing& listing, const QueryNode& tree,
                                                        std::uint32_t page_size, std::uint32_t offset) {
  const auto target = parse::kind_from_word(std::get<leaf::Kind>(*tree.leaf()).value);
  std::vector<std::string> keys;
  if (page_size == 0) return keys;
  const std::uint64_t wanted = std::uint64_t{offset} + page_size;
  {
    auto walk = db.prepare_cached(listing.walk);
    if (!walk) return std::unexpected(walk.error());
    if (listing.walk.find("?1") != std::string_view::npos) {
      if (auto b = (*walk)->bind(1, target->word); !b) return std::unexpected(b.error());
    }
    const std::uint64_t budget = std::max(kind_walk_least_rows, wanted * kind_walk_rows_per_key);
    std::uint64_t read = 0, listed = 0;
    for (;;) {
      auto row = (*walk)->step();
      if (!row) return std::unexpected(row.error());
      // The whole table read, or the page full: the walk's answer is the page.
      if (!*row) return keys;
      if ((*walk)->column<std::int64_t>(1) != 0 && listed++ >= offset) {
        keys.push_back((*walk)->column<std::string>(0));
        if (listed == wanted) {
          (*walk)->reset();
          return keys;
        }
      }
      if (++read == budget) break;
    }
    (*walk)->reset();
  }
  keys.clear();
  auto stmt = db.prepare_cached(listing.sorted);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = (*stmt)->bind_all(target->word, std::int64_t{page_size}, std::int64_t{offset}); !b)
    return std::unexpected(b.error());
  for (;;) {
    auto row = (*stmt)->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    keys.push_back((*stmt)->column<std::string>(0));
  }
  return keys;
}

EngineHits key_ordered_page(const sqlite::Database& db, const QueryNode& tree,
                            const MembershipSql& membership, std::uint32_t page_size, std::uint32_t offset) {
  auto keys = [&]() -> sqlite::Result<std::vector<std::string>> {
    if (const auto listing = lone_kind_listing(tree))
      return lone_kind_keys(db, *listing, tree, page_size, offset);
    if (const QueryLeaf* l = tree.leaf(); l && std::holds_alternative<leaf::Tag>(*l)) {
      auto streamed = tag_page_keys(db, membership, page_size, offset);
      if (!streamed) return std::unexpected(streamed.error());
      if (*streamed) return std::move(**streamed);
    }
    return read_keys(db, ordered_members_sql(membership), membership, std::int64_t{page_size},
                     std::int64_t{offset});
  }();
  if (!keys) return std::unexpected(keys.error());
  // The node rows of the page's hits in one statement, as the ranked page reads them.
  std::vector<std::string_view> page_keys(keys->begin(), keys->end());
  auto links = node_links(db, page_keys);
  if (!links) return std::unexpected(links.error());
  std::vector<Hit> hits;
  hits.reserve(keys->size());
  index::NotebookMemo known;
  for (const std::string& key : *keys) {
    auto hit = placed_hit(db, key, known, &*links);
    if (!hit) return std::unexpected(hit.error());
    if (*hit) hits.push_back(std::move(**hit));
  }
  return hits;
}

// Registers `vx_glob` and `qs_ranked_member` when the connection lacks them. Registering a
// function again expires every prepared statement of the connection, so a connection that has
// them (the open notebook's, from its open) keeps its statement cache warm. The probe that tells
// is kept in the statement cache: preparing it on every query cost as much as a page of hits'
// notebook walks.
constexpr std::string_view engine_functions_probe =
    "SELECT vx_glob(NULL, NULL), qs_ranked_member(NULL, NULL)";
sqlite::Result<void> register_engine_functions(const sqlite::Database& db) {
  if (db.prepare_cached(engine_functions_probe)) return {};
  if (auto r = search::glob::register_function(db); !r) return r;
  if (auto r = register_member_function(db); !r) return r;
  // Into the cache now, so that every later query leaves the connection's statements as it found
  // them.
  (void)db.prepare_cached(engine_functions_probe);
  return {};
}

}  // namespace

EngineHits run_query(const sqlite::Database& db, const QueryNode& tree, std::uint32_t page_size,
                     std::uint32_t offset) {
  if (auto registered = register_engine_functions(db); !registered)
    return std::unexpected(registered.error());
  // One read transaction over the whole run when the connection has none open: otherwise each of
  // its statements (a page lookup, a notebook walk and a snippet per hit among them) takes and
  // lets go of the database's read lock on its own, which cost a rare word more than reading its
  // matches. All statements then also read the same state of the notebook. Nothing is written:
  // it ends by rolling back, which closes the read.
  std::optional<sqlite::Transaction> reading;
  if (!db.in_transaction()) {
    if (auto begun = sqlite::Transaction::begin(db)) reading.emplace(std::move(*begun));
  }
  const std::vector<GlobLeaf> globs = collect_glob_leaves(tree);
  auto membership = leaf_sql(db, tree);
  if (!membership) return std::unexpected(std::move(membership.error()));
  auto hits = has_fts_leaf(tree) ? ranked_page(db, tree, *membership, page_size, offset)
                                 : key_ordered_page(db, tree, *membership, page_size, offset);
  if (!hits) return hits;
  if (auto explained = glob_hits(db, *hits, globs); !explained) return std::unexpected(explained.error());
  return hits;
}

}  // namespace quillstow::search::query
