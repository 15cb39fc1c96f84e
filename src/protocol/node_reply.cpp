/*
 * Describes how nodes, move results and notebook lists are written as JSON. The single node, the
 * lists, the opened notebook and the moved node all rest on one node shape, so a field added there
 * appears in each. Move results and rejections come in several forms: a selector function returns
 * a pointer when its form applies and null otherwise, and a fixed word tells the page which form
 * it got. The functions call one another while building their statics, so those calls must never
 * form a cycle.
 */
#include "protocol/node_reply.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "json/shape.hpp"
#include "protocol/enumerations.hpp"
#include "protocol/reply.hpp"

namespace quillstow::command_dto {

namespace {

// The column is a count the schema keeps; the reply carries it as a 32-bit count.
std::uint32_t child_count(const NodeRow& node) {
  // The clamp has to come before the cast, which would wrap: -1 would turn into 4294967295 and
  // 4294967296 into 0, whereas clamped they give 0 and 4294967295. Clamping as `std::int64_t` lets
  // the 32-bit maximum be compared without loss.
  return static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(node.child_count, 0, std::numeric_limits<std::uint32_t>::max()));
}

// The word a rejection of type T is tagged with in the reply, as the rejection itself names it.
template <class T>
std::string_view rejection_word() {
  // Builds a default `T` only to ask for its word, so each rejection type must be
  // default-constructible. The view is used after that temporary is gone, so `word()` has to refer
  // to text that outlives the object, such as a literal.
  return MoveRejection(T{}).word();
}

// Gives null when the rejection holds another alternative, which is how a form that does not apply
// is passed over.
template <class T>
const T* rejection_of(const MoveRejection& rejection) {
  return rejection.get_if<T>();
}

// Both selectors test `moved()` with opposite results, so for any outcome exactly one returns a
// pointer and exactly one form of the move reply applies.
const MoveOutcome* when_moved(const MoveOutcome& outcome) { return outcome.moved() ? &outcome : nullptr; }
const MoveOutcome* when_rejected(const MoveOutcome& outcome) { return outcome.moved() ? nullptr : &outcome; }
// Requires a moved outcome: `node()` is dereferenced unchecked, relying on `when_moved` having
// chosen the form. The row is returned by value.
NodeRow moved_node(const MoveOutcome& outcome) { return *outcome.node(); }
// Requires a rejected outcome in the same way, relying on `when_rejected`.
MoveRejection rejection(const MoveOutcome& outcome) { return *outcome.rejection(); }

}  // namespace

const json::Codec<NodeRow>& node_reply() {
  // `child_count` is computed because the stored number must be clamped and narrowed first; `kind`
  // needs the word codec to go out as a word. The shape's name, `NodeRecord`, differs from the C++
  // type's.
  static const json::Shape<NodeRow> shape("NodeRecord",
                                          {
                                              json::member("id", &NodeRow::id),
                                              json::member("kind", &NodeRow::kind, node_kind_codec()),
                                              json::member("parent_id", &NodeRow::parent_id),
                                              json::member("name", &NodeRow::name),
                                              json::member("position", &NodeRow::position),
                                              json::computed("child_count", &child_count),
                                              json::member("is_template", &NodeRow::is_template),
                                              json::member("is_archived", &NodeRow::is_archived),
                                              json::member("settings", &NodeRow::settings),
                                              json::member("created_at", &NodeRow::created_at),
                                              json::member("updated_at", &NodeRow::updated_at),
                                          });
  return shape;
}

const json::Codec<std::vector<NodeRow>>& node_list_reply() {
  // Calling `node_reply()` here builds the node shape first if nobody has used it yet, so the
  // order in which callers ask for these codecs does not matter.
  static const json::ListCodec<NodeRow> list(node_reply());
  return list;
}

const json::Codec<std::optional<NodeRow>>& optional_node_reply() {
  static const json::OptionalCodec<NodeRow> optional(node_reply());
  return optional;
}

const json::Codec<OpenedNotebook>& opened_notebook_reply() {
  static const json::Shape<OpenedNotebook> shape(
      "OpenedNotebook", {json::member("root_nodes", &OpenedNotebook::root_nodes, node_list_reply())});
  return shape;
}

// Each rejection type gets a form with its own fields. The tag word comes from the rejection
// itself, so the reply cannot drift from it, but a new alternative still needs a form added here.
const json::Codec<MoveRejection>& move_rejection_reply() {
  using Cycle = move_rejection::WouldCreateCycle;
  using Kind = move_rejection::ParentKindViolation;
  using NotFound = move_rejection::NodeNotFound;
  using Position = move_rejection::InvalidPosition;
  using Depth = move_rejection::WouldExceedDepthLimit;
  using Collision = move_rejection::PositionCollisionUnresolvable;
  static const json::Forms<MoveRejection> forms(
      "MoveRejection",
      {
          json::form(&rejection_of<Cycle>,
                     {json::form_word<Cycle>("rejection", rejection_word<Cycle>()),
                      json::member("source", &Cycle::source), json::member("target", &Cycle::target)}),
          json::form(&rejection_of<Kind>,
                     {json::form_word<Kind>("rejection", rejection_word<Kind>()),
                      json::member("kind", &Kind::kind), json::member("parent_kind", &Kind::parent_kind)}),
          json::form(&rejection_of<NotFound>,
                     {json::form_word<NotFound>("rejection", rejection_word<NotFound>()),
                      json::member("id", &NotFound::id)}),
          json::form(&rejection_of<Position>,
                     {json::form_word<Position>("rejection", rejection_word<Position>()),
                      json::member("reason", &Position::reason)}),
          json::form(&rejection_of<Depth>, {json::form_word<Depth>("rejection", rejection_word<Depth>()),
                                            json::member("observed_at_depth", &Depth::observed_at_depth)}),
          json::form(&rejection_of<Collision>,
                     {json::form_word<Collision>("rejection", rejection_word<Collision>()),
                      json::member("parent_id", &Collision::parent_id),
                      json::member("attempted_retries", &Collision::attempted_retries)}),
      });
  return forms;
}

// The word `rejection` occurs on two levels: the outer member holds the object, and inside it the
// same name holds the tag. A missing node gives
// `{"status":"rejected","rejection":{"rejection":…,"id":"n1"}}`.
const json::Codec<MoveOutcome>& move_node_reply() {
  // The records it names are made first, so the map defines them before it.
  static const json::Forms<MoveOutcome> forms(
      "MoveNodeReply",
      {
          json::form(&when_moved, {json::form_word<MoveOutcome>("status", "moved"),
                                   json::computed("node", &moved_node, node_reply())}),
          json::form(&when_rejected, {json::form_word<MoveOutcome>("status", "rejected"),
                                      json::computed("rejection", &rejection, move_rejection_reply())}),
      });
  return forms;
}

// Only `archive_path` goes out; another member would need its own entry here.
const json::Codec<MigratedNode>& migrated_node_reply() {
  static const json::Shape<MigratedNode> shape("",
                                               {json::member("archive_path", &MigratedNode::archive_path)});
  return shape;
}

const json::Codec<std::vector<NotebookListEntry>>& notebook_list_reply() {
  static const json::Shape<NotebookListEntry> shape(
      "RootNotebook", {
                          json::member("name", &NotebookListEntry::name),
                          json::member("path", &NotebookListEntry::path),
                          json::member("notebook_id", &NotebookListEntry::notebook_id),
                      });
  // Built from `shape`, which therefore has to be declared first and be static as well.
  static const json::ListCodec<NotebookListEntry> list(shape);
  return list;
}

}  // namespace quillstow::command_dto
