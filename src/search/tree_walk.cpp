#include "search/tree_walk.hpp"

#include <utility>

namespace quillstow::search::index {

// Both walks use UNION rather than UNION ALL: in a sound tree every row is new anyway, so the
// result is the same, but a hand-edited file whose parent links form a loop would otherwise make
// the recursion run forever. UNION drops a row it has already produced, so the walk ends once the
// loop comes round.
//
// Both are fixed texts run once per node during a fill, so they come from the statement cache.

sqlite::Result<SubtreeIds> descendants(const sqlite::Database& db, std::string_view node_id) {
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
  auto cached = db.prepare_cached(
      "WITH RECURSIVE up(id, parent_id, kind) AS ( SELECT id, parent_id, kind FROM nodes WHERE id = ?1 "
      "UNION SELECT n.id, n.parent_id, n.kind FROM nodes n JOIN up ON n.id = up.parent_id ) "
      "SELECT id FROM up WHERE kind = 'notebook' LIMIT 1");
  if (!cached) return std::unexpected(cached.error());
  sqlite::Statement& stmt = **cached;
  if (auto b = stmt.bind(1, node_id); !b) return std::unexpected(b.error());
  auto row = stmt.step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>{};
  return std::optional<std::string>{stmt.column<std::string>(0)};
}

}  // namespace quillstow::search::index
