/*
 * Works out, from the notebook's own tables, what the index stores about an item: the scope of its
 * rows, its tag row, its meta rows, and which items belong to a set of nodes and pages. The
 * readers only return values, leaving it to their caller to write or delete index rows; the prefix
 * delete alone changes the index, in a transaction of its own. Tag and meta rows share the item
 * key "kind:id", the shape the rescope and delete statements for those rows match on. An SQLite
 * error or a NULL id, page or text ends the call with that error, while a missing item gives an
 * empty result.
 */
#include "search/item_rows.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <utility>

#include "search/extract.hpp"
#include "search/index_write.hpp"
#include "search/prefix_upper_bound.hpp"
#include "search/tree_walk.hpp"
#include "search/write_transaction.hpp"

namespace quillstow::search::index {

namespace {

// A NULL where text belongs is an error of the stored data, not an empty text: reading it as ""
// would quietly index (or skip) something the store never wrote.
sqlite::Result<std::string> text_column(const sqlite::Statement& stmt, int i) {
  if (stmt.is_null(i)) return std::unexpected(sqlite::Error{SQLITE_MISMATCH, "column holds NULL, not text"});
  return stmt.column<std::string>(i);
}

// Runs a statement that selects one text column and appends every value to `out`.
template <class F>
sqlite::Result<void> for_each_text(sqlite::Statement& stmt, F&& each) {
  // A failure can come after some values have already gone to `each`, so whatever a caller
  // gathered is partial on error and must be dropped, as the callers here do by returning the
  // error.
  for (;;) {
    auto row = stmt.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    auto text = text_column(stmt, 0);
    if (!text) return std::unexpected(text.error());
    each(std::move(*text));
  }
}

// The page of the item the one-row statement finds, or none without a row.
sqlite::Result<std::optional<std::string>> page_of(const sqlite::Database& db, std::string_view sql,
                                                   std::string_view id) {
  auto cached = db.prepare_cached(sql);
  if (!cached) return std::unexpected(cached.error());
  sqlite::Statement& stmt = **cached;
  if (auto b = stmt.bind(1, id); !b) return std::unexpected(b.error());
  auto row = stmt.step();
  if (!row) return std::unexpected(row.error());
  // No row and a NULL page are kept apart: the first is an empty answer, the second an error from
  // `text_column`.
  if (!*row) return std::optional<std::string>{};
  auto page = text_column(stmt, 0);
  if (!page) return std::unexpected(page.error());
  return std::optional<std::string>{std::move(*page)};
}

}  // namespace

// An empty optional means the item does not exist or its kind has no scope here; the caller cannot
// tell which. Nodes are scoped to a notebook, the other kinds to the page that holds them.
sqlite::Result<std::optional<std::string>> scope_of_item(const sqlite::Database& db,
                                                         std::string_view source_kind,
                                                         std::string_view source_id) {
  // Existence is checked before the walk because of the fallback below: without the check, an
  // unknown id would come back as its own scope instead of as none.
  if (source_kind == "node") {
    auto exists = db.prepare_cached("SELECT 1 FROM nodes WHERE id = ?1");
    if (!exists) return std::unexpected(exists.error());
    if (auto b = (*exists)->bind(1, source_id); !b) return std::unexpected(b.error());
    auto found = (*exists)->step();
    exists->get().reset();  // done with it before the walk borrows statements of its own
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::optional<std::string>{};
    auto notebook = ancestors(db, source_id);
    if (!notebook) return std::unexpected(notebook.error());
    // A node for which the walk finds no notebook is scoped to itself: "n1" gets the scope "n1".
    return std::optional<std::string>{notebook->value_or(std::string(source_id))};
  }
  if (source_kind == "instance")
    return page_of(db, "SELECT page_id FROM canvas_instances WHERE id = ?1", source_id);
  if (source_kind == "dataset") {
    return page_of(db,
                   "SELECT ci.page_id FROM datasets d\n"
                   "JOIN canvas_instances ci ON ci.id = d.instance_id\n"
                   "WHERE d.id = ?1",
                   source_id);
  }
  // The page is reached through the row's dataset and that dataset's instance. These are inner
  // joins, so a break anywhere in the chain gives no scope rather than an error.
  if (source_kind == "dataset_row") {
    return page_of(db,
                   "SELECT ci.page_id FROM dataset_rows dr\n"
                   "JOIN datasets d          ON d.id = dr.dataset_id\n"
                   "JOIN canvas_instances ci ON ci.id = d.instance_id\n"
                   "WHERE dr.id = ?1",
                   source_id);
  }
  return std::optional<std::string>{};
}

// All tags of an item share one row, its names joined by spaces in folded-name order, so the text
// does not depend on the order of tagging. Node "n1" with the names "blue" and "red" gives source
// id "node:n1" and text "blue red". Without tags, or with blank names only, there is no row to
// write, and one indexed earlier stays until it is deleted.
sqlite::Result<std::optional<IndexRow>> tag_names_of_item(const sqlite::Database& db,
                                                          std::string_view source_kind,
                                                          std::string_view source_id,
                                                          std::string_view scope) {
  auto cached = db.prepare_cached(
      "SELECT t.name FROM item_tags it\n"
      "JOIN tags t ON t.id = it.tag_id\n"
      "WHERE it.source_kind = ?1 AND it.source_id = ?2\n"
      "ORDER BY t.name_folded ASC");
  if (!cached) return std::unexpected(cached.error());
  sqlite::Statement& stmt = **cached;
  if (auto b = stmt.bind_all(source_kind, source_id); !b) return std::unexpected(b.error());
  std::string text;
  bool any = false;
  auto read = for_each_text(stmt, [&](std::string name) {
    // The flag, not an empty `text`, decides on the separator and tells an item without tags from
    // one whose first name is empty.
    if (any) text += ' ';
    text += name;
    any = true;
  });
  if (!read) return std::unexpected(read.error());
  if (!any || extract::is_blank(text)) return std::optional<IndexRow>{};
  std::string key = std::string(source_kind) + ":" + std::string(source_id);
  return std::optional<IndexRow>{IndexRow{"tag", std::move(key), std::string(scope), "tag", std::move(text)}};
}

// Each value gets its own row, so the meta key becomes part of the source id: key "status" on node
// "n1" gives "node:n1#status". The "#" is what lets a range find all meta rows of one item.
sqlite::Result<std::vector<IndexRow>> meta_rows_of_item(const sqlite::Database& db,
                                                        std::string_view source_kind,
                                                        std::string_view source_id, std::string_view scope) {
  // The order matters when a key occurs twice: both rows have the same source id and field, so the
  // upsert keeps the later one, that with the higher id.
  auto cached = db.prepare_cached(
      "SELECT key, value_text FROM item_meta\n"
      "WHERE source_kind = ?1 AND source_id = ?2 AND value_folded IS NOT NULL\n"
      "ORDER BY key ASC, id ASC");
  if (!cached) return std::unexpected(cached.error());
  sqlite::Statement& stmt = **cached;
  if (auto b = stmt.bind_all(source_kind, source_id); !b) return std::unexpected(b.error());
  const std::string item_key = std::string(source_kind) + ":" + std::string(source_id);
  std::vector<IndexRow> rows;
  for (;;) {
    auto row = stmt.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto key = text_column(stmt, 0);
    if (!key) return std::unexpected(key.error());
    auto value = text_column(stmt, 1);
    if (!value) return std::unexpected(value.error());
    // A blank value is skipped, not written as an empty row, so it does not replace an earlier
    // value of the same key.
    if (extract::is_blank(*value)) continue;
    rows.push_back(IndexRow{"meta", item_key + "#" + *key, std::string(scope), "meta", std::move(*value)});
  }
  return rows;
}

sqlite::Result<std::uint64_t> delete_prefix_range(const sqlite::Database& db, std::string_view source_kind,
                                                  std::string_view prefix) {
  // Checked ahead so that a prefix without an upper bound opens no write transaction. For "d1#"
  // the range runs up to "d1$", which leaves out "d10#".
  if (!prefix_upper_bound(prefix)) return std::uint64_t{0};
  return in_write_transaction(db, [&] { return delete_range(db, source_kind, prefix); });
}

// The ids come in no set order, and an unknown dataset gives an empty list.
sqlite::Result<std::vector<std::string>> dataset_row_ids(const sqlite::Database& db,
                                                         std::string_view dataset_id) {
  auto stmt = db.prepare("SELECT id FROM dataset_rows WHERE dataset_id = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind(1, dataset_id); !b) return std::unexpected(b.error());
  std::vector<std::string> ids;
  auto read = for_each_text(*stmt, [&](std::string id) { ids.push_back(std::move(id)); });
  if (!read) return std::unexpected(read.error());
  return ids;
}

// The node ids are taken over unchecked, but the items on the pages are read from the live tables,
// so this must run before those pages' contents are deleted.
sqlite::Result<std::vector<PageItem>> collect_page_items(const sqlite::Database& db,
                                                         std::span<const std::string> node_ids,
                                                         std::span<const std::string> page_ids) {
  std::vector<PageItem> items;
  items.reserve(node_ids.size());
  for (const std::string& id : node_ids) items.push_back({"node", id});

  // 1000 pages make chunks of 900 and 100, each running the three queries below. A page id
  // repeated within a chunk is matched once, but one repeated across chunks lists its items twice.
  for (std::size_t start = 0; start < page_ids.size(); start += max_list_values) {
    const std::span<const std::string> chunk =
        page_ids.subspan(start, std::min(max_list_values, page_ids.size() - start));
    const std::string in = placeholders(chunk.size());
    const std::pair<const char*, std::string> queries[] = {
        {"instance", "SELECT id FROM canvas_instances WHERE page_id IN (" + in + ")"},
        {"dataset",
         "SELECT d.id FROM datasets d\n"
         "JOIN canvas_instances ci ON ci.id = d.instance_id\n"
         "WHERE ci.page_id IN (" +
             in + ")"},
        {"dataset_row",
         "SELECT dr.id FROM dataset_rows dr\n"
         "JOIN datasets d          ON d.id = dr.dataset_id\n"
         "JOIN canvas_instances ci ON ci.id = d.instance_id\n"
         "WHERE ci.page_id IN (" +
             in + ")"},
    };
    for (const auto& [kind, sql] : queries) {
      auto read = [&](sqlite::Statement& stmt) -> sqlite::Result<void> {
        for (std::size_t i = 0; i < chunk.size(); ++i) {
          // SQLite numbers parameters from 1, the chunk from 0.
          if (auto b = stmt.bind(static_cast<int>(i + 1), chunk[i]); !b) return b;
        }
        return for_each_text(stmt, [&](std::string id) { items.push_back({kind, std::move(id)}); });
      };
      // A single page (the page deleted from the tree) reuses its statements from the cache; a
      // longer list is prepared for its length.
      sqlite::Result<void> ran;
      if (chunk.size() == 1) {
        auto stmt = db.prepare_cached(sql);
        if (!stmt) return std::unexpected(stmt.error());
        ran = read(**stmt);
      } else {
        auto stmt = db.prepare(sql);
        if (!stmt) return std::unexpected(stmt.error());
        ran = read(*stmt);
      }
      if (!ran) return std::unexpected(ran.error());
    }
  }
  return items;
}

}  // namespace quillstow::search::index
