// The one transaction rule of every search-index write: BEGIN IMMEDIATE, the statements, COMMIT;
// after any failure a ROLLBACK when the connection is still inside the transaction. A write that
// joins a transaction its caller holds open runs under a savepoint instead.
#pragma once

#include <concepts>
#include <expected>
#include <string>
#include <string_view>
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

// Runs `body` (returning `sqlite::Result<T>`) inside the transaction the caller holds open, under
// the savepoint `name`: released when the body succeeds, rolled back to and released when it fails,
// so a failing body leaves the caller's transaction as it found it and the caller may go on.
template <class F>
auto in_savepoint(const sqlite::Database& db, std::string_view name, F&& body) -> std::invoke_result_t<F&> {
  const std::string savepoint(name);
  if (auto begun = db.exec("SAVEPOINT " + savepoint); !begun) return std::unexpected(begun.error());
  auto result = body();
  if (result) {
    auto released = db.exec("RELEASE " + savepoint);
    if (released) return result;
    result = std::unexpected(released.error());
  }
  (void)db.exec("ROLLBACK TO " + savepoint);
  (void)db.exec("RELEASE " + savepoint);
  return result;
}

}  // namespace quillstow::search::index
