/*
 * Rebuilds single search rows from the stored tags and metadata. Both reindex functions look up
 * the item's scope, build the row from the store, and hand `write_source` either that row or
 * nothing, where nothing means delete. Since a row is replaced whole, a repeated call brings it
 * back in line with the store. The connection lock is free between the steps, so they see one
 * state only if the caller keeps other writers out.
 */
#include "dispatch/tag_dispatch_reindex.hpp"

#include <optional>
#include <span>
#include <utility>

#include "notebook/db_step.hpp"
#include "search/index_row.hpp"
#include "search/index_write.hpp"
#include "search/item_rows.hpp"

namespace quillstow::tag_dispatch {

namespace {

using db::under_lock;

// The scope of the item: none inside when the item does not exist; none outside on failure.
std::optional<std::optional<std::string>> scope_of(const NotebookConnection& store,
                                                   std::string_view source_kind, std::string_view source_id) {
  return under_lock(store, [&](const sqlite::Database& db) {
    return search::index::scope_of_item(db, source_kind, source_id);
  });
}

// Replaces the rows of one source with `row`, or deletes them when there is none.
ReindexResult write_source(const NotebookConnection& store, std::string_view source_kind,
                           std::string_view source_id, const std::optional<search::IndexRow>& row) {
  // Refused at the last step, so on a read-only store a failing lookup or build is still reported
  // under its own name first.
  if (store.read_only()) return std::unexpected(ReindexFailure::IndexWriteFailed);
  auto written = under_lock(store, [&](const sqlite::Database& db) {
    // The span views the one row inside the optional, without a copy.
    if (row) return search::index::replace_rows(db, source_kind, source_id, std::span(&*row, 1));
    return search::index::delete_source(db, source_kind, source_id);
  });
  if (!written) return std::unexpected(ReindexFailure::IndexWriteFailed);
  return {};
}

}  // namespace

std::string_view failure_word(ReindexFailure failure) {
  switch (failure) {
    case ReindexFailure::ResolveScopeFailed:
      return "resolve_scope_failed";
    case ReindexFailure::ExtractFailed:
      return "extract_failed";
    case ReindexFailure::IndexWriteFailed:
      return "index_write_failed";
  }
  // Reached only by a value outside the enumerators.
  return "index_write_failed";
}

// "instance" and "ab12" give "instance:ab12". The purge finds rows to delete by this same key, so
// a new format would no longer match rows already in the index.
std::string item_key(std::string_view source_kind, std::string_view source_id) {
  std::string key;
  key.reserve(source_kind.size() + 1 + source_id.size());
  key.append(source_kind).append(":").append(source_id);
  return key;
}

ReindexResult reindex_tag_scope(const NotebookConnection& store, std::string_view source_kind,
                                std::string_view source_id) {
  const std::string key = item_key(source_kind, source_id);
  const auto scope = scope_of(store, source_kind, source_id);
  if (!scope) return std::unexpected(ReindexFailure::ResolveScopeFailed);
  // Stays empty for an item that no longer exists, which turns the write below into a deletion.
  std::optional<search::IndexRow> row;
  if (*scope) {
    auto built = under_lock(store, [&](const sqlite::Database& db) {
      return search::index::tag_names_of_item(db, source_kind, source_id, **scope);
    });
    if (!built) return std::unexpected(ReindexFailure::ExtractFailed);
    row = std::move(*built);
  }
  return write_source(store, "tag", key, row);
}

ReindexResult reindex_meta_scope(const NotebookConnection& store, std::string_view source_kind,
                                 std::string_view source_id, std::string_view stored_key) {
  // Item "instance:ab12" and key "camera" give "instance:ab12#camera". The key must come in its
  // stored form: with "Camera" neither the comparison nor the deletion below would hit the row of
  // "camera".
  const std::string row_id = item_key(source_kind, source_id) + "#" + std::string(stored_key);
  const auto scope = scope_of(store, source_kind, source_id);
  if (!scope) return std::unexpected(ReindexFailure::ResolveScopeFailed);
  std::optional<search::IndexRow> row;
  if (*scope) {
    // The store builds the rows of every text value of the item; only this key's is written.
    auto built = under_lock(store, [&](const sqlite::Database& db) {
      return search::index::meta_rows_of_item(db, source_kind, source_id, **scope);
    });
    if (!built) return std::unexpected(ReindexFailure::ExtractFailed);
    // Finding no match is not an error: `row` stays empty, and a key that lost its text loses its
    // search row.
    for (search::IndexRow& r : *built) {
      if (r.source_id == row_id) {
        row = std::move(r);
        break;
      }
    }
  }
  return write_source(store, "meta", row_id, row);
}

}  // namespace quillstow::tag_dispatch
