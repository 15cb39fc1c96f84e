#include "search/query_engine.hpp"

#include <optional>
#include <string>
#include <utility>

#include "search/glob.hpp"
#include "search/member_keys.hpp"
#include "search/membership_tree.hpp"
#include "search/query_run.hpp"
#include "search/ranked_member.hpp"
#include "search/ranked_page.hpp"
#include "search/tree_walk.hpp"

namespace quillstow::search::query {

namespace {

using EngineHits = std::expected<std::vector<Hit>, MembershipError>;

EngineHits key_ordered_page(const sqlite::Database& db, const MembershipSql& membership,
                            std::uint32_t page_size, std::uint32_t offset) {
  auto keys = read_keys(db, ordered_members_sql(membership), membership, std::int64_t{page_size},
                        std::int64_t{offset});
  if (!keys) return std::unexpected(keys.error());
  std::vector<Hit> hits;
  index::NotebookMemo known;
  for (const std::string& key : *keys) {
    auto hit = placed_hit(db, key, known);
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
                                 : key_ordered_page(db, *membership, page_size, offset);
  if (!hits) return hits;
  if (auto explained = glob_hits(db, *hits, globs); !explained) return std::unexpected(explained.error());
  return hits;
}

}  // namespace quillstow::search::query
