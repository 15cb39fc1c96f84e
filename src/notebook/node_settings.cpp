/*
 * Writes two values of a page row, its settings text and its template flag. Both entry points pass
 * their own UPDATE statement and event name to one shared template, which tests the row, updates
 * it and reads it back while holding the connection lock. Events are collected in `after` during
 * that time and flushed once the lock is gone. The settings writer also applies its size limit
 * before going there.
 */
#include "notebook/node_settings.hpp"

#include "notebook/nodes_internal.hpp"

namespace quillstow::nodes {
namespace {

using detail::AfterUnlock;
using detail::sqlite_failure;

// The steps both writers share: the page check, the update and the read-back under the lock,
// and their events after it.
template <class Value>
std::expected<NodeRow, FileServiceError> set_page_value(const NotebookConnection& conn, std::string_view id,
                                                        std::string_view op, std::string_view sql,
                                                        const Value& value) {
  // Returns before `after` exists, so a read-only refusal leaves no event here.
  if (conn.read_only()) return std::unexpected(FileServiceError(fse::ReadOnlyBundle{}));
  AfterUnlock after;
  auto result = [&]() -> std::expected<NodeRow, FileServiceError> {
    auto guard = db::lock_connection(conn);
    if (!guard) return std::unexpected(guard.error());
    const sqlite::Database& db = guard->database();
    auto found = detail::find_row(db, id);
    if (!found) return std::unexpected(sqlite_failure(found.error()));
    if (!*found) {
      after.failed(op, std::string(id), "", "not_found");
      return std::unexpected(FileServiceError(fse::NodeNotFound{std::string(id)}));
    }
    // Groups and notebooks are refused before the update, with `NodeNotTemplatable` for a settings
    // write as well as for the flag.
    if ((*found)->kind != NodeKind::Page) {
      const std::string kind(node_kind_text((*found)->kind));
      after.failed(op, std::string(id), kind, "not_a_page");
      return std::unexpected(FileServiceError(fse::NodeNotTemplatable{kind}));
    }
    // The id is bound to ?1 and the value to ?2, so a statement passed in `sql` must number its
    // parameters that way.
    if (auto u = db.execute(sql, id, value); !u) return std::unexpected(sqlite_failure(u.error()));
    auto row = query_node_row(db, id);
    if (!row) return std::unexpected(sqlite_failure(row.error()));
    after.mutation(op, *row);
    return std::move(*row);
  }();
  after.flush();
  return result;
}

}  // namespace

std::expected<NodeRow, FileServiceError> set_node_settings(const NotebookConnection& conn,
                                                           std::string_view id,
                                                           const std::optional<std::string>& settings) {
  // Checked before anything else, a read-only notebook included, and without the lock.
  if (settings && settings->size() > max_settings_bytes) {
    // No lock is held yet, so the event is written directly. A text of 65536 bytes passes, one of
    // 65537 ends here.
    emit_mutation_failed("node_settings_set", id, "", "payload_too_large");
    return std::unexpected(FileServiceError(fse::InvalidPosition{"node_settings_too_large"}));
  }
  return set_page_value(conn, id, "node_settings_set",
                        "UPDATE nodes SET settings = ?2, updated_at = unixepoch() WHERE id = ?1", settings);
}

std::expected<NodeRow, FileServiceError> set_template_flag(const NotebookConnection& conn,
                                                           std::string_view id, bool is_template) {
  return set_page_value(conn, id, "node_template_set",
                        "UPDATE nodes SET is_template = ?2, updated_at = unixepoch() WHERE id = ?1",
                        is_template ? 1 : 0);
}

}  // namespace quillstow::nodes
