// Moving a node with its subtree to another parent or place: the refusals that keep the tree
// sound (cycle, depth, kinds, missing node, bad or taken key) and the move itself.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "file_errors/file_service_error.hpp"
#include "notebook/db.hpp"
#include "notebook/nodes.hpp"

namespace quillstow {

namespace move_rejection {
struct WouldCreateCycle {
  std::string source;
  std::string target;
};
struct ParentKindViolation {
  std::string kind;
  std::optional<std::string> parent_kind;
};
struct NodeNotFound {
  std::string id;
};
struct InvalidPosition {
  std::string reason;
};
struct WouldExceedDepthLimit {
  std::uint32_t observed_at_depth;
};
struct PositionCollisionUnresolvable {
  std::string parent_id;
  std::uint32_t attempted_retries;
};
}  // namespace move_rejection

// A move the tree does not allow; an answer, not an error.
class MoveRejection {
 public:
  using Variant =
      std::variant<move_rejection::WouldCreateCycle, move_rejection::ParentKindViolation,
                   move_rejection::NodeNotFound, move_rejection::InvalidPosition,
                   move_rejection::WouldExceedDepthLimit, move_rejection::PositionCollisionUnresolvable>;

  template <class V>
  requires std::constructible_from<Variant, V&&> MoveRejection(V&& v)
      : v_(std::forward<V>(v)) {}  // NOLINT: implicit on purpose

  const Variant& variant() const { return v_; }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&v_);
  }
  // The word that tags it in the reply: "would_create_cycle", "parent_kind_violation",
  // "node_not_found", "invalid_position", "would_exceed_depth_limit",
  // "position_collision_unresolvable".
  std::string_view word() const;

 private:
  Variant v_;
};

// Moved (with the row as read after the move) or rejected.
struct MoveOutcome {
  std::variant<NodeRow, MoveRejection> result;

  bool moved() const { return std::holds_alternative<NodeRow>(result); }
  const NodeRow* node() const { return std::get_if<NodeRow>(&result); }
  const MoveRejection* rejection() const { return std::get_if<MoveRejection>(&result); }
};

namespace nodes {

// The ancestor walk's bound and the depth a refused move reports.
inline constexpr std::uint32_t move_depth_limit = 64;
// A new parent this many levels below the root (or deeper) is refused.
inline constexpr std::int64_t move_parent_level_limit = 63;
inline constexpr std::uint32_t move_attempts = 4;

// Puts `node_id` and its subtree under `new_parent_id` (absent: the root level) at the key
// `position`, trying the keys after it while they are taken. Writes "node_moved" or a refusal
// event.
std::expected<MoveOutcome, FileServiceError> move_node(const NotebookConnection& conn,
                                                       std::string_view node_id,
                                                       const std::optional<std::string>& new_parent_id,
                                                       std::string_view position);

// The same move to a place among the new parent's children, its key formed under the lock from
// the one or two siblings it lands between. When that key would pass the length cap, the new
// parent's children are re-spaced first, in one savepoint with the move. A place whose sibling
// is not a child of the new parent is refused as `invalid_position` "sibling_id_not_under_parent";
// a key that cannot be formed as `invalid_position` with the store's message.
std::expected<MoveOutcome, FileServiceError> move_node_to(const NotebookConnection& conn,
                                                          std::string_view node_id,
                                                          const std::optional<std::string>& new_parent_id,
                                                          const NodePosition& place);

// On a locked connection: whether putting `node_id` under `new_parent_id` would make a cycle
// or place it 64 or more levels below the root. Nothing when neither.
std::expected<std::optional<MoveRejection>, FileServiceError> ancestors(
    const sqlite::Database& db, std::string_view node_id, const std::optional<std::string>& new_parent_id);

// The failure event of a refusal that has one.
void emit_move_refusal(std::string_view node_id, std::string_view kind, const MoveRejection& rejection);

}  // namespace nodes
}  // namespace quillstow
