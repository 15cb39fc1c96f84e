#include "search/query_engine.hpp"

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

// A lone kind's page of keys straight from its item table (?1 the kind's word where it needs one,
// ?2 the count, ?3 the offset): the ids are unique and share one prefix, so the keys need no
// DISTINCT and come in the order of the ids, which the table's primary key gives. The membership
// statement made and sorted a key for every item of the kind (a million pages) to list 200.
std::optional<std::string_view> lone_kind_page_sql(const QueryNode& tree) {
  const QueryLeaf* l = tree.leaf();
  const auto* kind = l ? std::get_if<leaf::Kind>(l) : nullptr;
  if (!kind) return std::nullopt;
  const std::optional<KindTarget> target = parse::kind_from_word(kind->value);
  if (!target) return std::nullopt;
  switch (target->type) {
    case KindTarget::Type::NodeKind:
      return "SELECT 'node:' || id FROM nodes WHERE kind = ?1 ORDER BY id LIMIT ?2 OFFSET ?3";
    case KindTarget::Type::InstanceKind:
      return "SELECT 'instance:' || id FROM canvas_instances WHERE kind = ?1 ORDER BY id LIMIT ?2 OFFSET ?3";
    case KindTarget::Type::RichTextCanvas:
      return "SELECT 'canvas:' || id FROM canvas_instances WHERE kind = 'rich_text' ORDER BY id LIMIT ?2 "
             "OFFSET ?3";
    case KindTarget::Type::Table:
      return "SELECT 'dataset:' || id FROM datasets ORDER BY id LIMIT ?2 OFFSET ?3";
  }
  return std::nullopt;
}

sqlite::Result<std::vector<std::string>> lone_kind_keys(const sqlite::Database& db, std::string_view sql,
                                                        const QueryNode& tree, std::uint32_t page_size,
                                                        std::uint32_t offset) {
  const auto target = parse::kind_from_word(std::get<leaf::Kind>(*tree.leaf()).value);
  auto stmt = db.prepare_cached(sql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = (*stmt)->bind_all(target->word, std::int64_t{page_size}, std::int64_t{offset}); !b)
    return std::unexpected(b.error());
  std::vector<std::string> keys;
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
    if (const auto sql = lone_kind_page_sql(tree)) return lone_kind_keys(db, *sql, tree, page_size, offset);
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
