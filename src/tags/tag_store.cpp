/*
 * Finds, creates and deletes tags, links them to items and purges the rows of items. An item is
 * known only by its pair of source_kind and source_id. Lookups keep a failed statement apart from
 * a missing row by answering an optional inside the expected. Most writers open an immediate
 * transaction and return early on an error, which rolls back unless the commit was reached; remove
 * needs a single statement and opens none. The purge comes in two forms, one with its own
 * transaction and one that leaves beginning and committing to the caller.
 */
#include "tags/tag_store.hpp"

#include <algorithm>

#include "base/uuid.hpp"
#include "base/white_space.hpp"
#include "tags/name_rules.hpp"
#include "tags/store_support.hpp"

namespace quillstow::tags {

using detail::begin_immediate;
using detail::change;
using detail::commit;
using detail::prepare;
using detail::read_tag;
using detail::sql_error;

namespace {

// Reads the first row at most. The SELECT passed in must list its columns in the order read_tag
// expects, from column 0. No row is a success with an empty optional.
std::expected<std::optional<TagDto>, TagError> one_tag(const Db& db, std::string_view sql,
                                                       std::string_view arg) {
  auto stmt = prepare(db, sql, arg);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(sql_error(row.error()));
  if (!*row) return std::optional<TagDto>();
  return read_tag(*stmt);
}

// Takes a statement that is already bound and steps it to the end; an error on a later row
// discards the rows gathered so far.
std::expected<std::vector<TagDto>, TagError> all_tags(sqlite::Statement& stmt) {
  std::vector<TagDto> out;
  for (;;) {
    auto row = stmt.step();
    if (!row) return std::unexpected(sql_error(row.error()));
    if (!*row) return out;
    out.push_back(read_tag(stmt));
  }
}

}  // namespace

bool is_taggable_kind(std::string_view kind) {
  // Compared byte for byte, so "Node" is not a taggable kind.
  static constexpr std::string_view kinds[] = {"node", "canvas", "dataset", "instance", "dataset_row"};
  return std::find(std::begin(kinds), std::end(kinds), kind) != std::end(kinds);
}

std::expected<void, TagError> check_item(std::string_view source_kind, std::string_view source_id) {
  // The kind is tested first, so when both arguments are bad the caller gets UnknownSourceKind.
  if (!is_taggable_kind(source_kind))
    return std::unexpected(TagError::UnknownSourceKind{std::string(source_kind)});
  // Trimmed for this test only. The callers here bind source_id as received, so " a" and "a" are
  // different items.
  if (trim_white_space(source_id).empty())
    return std::unexpected(TagError::invalid_input("source_id is blank"));
  return {};
}

std::expected<std::optional<TagDto>, TagError> find_by_id(const Db& db, std::string_view tag_id) {
  return one_tag(db, "SELECT id, name, name_folded, color, description FROM tags WHERE id = ?1", tag_id);
}

std::expected<std::optional<TagDto>, TagError> find_by_folded(const Db& db, std::string_view folded) {
  return one_tag(db, "SELECT id, name, name_folded, color, description FROM tags WHERE name_folded = ?1",
                 folded);
}

std::expected<std::optional<ResolvedAlias>, TagError> resolve_alias(const Db& db, std::string_view folded) {
  // The alias id is column 0 and the tag's five columns start at 1, hence the offset given to
  // read_tag. The inner join gives no row for an alias whose tag is absent.
  auto stmt = prepare(db,
                      "SELECT a.id, t.id, t.name, t.name_folded, t.color, t.description "
                      "FROM tag_aliases a JOIN tags t ON t.id = a.tag_id "
                      "WHERE a.alias_folded = ?1",
                      folded);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(sql_error(row.error()));
  if (!*row) return std::optional<ResolvedAlias>();
  return ResolvedAlias{stmt->column<std::string>(0), read_tag(*stmt, 1)};
}

std::expected<TagDto, TagError> create_or_get(const Db& db, std::string_view name) {
  auto valid = validate_name(name);
  if (!valid) return std::unexpected(valid.error());
  auto txn = begin_immediate(db);
  if (!txn) return std::unexpected(txn.error());

  // Looked up by name first, then by alias, and inserted only when neither has the fold. A tag
  // that is found keeps its stored spelling; the name as typed is used for a new row alone.
  auto existing = find_by_folded(db, valid->folded);
  if (!existing) return std::unexpected(existing.error());
  if (!*existing) {
    // A name that folds like an alias is that alias's tag: the two share one name space.
    auto alias = resolve_alias(db, valid->folded);
    if (!alias) return std::unexpected(alias.error());
    if (*alias) {
      // Stored in `existing`, so that the found, the aliased and the new tag all leave through the
      // same commit and return.
      existing = std::move((*alias)->tag);
    } else {
      auto ins = change(db,
                        "INSERT INTO tags(id, name, name_folded, created_at, updated_at) "
                        "VALUES (?1, ?2, ?3, unixepoch(), unixepoch()) "
                        "ON CONFLICT(name_folded) DO NOTHING",
                        uuid::new_v7(), valid->name, valid->folded);
      if (!ins) return std::unexpected(ins.error());
      // Read back by fold and not by the new id, since the insert does nothing on a conflict and
      // the row with this fold is the one to return.
      existing = find_by_folded(db, valid->folded);
      if (!existing) return std::unexpected(existing.error());
      if (!*existing) return std::unexpected(TagError::Sqlite{"upserted tag row not found"});
    }
  }
  if (auto c = commit(*txn); !c) return std::unexpected(c.error());
  // The first star opens the expected, the second the optional. Both are filled here, because each
  // path above either set a tag or returned.
  return std::move(**existing);
}

std::expected<bool, TagError> apply(const Db& db, std::string_view tag_id, std::string_view source_kind,
                                    std::string_view source_id) {
  // Checked before the transaction begins, so bad input never takes the write lock.
  if (auto ok = check_item(source_kind, source_id); !ok) return std::unexpected(ok.error());
  auto txn = begin_immediate(db);
  if (!txn) return std::unexpected(txn.error());
  // Asked inside the transaction, so another connection cannot delete the tag between this lookup
  // and the insert.
  auto tag = find_by_id(db, tag_id);
  if (!tag) return std::unexpected(tag.error());
  if (!*tag) return std::unexpected(TagError::TagNotFound{std::string(tag_id)});
  // OR IGNORE skips a row that would break a uniqueness constraint; it then changes 0 rows and the
  // answer is false, which tells a repeated application from a new one.
  auto ins = change(db,
                    "INSERT OR IGNORE INTO item_tags(id, tag_id, source_kind, source_id, created_at) "
                    "VALUES (?1, ?2, ?3, ?4, unixepoch())",
                    uuid::new_v7(), tag_id, source_kind, source_id);
  if (!ins) return std::unexpected(ins.error());
  if (auto c = commit(*txn); !c) return std::unexpected(c.error());
  return *ins > 0;
}

std::expected<bool, TagError> remove(const Db& db, std::string_view tag_id, std::string_view source_kind,
                                     std::string_view source_id) {
  if (auto ok = check_item(source_kind, source_id); !ok) return std::unexpected(ok.error());
  // The tag is not looked up, so an unknown tag_id answers false here, where apply reports
  // TagNotFound.
  auto del = change(db, "DELETE FROM item_tags WHERE tag_id = ?1 AND source_kind = ?2 AND source_id = ?3",
                    tag_id, source_kind, source_id);
  if (!del) return std::unexpected(del.error());
  return *del > 0;
}

std::expected<void, TagError> delete_tag(const Db& db, std::string_view tag_id) {
  auto txn = begin_immediate(db);
  if (!txn) return std::unexpected(txn.error());
  auto del = change(db, "DELETE FROM tags WHERE id = ?1", tag_id);
  if (!del) return std::unexpected(del.error());
  // The number of deleted rows doubles as the existence check, which saves a lookup. Returning
  // here ends the transaction without a commit.
  if (*del == 0) return std::unexpected(TagError::TagNotFound{std::string(tag_id)});
  return commit(*txn);
}

std::expected<std::vector<TagDto>, TagError> tags_of_item(const Db& db, std::string_view source_kind,
                                                          std::string_view source_id) {
  if (auto ok = check_item(source_kind, source_id); !ok) return std::unexpected(ok.error());
  auto stmt = prepare(db,
                      "SELECT t.id, t.name, t.name_folded, t.color, t.description "
                      "FROM tags t "
                      "JOIN item_tags it ON it.tag_id = t.id "
                      "WHERE it.source_kind = ?1 AND it.source_id = ?2 "
                      "ORDER BY t.name_folded",
                      source_kind, source_id);
  if (!stmt) return std::unexpected(stmt.error());
  return all_tags(*stmt);
}

std::expected<std::vector<ItemRef>, TagError> items_of_tag(const Db& db, std::string_view tag_id) {
  // An unknown tag gives an empty list, not an error. Sorting by both columns makes the order
  // repeatable.
  auto stmt = prepare(db,
                      "SELECT source_kind, source_id FROM item_tags "
                      "WHERE tag_id = ?1 ORDER BY source_kind, source_id",
                      tag_id);
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<ItemRef> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(sql_error(row.error()));
    if (!*row) return out;
    out.push_back({stmt->column<std::string>(0), stmt->column<std::string>(1)});
  }
}

std::expected<std::vector<TagWithCount>, TagError> list_with_counts(const Db& db) {
  // The left join keeps tags that are on no item. COUNT(it.id) skips the NULL such a tag gets from
  // the join and gives 0, where COUNT(*) would give 1.
  auto stmt = prepare(db,
                      "SELECT t.id, t.name, t.name_folded, t.color, t.description, "
                      "COUNT(it.id) "
                      "FROM tags t LEFT JOIN item_tags it ON it.tag_id = t.id "
                      "GROUP BY t.id "
                      "ORDER BY t.name_folded");
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<TagWithCount> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(sql_error(row.error()));
    if (!*row) return out;
    // Column 5 is the count, right after the five columns that read_tag takes.
    out.push_back({read_tag(*stmt), stmt->column<std::int64_t>(5)});
  }
}

std::expected<PurgeCounts, TagError> purge_items(const Db& db, std::span<const ItemRef> items) {
  // Nothing to delete, so the zero counts are returned without taking the write lock.
  if (items.empty()) return PurgeCounts{};
  auto txn = begin_immediate(db);
  if (!txn) return std::unexpected(txn.error());
  auto counts = purge_items_in_transaction(db, items);
  if (!counts) return counts;
  if (auto c = commit(*txn); !c) return std::unexpected(c.error());
  return counts;
}

// Deletes the items' rows from both tables and adds up how many went. It neither commits nor rolls
// back: after an error the deletes already made stay in the caller's transaction, which has to be
// rolled back to undo them. A pair listed twice is counted once, as its rows are gone or matched
// together.
std::expected<PurgeCounts, TagError> purge_items_in_transaction(const Db& db,
                                                                std::span<const ItemRef> items) {
  PurgeCounts counts;
  constexpr std::string_view tables[] = {"item_tags", "item_meta"};
  // Answers a reference, so that += writes into `counts`. Any table other than item_tags is
  // counted under meta_rows, so a third entry in `tables` would need its own case.
  auto add = [&](std::string_view table) -> std::uint64_t& {
    return table == "item_tags" ? counts.tag_rows : counts.meta_rows;
  };
  // A short list (a page's node and its few canvases) goes one pair at a time through two cached
  // statements: preparing a statement for the list's length cost more than the deletes.
  if (items.size() <= purge_single_items) {
    for (std::string_view table : tables) {
      // A table name cannot be a bound parameter, so it is joined into the text; it comes from the
      // fixed list above.
      auto stmt = db.prepare_cached("DELETE FROM " + std::string(table) +
                                    " WHERE source_kind = ?1 AND source_id = ?2");
      if (!stmt) return std::unexpected(sql_error(stmt.error()));
      // The reset has to come before the binding, because SQLite refuses new values on a statement
      // that has been stepped and not reset since.
      for (const ItemRef& item : items) {
        (*stmt)->reset();
        if (auto b = (*stmt)->bind_all(item.source_kind, item.source_id); !b)
          return std::unexpected(sql_error(b.error()));
        if (auto r = (*stmt)->run(); !r) return std::unexpected(sql_error(r.error()));
        // changes() covers only the latest statement, so it is added after each run and before the
        // next one.
        add(table) += static_cast<std::uint64_t>(db.changes());
      }
    }
    return counts;
  }
  // Each pair takes two parameters and SQLite limits how many a statement may have, hence the
  // chunks. With chunks of 100 pairs, 250 items would go as 100, 100 and 50; the min keeps the
  // last one inside the span.
  for (std::size_t start = 0; start < items.size(); start += purge_chunk_pairs) {
    auto chunk = items.subspan(start, std::min(purge_chunk_pairs, items.size() - start));
    std::string placeholders;
    // Two pairs give "(?, ?), (?, ?)".
    for (std::size_t i = 0; i < chunk.size(); ++i) placeholders += i == 0 ? "(?, ?)" : ", (?, ?)";
    for (std::string_view table : tables) {
      // The pairs as a subquery, not a bare VALUES list: SQLite finds each pair through the source
      // index only for the subquery, and reads the whole table for the list.
      std::string sql = "DELETE FROM " + std::string(table) +
                        " WHERE (source_kind, source_id) IN (SELECT column1, column2 FROM (VALUES " +
                        placeholders + "))";
      auto stmt = db.prepare(sql);
      if (!stmt) return std::unexpected(sql_error(stmt.error()));
      // Parameters count from 1, so the index is raised before each use: the first pair binds 1
      // and 2, the second 3 and 4. This must follow the order of the placeholders.
      int index = 0;
      for (const ItemRef& item : chunk) {
        auto b = stmt->bind(++index, item.source_kind);
        // Skipped when the kind failed to bind, so `b` still holds that first error for the check
        // below.
        if (b) b = stmt->bind(++index, item.source_id);
        if (!b) return std::unexpected(sql_error(b.error()));
      }
      if (auto r = stmt->run(); !r) return std::unexpected(sql_error(r.error()));
      add(table) += static_cast<std::uint64_t>(db.changes());
    }
  }
  return counts;
}

}  // namespace quillstow::tags
