// One write of a store: the connection locked, one deferred transaction, committed only when the
// body succeeded.
#pragma once

#include <expected>

#include "file_errors/file_service_error.hpp"
#include "notebook/db.hpp"
#include "notebook/sqlite.hpp"

namespace quillstow::db {

// Locks the connection, opens a deferred transaction, runs `body` (on the held connection) and
// commits only when it succeeded; a failure anywhere rolls back before the lock is released.
template <class T, class Body>
std::expected<T, FileServiceError> write_transaction(const NotebookConnection& conn, Body&& body) {
  auto guard = lock_connection(conn);
  if (!guard) return std::unexpected(guard.error());
  const sqlite::Database& db = guard->database();
  auto txn = sqlite::Transaction::begin(db);
  if (!txn) return std::unexpected(sqlite_error(txn.error()));
  std::expected<T, FileServiceError> out = body(db);
  if (!out) return out;
  if (auto c = txn->commit(); !c) return std::unexpected(sqlite_error(c.error()));
  return out;
}

}  // namespace quillstow::db
