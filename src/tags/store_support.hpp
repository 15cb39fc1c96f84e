// What the tag, alias and metadata stores share: SQLite failures as TagError, the one tag row
// reader, and the write transaction with its rollback rule.
#pragma once

#include <expected>
#include <string_view>
#include <utility>

#include "notebook/sqlite.hpp"
#include "tags/tag_error.hpp"
#include "tags/tag_store.hpp"

namespace quillstow::tags::detail {

inline TagError sql_error(const sqlite::Error& e) { return TagError::Sqlite{e.message}; }

template <class T>
std::expected<T, TagError> lift(sqlite::Result<T> r) {
  if (!r) return std::unexpected(sql_error(r.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

// The columns "id, name, name_folded, color, description" from `first` on.
inline TagDto read_tag(const sqlite::Statement& s, int first = 0) {
  return TagDto{s.column<std::string>(first), s.column<std::string>(first + 1),
                s.column<std::string>(first + 2), s.column<std::optional<std::string>>(first + 3),
                s.column<std::optional<std::string>>(first + 4)};
}

// Prepares `sql` and binds `args` to ?1, ?2, ...
template <class... Args>
std::expected<sqlite::Statement, TagError> prepare(const Db& db, std::string_view sql, const Args&... args) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(sql_error(stmt.error()));
  if (auto b = stmt->bind_all(args...); !b) return std::unexpected(sql_error(b.error()));
  return std::move(*stmt);
}

// Runs one changing statement and answers the rows it changed.
template <class... Args>
std::expected<std::int64_t, TagError> change(const Db& db, std::string_view sql, const Args&... args) {
  auto stmt = prepare(db, sql, args...);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto r = stmt->run(); !r) return std::unexpected(sql_error(r.error()));
  return db.changes();
}

// "BEGIN IMMEDIATE"; the transaction rolls back when it goes away uncommitted, and after a
// failed COMMIT, when the connection is still inside it.
inline std::expected<sqlite::Transaction, TagError> begin_immediate(const Db& db) {
  return lift(sqlite::Transaction::begin(db, sqlite::Transaction::Mode::Immediate));
}
inline std::expected<void, TagError> commit(sqlite::Transaction& txn) { return lift(txn.commit()); }

}  // namespace quillstow::tags::detail
