// Pieces the node operations share and nobody else needs: SQLite failure codes, the insert
// statement, error mapping, and audit events held back until the connection lock is released.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "file_errors/file_service_error.hpp"
#include "notebook/nodes.hpp"
#include "notebook/sqlite.hpp"

namespace quillstow::nodes::detail {

inline constexpr int trigger_violation = 1811;  // SQLITE_CONSTRAINT_TRIGGER
inline constexpr std::string_view parent_kind_marker = "parent_kind_violation";

inline bool is_parent_kind_violation(const sqlite::Error& e) {
  return e.code == trigger_violation && e.message.find(parent_kind_marker) != std::string::npos;
}

inline FileServiceError sqlite_failure(const sqlite::Error& e) {
  return FileServiceError(fse::Sqlite{e.message});
}
inline FileServiceError constraint_failure(const sqlite::Error& e) {
  return FileServiceError(fse::ConstraintViolation{e.code, e.message});
}

// Inserts one row with `child_count` 0, `is_template` 0 and both times now.
sqlite::Result<void> insert_row(const sqlite::Database& db, std::string_view id, std::string_view kind,
                                const std::optional<std::string>& parent_id, std::string_view name,
                                std::string_view position);

// The one-row query as `query_node_row` runs it, with no row as nothing.
sqlite::Result<std::optional<NodeRow>> find_row(const sqlite::Database& db, std::string_view id);

// The key holder under a parent (NULL matching the root level): the key when a row holds it.
sqlite::Result<std::optional<std::string>> key_holder(const sqlite::Database& db,
                                                      const std::optional<std::string>& parent_id,
                                                      std::string_view key);

// The kind and parent of one node, or nothing when it has no row.
struct KindAndParent {
  std::string kind;
  std::optional<std::string> parent_id;
};
sqlite::Result<std::optional<KindAndParent>> kind_and_parent(const sqlite::Database& db, std::string_view id);

// The savepoint around a re-spacing of one parent's children and the write that needed it: both
// land, or neither. It nests inside a caller's transaction and otherwise is the transaction. It
// is opened at most once, so one operation re-spaces at most once.
class RespaceSavepoint {
 public:
  explicit RespaceSavepoint(const sqlite::Database& db) : db_(db) {}
  RespaceSavepoint(const RespaceSavepoint&) = delete;
  RespaceSavepoint& operator=(const RespaceSavepoint&) = delete;
  ~RespaceSavepoint();
  sqlite::Result<void> begin();
  // Keeps what was written since `begin`; nothing to do when it was never opened.
  sqlite::Result<void> commit();
  bool used() const { return used_; }

 private:
  const sqlite::Database& db_;
  bool open_ = false;
  bool used_ = false;
};

// Whether a key refusal is the length cap, the one a re-spacing cures.
bool is_length_cap(const FileServiceError& e);

// The key for `place` under the parent (`nodes::position_for_insert`). When that key would pass
// the length cap, the parent's children are re-spaced inside `respace` (unless it was already
// used) and the key is formed again from the new neighbours.
std::expected<std::string, FileServiceError> key_with_room(const sqlite::Database& db,
                                                           const std::optional<std::string>& parent_id,
                                                           const NodePosition& place,
                                                           RespaceSavepoint& respace);

// Audit events that must wait until the lock is released: queued while locked, written in
// order once the guard is gone.
class AfterUnlock {
 public:
  void then(std::function<void()> write) { writes_.push_back(std::move(write)); }
  void mutation(std::string_view op, NodeRow row) {
    then([op, row = std::move(row)] { emit_mutation(op, row); });
  }
  void failed(std::string_view op, std::string_view node_id, std::string kind, std::string reason) {
    then([op, id = std::string(node_id), kind = std::move(kind), reason = std::move(reason)] {
      emit_mutation_failed(op, id, kind, reason);
    });
  }
  void flush() {
    for (auto& write : std::exchange(writes_, {})) write();
  }

 private:
  std::vector<std::function<void()>> writes_;
};

}  // namespace quillstow::nodes::detail
