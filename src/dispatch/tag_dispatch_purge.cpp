#include "dispatch/tag_dispatch_purge.hpp"

#include <utility>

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

// Every item's "tag" row and the "meta" rows of its keys, in one lock and one transaction (a page
// with a table names one item per row); none when the lock or a deletion fails.
std::optional<std::uint64_t> delete_index_rows(const NotebookConnection& store,
                                               std::span<const tags::ItemRef> items) {
  return under_lock(store, [&](const sqlite::Database& db) -> sqlite::Result<std::uint64_t> {
    return search::index::in_write_transaction(db, [&]() -> sqlite::Result<std::uint64_t> {
      std::uint64_t total = 0;
      for (const tags::ItemRef& item : items) {
        const std::string key = item_key(item.source_kind, item.source_id);
        auto tag_rows = search::index::delete_sources_in(db, "tag", std::span(&key, 1));
        if (!tag_rows) return tag_rows;
        auto meta_rows = search::index::delete_range(db, "meta", key + "#");
        if (!meta_rows) return meta_rows;
        total += *tag_rows + *meta_rows;
      }
      return total;
    });
  });
}

}  // namespace

std::string_view failure_word(PurgeFailure failure) {
  return failure == PurgeFailure::ConnFailed ? "purge_conn_failed" : "purge_failed";
}

std::expected<PurgeOutcome, PurgeFailure> purge_item_tags_and_meta(const ActiveNotebook& notebook,
                                                                   std::span<const tags::ItemRef> items) {
  if (items.empty()) return PurgeOutcome{};
  if (notebook.access() != NotebookAccess::ReadWrite) return std::unexpected(PurgeFailure::ConnFailed);
  const NotebookConnection& store = *notebook.database();

  PurgeOutcome out{.items = items.size()};
  {
    auto guard = db::lock_connection(store);
    if (!guard) return std::unexpected(PurgeFailure::ConnFailed);
    auto purged = tags::purge_items(guard->database(), items);
    if (!purged) return std::unexpected(PurgeFailure::Failed);
    out.tag_rows = purged->tag_rows;
    out.meta_rows = purged->meta_rows;
  }
  out.index_rows = delete_index_rows(store, items).value_or(0);
  return out;
}

void purge_items(const ActiveNotebook& notebook, std::span<const tags::ItemRef> items) {
  auto purged = purge_item_tags_and_meta(notebook, items);
  if (!purged) {
    audit_emit::emit_failed(
        failed_stream, kPurged,
        {{"items", std::uint64_t{items.size()}}, {"reason", failure_word(purged.error())}});
    return;
  }
  if (purged->tag_rows == 0 && purged->meta_rows == 0 && purged->index_rows == 0) return;
  audit_emit::emit(stream, kPurged,
                   {{"items", purged->items},
                    {"tag_rows", purged->tag_rows},
                    {"meta_rows", purged->meta_rows},
                    {"index_rows", purged->index_rows}});
}

std::vector<tags::ItemRef> purge_page_index(const ActiveNotebook& notebook,
                                            std::span<const std::string> node_ids,
                                            std::span<const std::string> page_ids) {
  const NotebookConnection* store = notebook.database();
  if (!store) return {};
  auto found = under_lock(*store, [&](const sqlite::Database& db) {
    return search::index::collect_page_items(db, node_ids, page_ids);
  });
  if (!found) return {};
  std::vector<tags::ItemRef> items;
  items.reserve(found->size());
  for (search::index::PageItem& item : *found) items.push_back({std::move(item.kind), std::move(item.id)});
  return items;
}

std::vector<tags::ItemRef> purge_instance_index(const ActiveNotebook& notebook, std::string_view instance_id,
                                                std::optional<std::string_view> dataset_id) {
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
