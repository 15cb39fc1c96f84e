#include "search/tree_walk.hpp"

#include <unordered_set>
#include <utility>
#include <vector>

#include "notebook/nodes.hpp"

namespace quillstow::search::index {

// The walk down uses UNION rather than UNION ALL: in a sound tree every row is new anyway, so the
// result is the same, but a hand-edited file whose parent links form a loop would otherwise make
// the recursion run forever. UNION drops a row it has already produced, so the walk ends once the
// loop comes round.
//
// The walk down is a fixed text run once per node during a fill, so it comes from the statement
// cache.

sqlite::Result<SubtreeIds> descendants(const sqlite::Database& db, std::string_view node_id) {
  // Most walks start at a page without children (a moved page): one indexed lookup answers them.
  // The recursive walk builds and frees two temporary tables on every run, which cost a move
  // several times what the rest of its index upkeep did.
  {
    auto leaf = db.prepare_cached(
        "SELECT kind, EXISTS (SELECT 1 FROM nodes c WHERE c.parent_id = n.id) FROM nodes n WHERE n.id = ?1");
    if (!leaf) return std::unexpected(leaf.error());
    sqlite::Statement& stmt = **leaf;
    if (auto b = stmt.bind(1, node_id); !b) return std::unexpected(b.error());
    auto row = stmt.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return SubtreeIds{};
    if (stmt.column<std::int64_t>(1) == 0) {
      SubtreeIds out;
      out.node_ids.emplace_back(node_id);
      if (stmt.column<std::string>(0) == "page") out.page_ids.emplace_back(node_id);
      return out;
    }
  }
  auto cached = db.prepare_cached(
      "WITH RECURSIVE down(id, kind) AS ( SELECT id, kind FROM nodes WHERE id = ?1 "
      "UNION SELECT n.id, n.kind FROM nodes n JOIN down ON n.parent_id = down.id ) "
      "SELECT id, kind FROM down");
  if (!cached) return std::unexpected(cached.error());
  sqlite::Statement& stmt = **cached;
  if (auto b = stmt.bind(1, node_id); !b) return std::unexpected(b.error());
  SubtreeIds out;
  for (;;) {
    auto row = stmt.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    std::string id = stmt.column<std::string>(0);
    if (stmt.column<std::string>(1) == "page") out.page_ids.push_back(id);
    out.node_ids.push_back(std::move(id));
  }
  return out;
}

sqlite::Result<std::optional<std::string>> ancestors(const sqlite::Database& db, std::string_view node_id) {
  // One cached single-row lookup per level; the ids already passed stop a loop in a hand-edited
  // file the way UNION does in the walk down.
  std::string at(node_id);
  std::unordered_set<std::string> seen;
  for (;;) {
    auto link = nodes::chain_link(db, at);
    if (!link) return std::unexpected(link.error());
    if (!*link) return std::optional<std::string>{};
    if ((*link)->kind == "notebook") return std::optional<std::string>{std::move(at)};
    if (!(*link)->parent_id) return std::optional<std::string>{};
    seen.insert(std::move(at));
    at = std::move(*(*link)->parent_id);
    if (seen.contains(at)) return std::optional<std::string>{};
  }
}

sqlite::Result<std::optional<std::string>> ancestors(const sqlite::Database& db, std::string_view node_id,
                                                     NotebookMemo& known) {
  std::vector<std::string> passed;
  auto answer = [&](std::optional<std::string> notebook) -> sqlite::Result<std::optional<std::string>> {
    for (std::string& id : passed) known.emplace(std::move(id), notebook);
    return notebook;
  };
  std::string at(node_id);
  std::unordered_set<std::string> seen;
  for (;;) {
    if (const auto it = known.find(at); it != known.end()) return answer(it->second);
    auto link = nodes::chain_link(db, at);
    if (!link) return std::unexpected(link.error());
    passed.push_back(at);
    if (!*link) return answer(std::nullopt);
    if ((*link)->kind == "notebook") return answer(std::move(at));
    if (!(*link)->parent_id) return answer(std::nullopt);
    seen.insert(std::move(at));
    at = std::move(*(*link)->parent_id);
    if (seen.contains(at)) return answer(std::nullopt);
  }
}

}  // namespace quillstow::search::index
