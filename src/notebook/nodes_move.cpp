/*
 * Moves a node by updating its own row; the rows below follow because they refer to it by id. One
 * entry point takes a ready key and checks it before locking, the other forms the key from a place
 * among siblings once the connection is locked. Both then run the same steps: find the node, check
 * the archive guard, look for a cycle or too great a depth, and update, retrying when the key is
 * taken. A move the tree does not allow comes back as a value, while database failures travel as
 * errors.
 */
#include "notebook/nodes_move.hpp"

#include <algorithm>

#include "notebook/nodes_internal.hpp"
#include "notebook/position_key.hpp"

namespace quillstow {

// There is no catch-all overload, so a new alternative in the variant does not compile until it
// has a word here. The views point at string literals and stay valid after the rejection is gone.
std::string_view MoveRejection::word() const {
  struct Words {
    std::string_view operator()(const move_rejection::WouldCreateCycle&) const {
      return "would_create_cycle";
    }
    std::string_view operator()(const move_rejection::ParentKindViolation&) const {
      return "parent_kind_violation";
    }
    std::string_view operator()(const move_rejection::NodeNotFound&) const { return "node_not_found"; }
    std::string_view operator()(const move_rejection::InvalidPosition&) const { return "invalid_position"; }
    std::string_view operator()(const move_rejection::WouldExceedDepthLimit&) const {
      return "would_exceed_depth_limit";
    }
    std::string_view operator()(const move_rejection::PositionCollisionUnresolvable&) const {
      return "position_collision_unresolvable";
    }
  };
  return std::visit(Words{}, v_);
}

namespace nodes {

using detail::AfterUnlock;
using detail::sqlite_failure;

// The event name and the word can differ: a key collision goes out under "invalid_position" with
// "position_collision_unresolvable" as its reason.
void emit_move_refusal(std::string_view node_id, std::string_view kind, const MoveRejection& rejection) {
  std::string_view op;
  if (rejection.get_if<move_rejection::WouldCreateCycle>())
    op = "move_rejected_cycle";
  else if (rejection.get_if<move_rejection::WouldExceedDepthLimit>())
    op = "move_rejected_depth_limit";
  else if (rejection.get_if<move_rejection::ParentKindViolation>())
    op = "move_rejected_parent_kind";
  else if (rejection.get_if<move_rejection::PositionCollisionUnresolvable>())
    op = "invalid_position";
  else
    return;  // a missing node and a malformed key are refused without an event
  emit_mutation_failed(op, node_id, kind, rejection.word());
}

// Climbs from the new parent towards the root and looks for the node on the way; meeting it means
// the new parent lies inside the node's own subtree. The caller must hold the connection lock.
std::expected<std::optional<MoveRejection>, FileServiceError> ancestors(
    const sqlite::Database& db, std::string_view node_id, const std::optional<std::string>& new_parent_id) {
  // The root level has no ancestors, so neither refusal can arise.
  if (!new_parent_id) return std::nullopt;
  auto cycle = [&] {
    return std::optional<MoveRejection>(
        move_rejection::WouldCreateCycle{std::string(node_id), *new_parent_id});
  };
  if (*new_parent_id == node_id) return cycle();

  // The new parent and its ancestors, at most `move_depth_limit` of them counted from the new
  // parent; a loop in a hand-edited file ends at the same bound.
  std::int64_t deepest = 0;
  std::string at = *new_parent_id;
  for (std::int64_t depth = 0; depth < move_depth_limit; ++depth) {
    if (at == node_id) return cycle();
    // Counts the steps above the new parent. A new parent with 62 ancestors gives 62 and is
    // accepted, the node landing at level 63; one with 63 gives 63 and is refused, as the node
    // would land at level 64.
    deepest = depth;
    auto link = chain_link(db, at);
    if (!link) return std::unexpected(sqlite_failure(link.error()));
    // A parent id without a row ends the climb just as the top of the tree does; this walk does
    // not refuse it.
    if (!*link || !(*link)->parent_id) break;
    at = std::move(*(*link)->parent_id);
  }
  // Only the node's own new level counts; its subtree may then reach deeper.
  if (deepest >= move_parent_level_limit)
    return std::optional<MoveRejection>(move_rejection::WouldExceedDepthLimit{move_depth_limit});
  return std::nullopt;
}

namespace {

MoveOutcome rejected(MoveRejection r) { return MoveOutcome{std::move(r)}; }

// The move's steps once the lock is held and the key is known; the events of a move or of a
// kind or collision refusal go to `after`.
std::expected<MoveOutcome, FileServiceError> move_locked(const sqlite::Database& db, std::string_view node_id,
                                                         const std::optional<std::string>& new_parent_id,
                                                         std::string key, AfterUnlock& after) {
  auto found = detail::kind_and_parent(db, node_id);
  if (!found) return std::unexpected(sqlite_failure(found.error()));
  if (!*found) return rejected(move_rejection::NodeNotFound{std::string(node_id)});
  const std::string kind = (*found)->kind;
  // A kind text the program does not know stops the move before the row is touched.
  if (!node_kind_from_text(kind))
    return std::unexpected(FileServiceError(fse::Sqlite{"unknown node kind: " + kind}));

  if (auto g = archived_ancestor_depth(db, node_id, "node_moved"); !g) return std::unexpected(g.error());
  // The place the node leaves and the one it enters are both checked; the root level has no row to
  // check.
  if (new_parent_id) {
    if (auto g = archived_ancestor_depth(db, *new_parent_id, "node_moved"); !g)
      return std::unexpected(g.error());
  }

  auto objection = ancestors(db, node_id, new_parent_id);
  // The outer result carries a database failure, the inner optional a refusal; an empty optional
  // lets the move go on.
  if (!objection) return std::unexpected(objection.error());
  if (*objection) {
    emit_move_refusal(node_id, kind, **objection);
    return rejected(std::move(**objection));
  }

  // The root level has no id, so `root_parent_label` takes its place in the answer. The event gets
  // its own copy of the refusal before the original is moved out.
  auto give_up = [&] {
    MoveRejection r = move_rejection::PositionCollisionUnresolvable{
        new_parent_id.value_or(std::string(root_parent_label)), move_attempts - 1};
    after.then([id = std::string(node_id), kind, r] { emit_move_refusal(id, kind, r); });
    return rejected(std::move(r));
  };

  // The loop header sets no bound: the loop ends by the break on success or by a return. A unique
  // violation moves the key past its holder and tries again; with `move_attempts` at 4, the fourth
  // violation gives up.
  for (std::uint32_t attempt = 1;; ++attempt) {
    auto moved = [&]() -> sqlite::Result<void> {
      auto update = db.prepare_cached(
          "UPDATE nodes\n"
          "SET parent_id = ?1, position = ?2, updated_at = unixepoch()\n"
          "WHERE id = ?3");
      if (!update) return std::unexpected(update.error());
      // An absent parent is bound as NULL, the value that marks root-level rows.
      if (auto b = (*update)->bind_all(new_parent_id, key, node_id); !b) return b;
      return (*update)->run();
    }();
    if (moved) break;
    const sqlite::Error& e = moved.error();
    if (e.is_unique_violation()) {
      auto holder = detail::key_holder(db, new_parent_id, key);
      if (!holder) return std::unexpected(sqlite_failure(holder.error()));
      if (!*holder || attempt == move_attempts) return give_up();
      auto next = position_after(**holder);
      // When no key can be formed after the holder, the answer is the same collision refusal, not
      // an error.
      if (!next) return give_up();
      key = std::move(*next);
      continue;
    }
    // Which kinds may lie under which parent is checked by a trigger in the database. Its refusal
    // is told apart from other constraint failures by the error code together with a marker in the
    // message.
    if (detail::is_parent_kind_violation(e)) {
      std::optional<std::string> parent_kind;
      if (new_parent_id) {
        parent_kind = node_kind_of(db, *new_parent_id);
        // The parent's kind stays empty for the root level and for a kind text the program does
        // not know.
        if (parent_kind && !node_kind_from_text(*parent_kind)) parent_kind.reset();
      }
      MoveRejection r = move_rejection::ParentKindViolation{kind, std::move(parent_kind)};
      after.then([id = std::string(node_id), kind, r] { emit_move_refusal(id, kind, r); });
      return rejected(std::move(r));
    }
    return std::unexpected(detail::constraint_failure(e));
  }

  // Read back because `updated_at` was set by SQLite and is not known here.
  auto row = query_node_row(db, node_id);
  if (!row) return std::unexpected(sqlite_failure(row.error()));
  after.mutation("node_moved", *row);
  return MoveOutcome{std::move(*row)};
}

// A key refusal as the move answers it: the sibling's refusal by its word, any other by the
// store's message.
MoveRejection key_rejection(const FileServiceError& e) {
  const auto* p = e.get_if<fse::InvalidPosition>();
  // `sibling_position` produces this reason and it is matched here as text, so the two must change
  // together.
  if (p && p->reason == "sibling_id_not_under_parent") return move_rejection::InvalidPosition{p->reason};
  return move_rejection::InvalidPosition{e.message()};
}

}  // namespace

std::expected<MoveOutcome, FileServiceError> move_node(const NotebookConnection& conn,
                                                       std::string_view node_id,
                                                       const std::optional<std::string>& new_parent_id,
                                                       std::string_view position) {
  // A malformed key is the caller's mistake and is answered before anything is touched.
  if (auto c = check_stored_position(position); !c) {
    const auto* p = c.error().get_if<fse::InvalidPosition>();
    return rejected(move_rejection::InvalidPosition{p ? p->reason : c.error().message()});
  }
  // Tested after the key, so a malformed key is answered as such even on a read-only bundle.
  if (conn.read_only()) return std::unexpected(FileServiceError(fse::ReadOnlyBundle{}));

  AfterUnlock after;
  auto result = [&]() -> std::expected<MoveOutcome, FileServiceError> {
    auto guard = db::lock_connection(conn);
    if (!guard) return std::unexpected(guard.error());
    // No savepoint is needed around this: the write is a single UPDATE, which SQLite applies whole
    // or not at all.
    return move_locked(guard->database(), node_id, new_parent_id, std::string(position), after);
  }();
  after.flush();
  return result;
}

std::expected<MoveOutcome, FileServiceError> move_node_to(const NotebookConnection& conn,
                                                          std::string_view node_id,
                                                          const std::optional<std::string>& new_parent_id,
                                                          const NodePosition& place) {
  AfterUnlock after;
  auto result = [&]() -> std::expected<MoveOutcome, FileServiceError> {
    auto guard = db::lock_connection(conn);
    if (!guard) return std::unexpected(guard.error());
    const sqlite::Database& db = guard->database();
    if (conn.read_only()) {
      // Nothing can be written, but a place that names no sibling is still the answer.
      auto key = position_for_insert(db, new_parent_id, place);
      if (!key && key.error().is<fse::InvalidPosition>()) return rejected(key_rejection(key.error()));
      if (!key) return std::unexpected(key.error());
      return std::unexpected(FileServiceError(fse::ReadOnlyBundle{}));
    }
    // Declared after the guard, so it is destroyed first, while the connection is still locked.
    detail::RespaceSavepoint respace(db);
    auto key = detail::key_with_room(db, new_parent_id, place, respace);
    if (!key && key.error().is<fse::InvalidPosition>()) return rejected(key_rejection(key.error()));
    if (!key) return std::unexpected(key.error());
    auto moved = move_locked(db, node_id, new_parent_id, std::move(*key), after);
    // A refused or failed move skips the commit, so siblings re-spaced for it do not keep keys
    // made for a move that never happened.
    if (moved && moved->moved()) {
      if (auto c = respace.commit(); !c) return std::unexpected(sqlite_failure(c.error()));
    }
    return moved;
  }();
  after.flush();
  return result;
}

}  // namespace nodes
}  // namespace quillstow
