// The statements behind the index's upkeep at open and its rebuild: the probe of an empty index,
// the count of source rows, the full-text tables' integrity check and rebuild, and the refill.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "notebook/sqlite.hpp"

// Every function here runs on a connection the caller holds locked.
namespace quillstow::search::index {

// The two full-text tables, in the order every check and rebuild treats them.
inline constexpr std::string_view fts_word_table = "search_index_fts";
inline constexpr std::string_view fts_trigram_table = "search_index_trgm";

// Whether the tagged or described item `it.source_kind` / `it.source_id` still exists: items of
// kind node, instance, dataset and dataset row that have their row; every other kind is gone.
// One text, shared by the source count and the orphan count.
extern const std::string_view item_exists_sql;

// Source rows a full fill reads: nodes, rich-text documents, table columns and rows, calendar
// events, pictures, tagged items that exist and searchable metadata of items that exist.
sqlite::Result<std::uint64_t> count_sources(const sqlite::Database& db);
// The same count, stopped as soon as it passes `bound`: exact up to `bound`, otherwise some
// number above it. An open only asks whether a fill would fit inline, and a large notebook
// answers that with its first table instead of counting every one.
sqlite::Result<std::uint64_t> count_sources_up_to(const sqlite::Database& db, std::uint64_t bound);

// True when the index has no row at all while the notebook has something to fill it with. An
// index with any row is not "empty", however incomplete.
sqlite::Result<bool> needs_backfill(const sqlite::Database& db);

// The full-text engine's own integrity check (compared against the content table) on the word
// table, then the trigram table: the first one reported corrupt, or nothing when both pass.
// Failures other than a corrupt table are returned.
sqlite::Result<std::optional<std::string_view>> fts_integrity_check(const sqlite::Database& db);

// Rebuilds both full-text tables from `search_index` in one IMMEDIATE transaction.
sqlite::Result<void> rebuild_fts(const sqlite::Database& db);

// Deletes every row of `search_index` in one IMMEDIATE transaction (the full-text tables follow
// through their triggers).
sqlite::Result<void> clear(const sqlite::Database& db);

// The whole refill: clear, backfill steps of `batch_size` until done, rebuild of the full-text
// tables. Returns the index rows written. The first failure ends it; what earlier transactions
// committed stays.
sqlite::Result<std::uint64_t> rebuild_all(const sqlite::Database& db, std::uint64_t batch_size);

// Tag applications (rows) and searchable metadata rows whose item no longer exists.
sqlite::Result<std::uint64_t> count_orphans(const sqlite::Database& db);

}  // namespace quillstow::search::index
