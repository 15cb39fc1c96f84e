// The purge that follows a deletion: the tag applications, metadata and their search rows of every
// item a deleted node, instance or table row took with it, and the lists of those items.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch/active_notebook.hpp"
#include "tags/tag_store.hpp"

// A deleting body builds its list before it deletes (the cascades take away the rows that lead to
// an item's contents) and calls `purge_items` once its deletion has succeeded, still under its
// `NotebookHandle` lock. The purge reports only through the audit trail, on
// "quillstow.tag_mutation" and "quillstow.tag_mutation_failed"; the deleting command succeeds
// whatever it does.
namespace quillstow::tag_dispatch {

struct PurgeOutcome {
  std::uint64_t items = 0;       // items given
  std::uint64_t tag_rows = 0;    // `item_tags` rows deleted
  std::uint64_t meta_rows = 0;   // `item_meta` rows deleted
  std::uint64_t index_rows = 0;  // "tag" and "meta" search rows deleted
  friend bool operator==(const PurgeOutcome&, const PurgeOutcome&) = default;
};

enum class PurgeFailure { ConnFailed, Failed };
// "purge_conn_failed", "purge_failed".
std::string_view failure_word(PurgeFailure failure);

// Purges the items and records "tag_items_purged": the failure with `items` and `reason`, or the
// success with `items`, `tag_rows`, `meta_rows`, `index_rows` when anything was deleted at all.
void purge_items(const ActiveNotebook& notebook, std::span<const tags::ItemRef> items);

// The work of `purge_items`, recording nothing. The store rows of all items go in one transaction
// (nothing is touched when it fails); then each item's search rows go under a lock of their own,
// and an item whose rows cannot be deleted keeps them and counts 0. An empty list is all zeros at
// once. `ConnFailed` when the notebook is read-only, its database unavailable or unlockable.
std::expected<PurgeOutcome, PurgeFailure> purge_item_tags_and_meta(const ActiveNotebook& notebook,
                                                                   std::span<const tags::ItemRef> items);

// The items of a subtree about to be deleted: every node, and every instance, table and table row
// on its pages. Empty when the list cannot be read (then nothing is purged).
std::vector<tags::ItemRef> purge_page_index(const ActiveNotebook& notebook,
                                            std::span<const std::string> node_ids,
                                            std::span<const std::string> page_ids);

// For a node delete that runs its clean-up inside its own transaction, on the connection it holds
// locked (the store's delete steps): the list `purge_page_index` builds, from that connection; the
// work of `purge_item_tags_and_meta` inside the caller's transaction, the store rows and then the
// search rows each under a savepoint of their own (a failing part is rolled back alone: the store
// rows fail the purge with `Failed` and leave every index row; the search rows count 0); and, once
// the lock is let go, the record `purge_items` writes for that outcome.
std::vector<tags::ItemRef> page_items(const sqlite::Database& db, std::span<const std::string> node_ids,
                                      std::span<const std::string> page_ids);
std::expected<PurgeOutcome, PurgeFailure> purge_in_transaction(const sqlite::Database& db,
                                                               std::span<const tags::ItemRef> items);
void record_purge(std::size_t items, const std::expected<PurgeOutcome, PurgeFailure>& outcome);

// The items of an instance about to be deleted: the instance, then its table and the table's rows.
// Rows that cannot be read are left out; the instance and its table stay in the list.
std::vector<tags::ItemRef> purge_instance_index(const ActiveNotebook& notebook, std::string_view instance_id,
                                                std::optional<std::string_view> dataset_id);

}  // namespace quillstow::tag_dispatch
