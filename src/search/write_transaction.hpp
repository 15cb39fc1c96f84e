// The one transaction rule of every search-index write: BEGIN IMMEDIATE, the statements, COMMIT;
// after any failure a ROLLBACK when the connection is still inside the transaction.
#pragma once

#include <concepts>
#include <expected>
#include <utility>

#include "notebook/sqlite.hpp"

namespace quillstow::search::index {

// Runs `body` (returning `sqlite::Result<T>`) in its own IMMEDIATE transaction and returns its
// value, or the first error of BEGIN, the body or COMMIT. A failing ROLLBACK is not reported: the
// error that caused it is the one the caller needs.
template <class F>
auto in_write_transaction(const sqlite::Database& db, F&& body) -> std::invoke_result_t<F&> {
  if (auto begun = db.exec("BEGIN IMMEDIATE"); !begun) return std::unexpected(begun.error());
  auto result = body();
  if (result) {
    if (auto committed = db.exec("COMMIT"); !committed) result = std::unexpected(committed.error());
  }
  if (db.in_transaction()) (void)db.exec("ROLLBACK");
  return result;
}

}  // namespace quillstow::search::index
