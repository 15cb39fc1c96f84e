/*
 * Clears away the tags, metadata and search rows of deleted items, in two ways. `purge_items`
 * takes its own locks, one for the store rows and then another for the search rows.
 * `purge_in_transaction` runs the same two stages on a connection the caller already holds, and
 * leaves the audit record to `record_purge`. On both paths a store failure ends the purge before
 * the search rows are touched, while a search failure only gives a count of 0. The remaining
 * functions collect the items to purge and delete nothing.
 */
#include "dispatch/tag_dispatch_purge.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "audit/audit_emit.hpp"
#include "dispatch/tag_dispatch.hpp"
#include "dispatch/tag_dispatch_reindex.hpp"
#include "notebook/db_step.hpp"
#include "search/index_write.hpp"
#include "search/item_rows.hpp"
#include "search/write_transaction.hpp"

namespace quillstow::tag_dispatch {

namespace {

using db::under_lock;

constexpr std::string_view kPurged = "tag_items_purged";

// Every item's "tag" row and the "meta" rows of its keys (a page with a table names one item per
// row), in the caller's transaction.
// One statement per `max_item_keys` items.
sqlite::Result<std::uint64_t> delete_item_index_rows(const sqlite::Database& db,
                                                     std::span<const tags::ItemRef> items) {
  std::uint64_t total = 0;
  std::vector<std::string> keys;
  // One batch is the most the list ever holds; `clear` keeps the storage for the next round.
  keys.reserve(std::min(items.size(), search::index::max_item_keys));
  // If the limit were 500, 1200 items would go in rounds of 500, 500 and 200; the `min` below
  // keeps the last slice inside the span.
  for (std::size_t start = 0; start < items.size(); start += search::index::max_item_keys) {
    keys.clear();
    for (const tags::ItemRef& item :
         items.subspan(start, std::min(search::index::max_item_keys, items.size() - start)))
      keys.push_back(item_key(item.source_kind, item.source_id));
    auto deleted = search::index::delete_tag_and_meta_rows(db, keys);
    // Earlier batches have already run at this point, so a caller with more than one batch needs a
    // transaction or savepoint around this call to undo them.
    if (!deleted) return deleted;
    total += *deleted;
  }
  return total;
}

// The same in one lock and one transaction; none when the lock or a deletion fails.
std::optional<std::uint64_t> delete_index_rows(const NotebookConnection& store,
                                               std::span<const tags::ItemRef> items) {
  return under_lock(store, [&](const sqlite::Database& db) -> sqlite::Result<std::uint64_t> {
    // One transaction around all batches makes the removal all or nothing, also when a later batch
    // fails.
    return search::index::in_write_transaction(db, [&] { return delete_item_index_rows(db, items); });
  });
}

}  // namespace

std::string_view failure_word(PurgeFailure failure) {
  return failure == PurgeFailure::ConnFailed ? "purge_conn_failed" : "purge_failed";
}

std::expected<PurgeOutcome, PurgeFailure> purge_item_tags_and_meta(const ActiveNotebook& notebook,
                                                                   std::span<const tags::ItemRef> items) {
  // Comes before the access check, so an empty list succeeds even on a read-only notebook.
  if (items.empty()) return PurgeOutcome{};
  // The dereference below has no null check of its own and relies on `ReadWrite` access meaning
  // that a database is there.
  if (notebook.access() != NotebookAccess::ReadWrite) return std::unexpected(PurgeFailure::ConnFailed);
  const NotebookConnection& store = *notebook.database();

  // Counts the items given, not those found: an item listed twice counts twice, and one without
  // tags counts too.
  PurgeOutcome out{.items = items.size()};
  {
    // The guard must go before `delete_index_rows`, which takes the same connection lock again.
    auto guard = db::lock_connection(store);
    if (!guard) return std::unexpected(PurgeFailure::ConnFailed);
    auto purged = tags::purge_items(guard->database(), items);
    // Returning here leaves the search rows alone, so they still describe the tags and metadata
    // that were not removed.
    if (!purged) return std::unexpected(PurgeFailure::Failed);
    out.tag_rows = purged->tag_rows;
    out.meta_rows = purged->meta_rows;
  }
  // The store rows are already gone for good here, so a failure cannot be passed on as one; it
  // looks the same as having had no search rows.
  out.index_rows = delete_index_rows(store, items).value_or(0);
  return out;
}

// The size is passed separately because a failed outcome carries no counts, and the failure record
// needs it.
void purge_items(const ActiveNotebook& notebook, std::span<const tags::ItemRef> items) {
  record_purge(items.size(), purge_item_tags_and_meta(notebook, items));
}

std::expected<PurgeOutcome, PurgeFailure> purge_in_transaction(const sqlite::Database& db,
                                                               std::span<const tags::ItemRef> items) {
  if (items.empty()) return PurgeOutcome{};
  PurgeOutcome out{.items = items.size()};
  // The store's own error text is not kept: a failing store purge is `Failed`, whatever it was.
  auto purged =
      search::index::in_savepoint(db, "tag_purge_items", [&]() -> sqlite::Result<tags::PurgeCounts> {
        auto counts = tags::purge_items_in_transaction(db, items);
        // This error only makes the savepoint roll back; the check after it looks at success alone
        // and reports `Failed`.
        if (!counts) return std::unexpected(sqlite::Error{1, "tag purge failed"});
        return *counts;
      });
  if (!purged) return std::unexpected(PurgeFailure::Failed);
  out.tag_rows = purged->tag_rows;
  out.meta_rows = purged->meta_rows;
  // Few items (a page's) are one statement, which undoes itself when it fails: no savepoint, whose
  // copy of every page the statement changes went to a temporary file on each delete.
  auto index_rows = items.size() <= search::index::max_item_keys
                        ? delete_item_index_rows(db, items)
                        : search::index::in_savepoint(db, "tag_purge_index",
                                                      [&] { return delete_item_index_rows(db, items); });
  // The store part stands even when this part fails, and the caller's transaction can still
  // commit.
  out.index_rows = index_rows.value_or(0);
  return out;
}

std::vector<tags::ItemRef> page_items(const sqlite::Database& db, std::span<const std::string> node_ids,
                                      std::span<const std::string> page_ids) {
  auto found = search::index::collect_page_items(db, node_ids, page_ids);
  // An unreadable list becomes an empty one, for which the purge returns zeros and `record_purge`
  // writes nothing.
  if (!found) return {};
  std::vector<tags::ItemRef> items;
  items.reserve(found->size());
  // Kind and id are moved out of `found`, which is not used again.
  for (search::index::PageItem& item : *found) items.push_back({std::move(item.kind), std::move(item.id)});
  return items;
}

void record_purge(std::size_t items, const std::expected<PurgeOutcome, PurgeFailure>& purged) {
  if (!purged) {
    audit_emit::emit_failed(failed_stream, kPurged,
                            {{"items", std::uint64_t{items}}, {"reason", failure_word(purged.error())}});
    return;
  }
  // Three items that had no rows leave no event; three items with a single tag row between them
  // leave one with `items` 3 and `tag_rows` 1.
  if (purged->tag_rows == 0 && purged->meta_rows == 0 && purged->index_rows == 0) return;
  audit_emit::emit(stream, kPurged,
                   {{"items", purged->items},
                    {"tag_rows", purged->tag_rows},
                    {"meta_rows", purged->meta_rows},
                    {"index_rows", purged->index_rows}});
}

// Deletes nothing itself: it locks the connection and lets `page_items` read the list. No database
// and no lock both give an empty list.
std::vector<tags::ItemRef> purge_page_index(const ActiveNotebook& notebook,
                                            std::span<const std::string> node_ids,
                                            std::span<const std::string> page_ids) {
  const NotebookConnection* store = notebook.database();
  if (!store) return {};
  auto guard = db::lock_connection(*store);
  if (!guard) return {};
  return page_items(guard->database(), node_ids, page_ids);
}

std::vector<tags::ItemRef> purge_instance_index(const ActiveNotebook& notebook, std::string_view instance_id,
                                                std::optional<std::string_view> dataset_id) {
  // The list grows from the surest entry on, so each early return below still hands back something
  // usable. An instance whose table has 3 rows gives 5 items: the instance, the dataset and the
  // rows.
  std::vector<tags::ItemRef> items{{"instance", std::string(instance_id)}};
  if (!dataset_id) return items;
  items.push_back({"dataset", std::string(*dataset_id)});
  const NotebookConnection* store = notebook.database();
  if (!store) return items;
  auto rows = under_lock(
      *store, [&](const sqlite::Database& db) { return search::index::dataset_row_ids(db, *dataset_id); });
  if (!rows) return items;
  items.reserve(items.size() + rows->size());
  for (std::string& id : *rows) items.push_back({"dataset_row", std::move(id)});
  return items;
}

}  // namespace quillstow::tag_dispatch
