#include "commands/tree_node_tasks.hpp"

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "commands/command_frame.hpp"
#include "dispatch/hierarchy_dispatch.hpp"
#include "json/shape.hpp"
#include "protocol/node_reply.hpp"
#include "protocol/shared_records.hpp"
#include "protocol/tree_requests.hpp"

namespace quillstow::commands {
namespace {

namespace dto = command_dto;

// The bodies that take the bare node id of a `NodeRef`.
template <auto body>
auto by_node_id(NotebookHandle& handle, const dto::NodeRef& ref) {
  return body(handle, ref.node_id);
}

std::expected<void, std::string> delete_node(NotebookHandle& handle, const dto::NodeRef& ref) {
  return hierarchy_dispatch::delete_node(handle, ref.node_id);
}

// A member that is always one word: it tells the page which form of a reply it holds.
template <class Rec>
class FormWord final : public json::OutField<Rec> {
 public:
  FormWord(std::string_view name, std::string_view word) : json::OutField<Rec>(name), word_(word) {}
  void write(json::Writer& out, const Rec&) const override { out.string(word_); }
  void typescript(std::string& out) const override {
    out += this->name();
    out += ": \"";
    out += word_;
    out += '"';
  }

 private:
  std::string_view word_;
};

template <class Rec>
json::OutRow<Rec> form_word(std::string_view name, std::string_view word) {
  return std::make_shared<FormWord<Rec>>(name, word);
}

// `MoveRejection`: the word that tags it (as `MoveRejection::word` names it), then the variant's
// members in their order; each variant is a form of its own.
class MoveRejectionCodec final : public json::Codec<MoveRejection>, public json::NamedType {
 public:
  MoveRejectionCodec() { json::add_named_type(*this); }

  std::string_view expecting() const override { return type_name(); }
  std::expected<MoveRejection, json::DecodeError> read(json::Reader&) const override { return refused(); }
  std::expected<MoveRejection, json::DecodeError> decode(const json::Value&) const override {
    return refused();
  }
  void write(json::Writer& out, const MoveRejection& rejection) const override {
    std::visit([&](const auto& r) { std::get<json::Shape<std::decay_t<decltype(r)>>>(forms_).write(out, r); },
               rejection.variant());
  }
  void typescript(std::string& out) const override { out += type_name(); }
  std::string_view type_name() const override { return "MoveRejection"; }
  void definition(std::string& out) const override {
    out += "export type MoveRejection = ";
    const char* between = "";
    std::apply(
        [&](const auto&... form) { ((out += std::exchange(between, " | "), form.typescript(out)), ...); },
        forms_);
    out += ";\n";
  }

 private:
  static std::expected<MoveRejection, json::DecodeError> refused() {
    return std::unexpected(json::DecodeError{"a reply shape is written, never read"});
  }

  using Cycle = move_rejection::WouldCreateCycle;
  using Kind = move_rejection::ParentKindViolation;
  using NotFound = move_rejection::NodeNotFound;
  using Position = move_rejection::InvalidPosition;
  using Depth = move_rejection::WouldExceedDepthLimit;
  using Collision = move_rejection::PositionCollisionUnresolvable;
  std::tuple<json::Shape<Cycle>, json::Shape<Kind>, json::Shape<NotFound>, json::Shape<Position>,
             json::Shape<Depth>, json::Shape<Collision>>
      forms_{
          json::Shape<Cycle>(
              "", {form_word<Cycle>("rejection", "would_create_cycle"),
                   json::member("source", &Cycle::source), json::member("target", &Cycle::target)}),
          json::Shape<Kind>(
              "", {form_word<Kind>("rejection", "parent_kind_violation"), json::member("kind", &Kind::kind),
                   json::member("parent_kind", &Kind::parent_kind)}),
          json::Shape<NotFound>(
              "", {form_word<NotFound>("rejection", "node_not_found"), json::member("id", &NotFound::id)}),
          json::Shape<Position>("", {form_word<Position>("rejection", "invalid_position"),
                                     json::member("reason", &Position::reason)}),
          json::Shape<Depth>("", {form_word<Depth>("rejection", "would_exceed_depth_limit"),
                                  json::member("observed_at_depth", &Depth::observed_at_depth)}),
          json::Shape<Collision>("", {form_word<Collision>("rejection", "position_collision_unresolvable"),
                                      json::member("parent_id", &Collision::parent_id),
                                      json::member("attempted_retries", &Collision::attempted_retries)}),
      };
};

const json::Codec<MoveRejection>& move_rejection_reply() {
  static const MoveRejectionCodec codec;
  return codec;
}

// `MoveNodeReply`: {"status":"moved","node":…} or {"status":"rejected","rejection":{…}}.
class MoveNodeReplyCodec final : public json::Codec<MoveOutcome>, public json::NamedType {
 public:
  // The records it names are made first, so the map defines them too.
  MoveNodeReplyCodec() {
    dto::node_reply();
    move_rejection_reply();
    json::add_named_type(*this);
  }

  std::string_view expecting() const override { return type_name(); }
  std::expected<MoveOutcome, json::DecodeError> read(json::Reader&) const override { return refused(); }
  std::expected<MoveOutcome, json::DecodeError> decode(const json::Value&) const override {
    return refused();
  }
  void write(json::Writer& out, const MoveOutcome& outcome) const override {
    out.begin_object();
    out.key("status");
    if (const NodeRow* node = outcome.node()) {
      out.string("moved");
      out.key("node");
      dto::node_reply().write(out, *node);
    } else {
      out.string("rejected");
      out.key("rejection");
      move_rejection_reply().write(out, *outcome.rejection());
    }
    out.end_object();
  }
  void typescript(std::string& out) const override { out += type_name(); }
  std::string_view type_name() const override { return "MoveNodeReply"; }
  void definition(std::string& out) const override {
    out += "export type MoveNodeReply = { status: \"moved\"; node: ";
    dto::node_reply().typescript(out);
    out += "; } | { status: \"rejected\"; rejection: ";
    move_rejection_reply().typescript(out);
    out += "; };\n";
  }

 private:
  static std::expected<MoveOutcome, json::DecodeError> refused() {
    return std::unexpected(json::DecodeError{"a reply shape is written, never read"});
  }
};

const json::Codec<MoveOutcome>& move_node_reply() {
  static const MoveNodeReplyCodec codec;
  return codec;
}

using enum Arg;
namespace tree = hierarchy_dispatch;

constexpr std::array<Command, 8> tasks{{
    {"get_node", on_worker<Takes<handle, req>, dto::node_ref_codec, by_node_id<tree::get_node>,
                           dto::optional_node_reply>},
    {"get_children", on_worker<Takes<handle, req>, dto::get_children_request_codec, tree::get_children,
                               dto::node_list_reply>},
    {"insert_node", on_worker<Takes<handle, req>, dto::new_node_codec, tree::insert_node, dto::node_reply>},
    {"rename_node",
     on_worker<Takes<handle, req>, dto::rename_request_codec, tree::rename_node, dto::node_reply>},
    {"delete_node", on_worker<Takes<handle, req>, dto::node_ref_codec, delete_node>},
    {"clone_node",
     on_worker<Takes<handle, req>, dto::node_ref_codec, by_node_id<tree::clone_node>, dto::node_reply>},
    {"set_node_settings", on_worker<Takes<handle, req>, dto::set_node_settings_request_codec,
                                    tree::set_node_settings, dto::node_reply>},
    {"move_node",
     on_worker<Takes<handle, req>, dto::move_node_request_codec, tree::move_node, move_node_reply>},
}};

}  // namespace

std::span<const Command> tree_node_tasks() { return tasks; }

}  // namespace quillstow::commands
