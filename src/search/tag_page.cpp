#include "search/tag_page.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "search/query_hits.hpp"

namespace quillstow::search::query {

namespace {

// Whether the tag ?1 has an item of a kind other than those the program tags ("canvas",
// "dataset", "dataset_row", "instance", "node"): a seek into each gap between them. Only for
// those kinds is the order of (kind, id) the order of "kind:id" (each kind's letters sort after
// ":").
constexpr std::string_view odd_kinds_sql =
    "SELECT EXISTS (SELECT 1 FROM item_tags WHERE tag_id = ?1 AND source_kind < 'canvas') "
    "OR EXISTS (SELECT 1 FROM item_tags WHERE tag_id = ?1 AND source_kind > 'canvas' AND source_kind < "
    "'dataset') "
    "OR EXISTS (SELECT 1 FROM item_tags WHERE tag_id = ?1 AND source_kind > 'dataset' AND source_kind < "
    "'dataset_row') "
    "OR EXISTS (SELECT 1 FROM item_tags WHERE tag_id = ?1 AND source_kind > 'dataset_row' AND source_kind < "
    "'instance') "
    "OR EXISTS (SELECT 1 FROM item_tags WHERE tag_id = ?1 AND source_kind > 'instance' AND source_kind < "
    "'node') "
    "OR EXISTS (SELECT 1 FROM item_tags WHERE tag_id = ?1 AND source_kind > 'node')";
// The tag's rich-text notes, tagged as instances but listed as `canvas:<id>`, by id.
constexpr std::string_view notes_sql =
    "SELECT it.source_id FROM item_tags it WHERE it.tag_id = ?1 AND it.source_kind = 'instance' AND EXISTS "
    "(SELECT 1 FROM canvas_instances ci WHERE ci.id = it.source_id AND ci.kind = 'rich_text') "
    "ORDER BY it.source_id";
// The tag's items in the order of its index.
constexpr std::string_view items_sql =
    "SELECT source_kind, source_id FROM item_tags WHERE tag_id = ?1 ORDER BY source_kind, source_id";

// The keys of a page as they come in key order: equal keys once, table rows of hidden tables left
// out, the first `offset` passed over; false once the page is full.
class PageOfKeys {
 public:
  PageOfKeys(const sqlite::Database& db, std::uint32_t page_size, std::uint32_t offset)
      : db_(db), offset_(offset), end_(std::uint64_t{offset} + page_size) {}

  sqlite::Result<bool> add(std::string_view key) {
    if (have_last_ && key == last_) return true;
    last_.assign(key);
    have_last_ = true;
    if (constexpr std::string_view row_kind = "dataset_row:"; key.starts_with(row_kind)) {
      auto hidden = hidden_row(db_, std::string(key.substr(row_kind.size())), hidden_);
      if (!hidden) return std::unexpected(hidden.error());
      if (*hidden) return true;
    }
    if (listed_++ >= offset_) keys.emplace_back(key);
    return listed_ < end_;
  }

  std::vector<std::string> keys;

 private:
  const sqlite::Database& db_;
  std::uint64_t offset_, end_, listed_ = 0;
  std::string last_;
  bool have_last_ = false;
  std::unordered_map<std::string, bool> hidden_;  // table row id -> its table is hidden
};

}  // namespace

sqlite::Result<std::optional<std::vector<std::string>>> tag_page_keys(const sqlite::Database& db,
                                                                      const MembershipSql& membership,
                                                                      std::uint32_t page_size,
                                                                      std::uint32_t offset) {
  using Keys = std::optional<std::vector<std::string>>;
  // An unknown tag has no items.
  if (membership.params.empty() || page_size == 0) return Keys(std::vector<std::string>());
  if (membership.params.size() != 1) return Keys();
  const auto* tag_id = std::get_if<std::string>(&membership.params.front());
  if (!tag_id) return Keys();
  {
    auto odd = db.prepare_cached(odd_kinds_sql);
    if (!odd) return std::unexpected(odd.error());
    if (auto b = (*odd)->bind(1, *tag_id); !b) return std::unexpected(b.error());
    auto row = (*odd)->step();
    if (!row) return std::unexpected(row.error());
    if (!*row || (*odd)->column<std::int64_t>(0) != 0) return Keys();
  }
  std::vector<std::string> note_ids;  // by id, as "canvas:<id>" sorts them too
  {
    auto stmt = db.prepare_cached(notes_sql);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = (*stmt)->bind(1, *tag_id); !b) return std::unexpected(b.error());
    for (;;) {
      auto row = (*stmt)->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      note_ids.push_back((*stmt)->column<std::string>(0));
    }
  }
  auto stmt = db.prepare_cached(items_sql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = (*stmt)->bind(1, *tag_id); !b) return std::unexpected(b.error());
  PageOfKeys page(db, page_size, offset);
  std::string key;  // one buffer for every item
  // The notes join the items where their keys fall among them: each is added before the first
  // item whose key is greater (none: after the last).
  std::size_t next_note = 0;
  auto add_notes_before = [&](const std::string* item) -> sqlite::Result<bool> {
    std::string note;
    for (; next_note < note_ids.size(); ++next_note) {
      note.assign("canvas:");
      note += note_ids[next_note];
      if (item && !(note < *item)) break;
      auto more = page.add(note);
      if (!more || !*more) {
        ++next_note;
        return more;
      }
    }
    return true;
  };
  sqlite::Result<bool> more = true;
  for (;;) {
    auto row = (*stmt)->step();
    if (!row) {
      more = std::unexpected(row.error());
      break;
    }
    if (!*row) break;
    const auto kind = (*stmt)->column<std::string_view>(0);
    const auto id = (*stmt)->column<std::string_view>(1);
    if (kind == "instance" &&
        std::binary_search(note_ids.begin(), note_ids.end(), id,
                           [](std::string_view a, std::string_view b) { return a < b; }))
      continue;
    key.assign(kind);
    key += ':';
    key.append(id);
    more = add_notes_before(&key);
    if (more && *more) more = page.add(key);
    if (!more || !*more) break;
  }
  (*stmt)->reset();
  if (more && *more) more = add_notes_before(nullptr);
  if (!more) return std::unexpected(more.error());
  return Keys(std::move(page.keys));
}

}  // namespace quillstow::search::query
