// The tag store: taggable items, tags with folded-name uniqueness, applying and removing them,
// deleting a tag, the listings, and the purge of everything that refers to deleted items.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "notebook/sqlite.hpp"
#include "tags/tag_error.hpp"

// Every operation takes the open notebook's connection, already locked by the caller
// (`db::lock_connection`) for the whole call, writes no audit events and touches no search rows.
// Changing operations run in one "BEGIN IMMEDIATE" transaction that is rolled back on any
// failure; tag ids are used exactly as received.
namespace quillstow::tags {

// One of "node", "canvas", "dataset", "instance", "dataset_row", byte for byte.
bool is_taggable_kind(std::string_view kind);

// The kind, then an id holding something other than white space: `UnknownSourceKind` or
// `InvalidInput` ("source_id is blank").
std::expected<void, TagError> check_item(std::string_view source_kind, std::string_view source_id);

// A taggable item; the id is kept exactly as received.
struct ItemRef {
  std::string source_kind;
  std::string source_id;
  friend bool operator==(const ItemRef&, const ItemRef&) = default;
};

struct TagDto {
  std::string id;
  std::string name;
  std::string name_folded;
  std::optional<std::string> color;
  std::optional<std::string> description;
  friend bool operator==(const TagDto&, const TagDto&) = default;
};

struct TagWithCount {
  TagDto tag;
  std::int64_t application_count;
};

struct PurgeCounts {
  std::uint64_t tag_rows = 0;
  std::uint64_t meta_rows = 0;
  friend bool operator==(const PurgeCounts&, const PurgeCounts&) = default;
};

// An alias found by its folded name, with the tag it leads to.
struct ResolvedAlias {
  std::string alias_id;
  TagDto tag;
};

using Db = sqlite::Database;

// The tag whose folded name (or alias) matches `name`'s fold, else a new tag of that name.
std::expected<TagDto, TagError> create_or_get(const Db& db, std::string_view name);
// True when a new application was written, false when the item already carried the tag.
std::expected<bool, TagError> apply(const Db& db, std::string_view tag_id, std::string_view source_kind,
                                    std::string_view source_id);
// True when an application was deleted; an unknown tag or item is not an error.
std::expected<bool, TagError> remove(const Db& db, std::string_view tag_id, std::string_view source_kind,
                                     std::string_view source_id);
// Deletes the tag; its applications and aliases go with it (`TagNotFound` when there is none).
std::expected<void, TagError> delete_tag(const Db& db, std::string_view tag_id);

// Ordered by folded name.
std::expected<std::vector<TagDto>, TagError> tags_of_item(const Db& db, std::string_view source_kind,
                                                          std::string_view source_id);
// Ordered by kind, then id; an unknown tag gives an empty list.
std::expected<std::vector<ItemRef>, TagError> items_of_tag(const Db& db, std::string_view tag_id);
// Every tag with its number of applications, ordered by folded name.
std::expected<std::vector<TagWithCount>, TagError> list_with_counts(const Db& db);

// Deletes the `item_tags` and `item_meta` rows of the items, 450 pairs per statement, all in one
// transaction. The pairs are not checked; an empty list touches nothing.
std::expected<PurgeCounts, TagError> purge_items(const Db& db, std::span<const ItemRef> items);
// The same deletes inside the transaction the caller holds open; on a failure the caller rolls
// back what they did. A list of at most `purge_single_items` goes one pair per statement.
std::expected<PurgeCounts, TagError> purge_items_in_transaction(const Db& db, std::span<const ItemRef> items);

std::expected<std::optional<TagDto>, TagError> find_by_id(const Db& db, std::string_view tag_id);
std::expected<std::optional<TagDto>, TagError> find_by_folded(const Db& db, std::string_view folded);
// The caller folds.
std::expected<std::optional<ResolvedAlias>, TagError> resolve_alias(const Db& db, std::string_view folded);

// Most pairs one purge statement carries (two parameters each, at most 900 per statement).
inline constexpr std::size_t purge_chunk_pairs = 450;
// Lists up to this long are purged through cached one-pair statements.
inline constexpr std::size_t purge_single_items = 16;

}  // namespace quillstow::tags
