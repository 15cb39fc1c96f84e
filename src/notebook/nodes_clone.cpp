/*
 * Copies a node and the rows below it inside one immediate SQLite transaction on a locked
 * connection. The subtree is read first, parents before children, and each row gets a new id
 * before the first insert, so a parent's new id is known when its children are written. The top
 * copy goes in beside the source, where keys may be taken; the rows below go under parents the
 * clone has just made, with keys handed out in sequence. Audit events wait in a queue that is
 * flushed after the transaction and the lock are gone.
 */
#include "notebook/nodes_clone.hpp"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "audit/audit_emit.hpp"
#include "base/utf8.hpp"
#include "base/uuid.hpp"
#include "notebook/nodes_internal.hpp"
#include "notebook/position_key.hpp"

namespace quillstow::nodes {
namespace {

using detail::AfterUnlock;
using detail::sqlite_failure;

// A row of the subtree being cloned, with its depth below the source.
struct CloneSourceRow {
  std::string id;
  std::string kind;
  // For the source row this can name a parent outside the subtree. For the rows below it the join
  // guarantees a value, the id of a row one level up in the same result.
  std::optional<std::string> parent_id;
  std::string name;
  std::string position;
  std::int64_t depth;
};

// Walks down from the source one level per recursion step. The sort by depth puts the source first
// and each parent ahead of its children; within a depth, rows of different parents may mix, but
// those of one parent stay in key order. A source without a row gives an empty list, not an error.
sqlite::Result<std::vector<CloneSourceRow>> read_subtree(const sqlite::Database& db,
                                                         std::string_view source_id) {
  auto stmt = db.prepare(
      "WITH RECURSIVE subtree(id, kind, parent_id, name, position, depth) AS (\n"
      "SELECT id, kind, parent_id, name, position, 0\n"
      "FROM nodes WHERE id = ?1\n"
      "UNION ALL\n"
      "SELECT n.id, n.kind, n.parent_id, n.name, n.position, s.depth + 1\n"
      "FROM nodes n\n"
      "JOIN subtree s ON n.parent_id = s.id\n"
      "WHERE s.depth <= ?2\n"
      ")\n"
      "SELECT id, kind, parent_id, name, position, depth\n"
      "FROM subtree ORDER BY depth ASC, position ASC");
  if (!stmt) return std::unexpected(stmt.error());
  // One level past the limit is enough to refuse a subtree that is too deep, and it ends the walk
  // on a hand-edited file whose parent links form a loop.
  if (auto b = stmt->bind_all(source_id, clone_depth_limit); !b) return std::unexpected(b.error());
  std::vector<CloneSourceRow> rows;
  for (;;) {
    auto has = stmt->step();
    if (!has) return std::unexpected(has.error());
    if (!*has) return rows;
    rows.push_back({stmt->column<std::string>(0), stmt->column<std::string>(1),
                    stmt->column<std::optional<std::string>>(2), stmt->column<std::string>(3),
                    stmt->column<std::string>(4), stmt->column<std::int64_t>(5)});
  }
}

// A failed insert of a copy as the clone reports it.
FileServiceError insert_failure(const sqlite::Error& e) { return detail::constraint_failure(e); }

}  // namespace

// Bytes are counted, not characters. A 300-byte name of three-byte characters starts with a cut at
// 248 and steps back to 246, the end of its 82nd character, so the copy's name has 246 + 7 = 253
// bytes.
std::string copy_name(std::string_view name) {
  std::size_t cut = std::min(name.size(), copy_name_cut);
  while (cut > 0 && !utf8::is_boundary(name, cut)) --cut;
  std::string out(name.substr(0, cut));
  out += copy_suffix;
  return out;
}

// Makes up to `clone_root_attempts` inserts, then one more at the end of the list. Both key
// searches share `respace`, so if the first one re-spaced the children, the second cannot do it
// again. Success leaves through `done`, which commits the savepoint; an error return skips that
// commit.
std::expected<void, FileServiceError> insert_clone_root(const sqlite::Database& db, std::string_view new_id,
                                                        std::string_view kind,
                                                        const std::optional<std::string>& parent_id,
                                                        std::string_view name, std::string_view source_id) {
  detail::RespaceSavepoint respace(db);
  auto key = detail::key_with_room(db, parent_id, node_position::After{std::string(source_id)}, respace);
  // The length cap is excluded because `key_with_room` has already tried the cure for it; that
  // error goes back to the caller at the check below.
  if (!key && key.error().is<fse::InvalidPosition>() && !detail::is_length_cap(key.error())) {
    // No key between the source and its neighbour (a stored key with upper-case digits): the
    // key after the source's.
    auto own = sibling_position(db, parent_id, source_id);
    if (!own) return std::unexpected(own.error());
    key = position_after(*own);
  }
  if (!key) return std::unexpected(key.error());

  auto done = [&]() -> std::expected<void, FileServiceError> {
    if (auto c = respace.commit(); !c) return std::unexpected(sqlite_failure(c.error()));
    return {};
  };
  for (std::uint32_t attempt = 1; attempt <= clone_root_attempts; ++attempt) {
    auto inserted = detail::insert_row(db, new_id, kind, parent_id, name, *key);
    if (inserted) return done();
    if (!inserted.error().is_unique_violation()) return std::unexpected(insert_failure(inserted.error()));
    // With four attempts the key moves on three times; the fourth refusal goes straight to the
    // fallback.
    if (attempt == clone_root_attempts) break;
    auto holder = detail::key_holder(db, parent_id, *key);
    if (!holder) return std::unexpected(sqlite_failure(holder.error()));
    // A unique rule was broken but no row holds this key, so there is no holder to step past.
    if (!*holder) break;
    key = position_after(**holder);
    if (!key) return std::unexpected(key.error());
  }

  // Fallback: the end of the sibling list.
  auto end_key = detail::key_with_room(db, parent_id, node_position::Append{}, respace);
  if (!end_key) return std::unexpected(end_key.error());
  auto inserted = detail::insert_row(db, new_id, kind, parent_id, name, *end_key);
  if (!inserted) return std::unexpected(insert_failure(inserted.error()));
  return done();
}

// Unlike the top copy, a taken key is not retried here: the parent is itself a fresh copy whose
// children get their keys from the clone's own sequence, so a clash is returned as an error.
std::expected<void, FileServiceError> insert_clone_row(const sqlite::Database& db, std::string_view new_id,
                                                       std::string_view kind,
                                                       const std::string& new_parent_id,
                                                       std::string_view name, std::string_view key) {
  auto inserted = detail::insert_row(db, new_id, kind, new_parent_id, name, key);
  if (!inserted) return std::unexpected(insert_failure(inserted.error()));
  return {};
}

std::expected<NodeRow, FileServiceError> clone_subtree(const NotebookConnection& conn,
                                                       std::string_view source_id) {
  if (conn.read_only()) return std::unexpected(FileServiceError(fse::ReadOnlyBundle{}));
  // Declared outside the lambda so that the queue outlives the guard and the transaction, which
  // end with the lambda's scope.
  AfterUnlock after;
  auto result = [&]() -> std::expected<NodeRow, FileServiceError> {
    auto guard = db::lock_connection(conn);
    if (!guard) return std::unexpected(guard.error());
    const sqlite::Database& db = guard->database();
    // Immediate mode takes SQLite's write lock at the start, so another connection cannot change
    // the tree between the reads below and the inserts.
    auto tx = sqlite::Transaction::begin(db, sqlite::Transaction::Mode::Immediate);
    if (!tx) return std::unexpected(sqlite_failure(tx.error()));
    // Every early return below drops `tx` (rollback) before `guard` (unlock); the events
    // waiting in `after` are written after both.

    auto source = detail::kind_and_parent(db, source_id);
    if (!source) return std::unexpected(sqlite_failure(source.error()));
    if (!*source) {
      after.failed("node_cloned", std::string(source_id), "<unknown>", "not_found");
      return std::unexpected(FileServiceError(fse::NodeNotFound{std::string(source_id)}));
    }
    const std::string kind = (*source)->kind;
    if (kind == node_kind_text(NodeKind::Notebook)) {
      after.failed("node_cloned", std::string(source_id), kind, "cannot_clone_notebook");
      return std::unexpected(FileServiceError(fse::CannotCloneRoot{}));
    }
    if (auto g = archived_ancestor_depth(db, source_id, "node_cloned"); !g) return std::unexpected(g.error());

    auto rows = read_subtree(db, source_id);
    if (!rows) return std::unexpected(sqlite_failure(rows.error()));
    std::int64_t deepest = 0;
    for (const auto& r : *rows) deepest = std::max(deepest, r.depth);
    // The walk stops one level past the limit, so a chain reaching 80 levels down is refused with
    // a reported depth of 64.
    if (deepest > clone_depth_limit) {
      after.failed("node_cloned", std::string(source_id), kind, "exceeds_max_depth");
      return std::unexpected(FileServiceError(fse::CloneDepthExceeded{static_cast<std::uint32_t>(deepest)}));
    }
    if (rows->empty()) return std::unexpected(FileServiceError(fse::Sqlite{"query returned no rows"}));

    std::unordered_map<std::string, std::string> new_ids;
    new_ids.reserve(rows->size());
    // A loop in the parent links would have run into the depth limit above, so each source id
    // occurs once here.
    for (const auto& r : *rows) new_ids.emplace(r.id, uuid::new_v7());

    const CloneSourceRow& top = rows->front();
    const std::string& top_id = new_ids.at(top.id);
    if (auto r = insert_clone_root(db, top_id, top.kind, (*source)->parent_id, copy_name(top.name), top.id);
        !r)
      return std::unexpected(r.error());

    // Rows of one parent come in key order, so fresh keys handed out in sequence keep it.
    std::unordered_map<std::string, std::string> last_key;
    // Starts at 1 because the top copy is already in. Depth order means the parent's copy was
    // inserted before its children come up.
    for (std::size_t i = 1; i < rows->size(); ++i) {
      const CloneSourceRow& r = (*rows)[i];
      const std::string& parent = new_ids.at(*r.parent_id);
      // Keyed by the new parent's id, since rows of several parents can alternate within a depth.
      // Three children of one parent get `first_position`, the key after it and the key after
      // that; the source's own keys are not carried over.
      auto previous = last_key.find(parent);
      std::expected<std::string, FileServiceError> key =
          previous == last_key.end()
              ? std::expected<std::string, FileServiceError>(std::string(first_position))
              : position_after(previous->second);
      if (!key && detail::is_length_cap(key.error())) {
        // More copies under one parent than short keys reach: the copies made so far get short
        // keys in their order (inside this transaction) and the next one goes after them.
        if (auto s = respace_children(db, parent); !s) return std::unexpected(s.error());
        key = position_for_insert(db, parent, node_position::Append{});
      }
      if (!key) return std::unexpected(key.error());
      if (auto ins = insert_clone_row(db, new_ids.at(r.id), r.kind, parent, r.name, *key); !ins)
        return std::unexpected(ins.error());
      // After a re-spacing this is the short key just used, so later children continue from there.
      last_key.insert_or_assign(parent, std::move(*key));
    }

    if (auto c = tx->commit(); !c) return std::unexpected(sqlite_failure(c.error()));
    auto row = query_node_row(db, top_id);
    if (!row) return std::unexpected(sqlite_failure(row.error()));
    // The closure owns its copies: it runs after the lambda's locals are gone, and `row` is moved
    // out by the return below.
    after.then([row = *row, source = std::string(source_id)] {
      audit_emit::emit(hierarchy_stream, "node_cloned",
                       {{"node_id", row.id},
                        {"kind", node_kind_text(row.kind)},
                        {"parent_id", row.parent_id.value_or("")},
                        {"source_node_id", source}});
    });
    return std::move(*row);
  }();
  // Reached after failures too, so a refusal queued before an early return is still written.
  after.flush();
  return result;
}

}  // namespace quillstow::nodes
