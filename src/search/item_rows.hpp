// The index rows of tags and metadata and the items they belong to: the scope of any taggable
// item, an item's tag row and metadata rows, and the items a deleted subtree takes with it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "notebook/sqlite.hpp"
#include "search/index_row.hpp"

// Every unit runs on a connection the caller has locked, records nothing and returns SQLite's
// error unchanged. Only `delete_prefix_range` writes.
namespace quillstow::search::index {

// An item that lives on a page, or a node of a deleted subtree: kind "node", "instance",
// "dataset" or "dataset_row", and its id.
struct PageItem {
  std::string kind;
  std::string id;
  friend bool operator==(const PageItem&, const PageItem&) = default;
};

// The node that places the item's tag and metadata rows in the tree: a node's notebook (its own
// id when none is above it), else the page that holds the item. None when the item does not
// exist or its kind has no scope ("canvas" and any unknown kind).
sqlite::Result<std::optional<std::string>> scope_of_item(const sqlite::Database& db,
                                                         std::string_view source_kind,
                                                         std::string_view source_id);

// The item's one "tag" row: its tag names ordered by folded name, joined by single spaces.
// None when it has no tags or the joined names are blank.
sqlite::Result<std::optional<IndexRow>> tag_names_of_item(const sqlite::Database& db,
                                                          std::string_view source_kind,
                                                          std::string_view source_id, std::string_view scope);

// One "meta" row per text value that is not blank, ordered by key, then by the entry's id.
sqlite::Result<std::vector<IndexRow>> meta_rows_of_item(const sqlite::Database& db,
                                                        std::string_view source_kind,
                                                        std::string_view source_id, std::string_view scope);

// In its own IMMEDIATE transaction, deletes the rows of `source_kind` whose source id starts with
// `prefix` (a half-open key range, not a pattern). 0 without touching the database when the
// prefix has no upper bound (the empty prefix among them).
sqlite::Result<std::uint64_t> delete_prefix_range(const sqlite::Database& db, std::string_view source_kind,
                                                  std::string_view prefix);

// The ids of every row of the table, in SQLite's order.
sqlite::Result<std::vector<std::string>> dataset_row_ids(const sqlite::Database& db,
                                                         std::string_view dataset_id);

// The nodes, then per chunk of at most 900 page ids the instances, tables and table rows on those
// pages.
sqlite::Result<std::vector<PageItem>> collect_page_items(const sqlite::Database& db,
                                                         std::span<const std::string> node_ids,
                                                         std::span<const std::string> page_ids);

}  // namespace quillstow::search::index
