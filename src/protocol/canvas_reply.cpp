/*
 * Turns canvas values into JSON through write-side codecs. A function builds its codec as a local
 * static on first call and returns a reference to it, so one codec can take another from a sibling
 * function regardless of the order in which translation units initialise. List and optional codecs
 * wrap the single item's shape, so a group or instance is written alike alone or inside a list. An
 * instance's archived state is one optional in C++ but flat members in JSON; the small helper
 * functions do that flattening when the reply is written.
 */
#include "protocol/canvas_reply.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "json/containers.hpp"
#include "json/shape.hpp"

namespace quillstow::command_dto {

namespace {

// Builds an owned string, so the written word does not depend on the lifetime of whatever
// state_word() returns.
std::string lifecycle_word(const InstanceDto& instance) {
  return std::string(instance.lifecycle.state_word());
}

// Reason and note exist only for an archived instance; an active one writes both as null.
std::optional<std::string> lifecycle_reason(const InstanceDto& instance) {
  // Bound by reference, so no archive record is copied; it may be dereferenced only after the
  // emptiness test that follows.
  const auto& archived = instance.lifecycle.archived;
  if (!archived) return std::nullopt;
  return std::string(archive_reason_word(archived->reason));
}

// Gives null both for an active instance and for one archived without a note, so a reader must
// look at `lifecycle`, not at this member, to tell the two apart.
std::optional<std::string> lifecycle_note(const InstanceDto& instance) {
  const auto& archived = instance.lifecycle.archived;
  return archived ? archived->note : std::nullopt;
}

// An instance's kind: written as stored, typed as the kinds the instance store knows, so the page
// keys its per-kind tables by them and a kind it leaves out fails its type check.
class InstanceKindWord final : public json::Codec<std::string> {
 public:
  std::string_view expecting() const override { return "an instance kind"; }
  // Refuses without touching the reader, so no input is consumed.
  std::expected<std::string, json::DecodeError> read(json::Reader&) const override { return refused(); }
  std::expected<std::string, json::DecodeError> decode(const json::Value&) const override {
    return refused();
  }
  // Does not compare the kind with the known words: a stored kind outside the list still goes out
  // unchanged, although the TypeScript type does not name it.
  void write(json::Writer& out, const std::string& kind) const override { out.string(kind); }
  void typescript(std::string& out) const override {
    // The separator starts empty and std::exchange swaps in the bar after its first use, so it
    // stands only between words: for the words a and b the output is "a" | "b", with no bar at
    // either end.
    const char* between = "";
    for (std::string_view word : instance_kind::words) {
      out += std::exchange(between, " | ");
      out += '"';
      out += word;
      out += '"';
    }
  }

 private:
  // Both reading overrides end here, so a caller that tries to decode a reply gets an error value
  // and never a partly filled string.
  static std::expected<std::string, json::DecodeError> refused() {
    return std::unexpected(json::DecodeError{"a reply shape is written, never read"});
  }
};

}  // namespace

// No row names a codec, so the one used follows from the field's type; changing a field's type in
// GroupDto can therefore change the JSON without any edit here.
const json::Codec<GroupDto>& group_shape() {
  static const json::Shape<GroupDto> shape("GroupDto",
                                           {
                                               json::member("id", &GroupDto::id),
                                               json::member("page_id", &GroupDto::page_id),
                                               json::member("parent_group_id", &GroupDto::parent_group_id),
                                               json::member("settings", &GroupDto::settings),
                                               json::member("schema_version", &GroupDto::schema_version),
                                               json::member("created_at", &GroupDto::created_at),
                                               json::member("updated_at", &GroupDto::updated_at),
                                           });
  return shape;
}

const json::Codec<std::vector<GroupDto>>& group_list_shape() {
  // Calling group_shape() in the initialiser finishes the element shape before the list exists,
  // and statics are destroyed in reverse order, so the list never outlives the shape it was given.
  static const json::ListCodec<GroupDto> list(group_shape());
  return list;
}

// Mixes three sources: rows read straight from a field, `kind` with its own codec, and three
// computed rows that call the helpers above with the whole instance. `lifecycle_at` is a plain
// field, so it is not tied here to the archived record the helpers look at.
const json::Codec<InstanceDto>& instance_shape() {
  // Static and declared ahead of the shape, so it is ready when the `kind` row takes it and is
  // still there when the shape is destroyed.
  static const InstanceKindWord instance_kind_word;
  static const json::Shape<InstanceDto> shape(
      "InstanceDto", {
                         json::member("id", &InstanceDto::id),
                         json::member("page_id", &InstanceDto::page_id),
                         json::member("kind", &InstanceDto::kind, instance_kind_word),
                         json::member("source_hash", &InstanceDto::source_hash),
                         json::member("x", &InstanceDto::x),
                         json::member("y", &InstanceDto::y),
                         json::member("width", &InstanceDto::width),
                         json::member("height", &InstanceDto::height),
                         json::member("z_index", &InstanceDto::z_index),
                         json::member("z_minor", &InstanceDto::z_minor),
                         json::member("settings", &InstanceDto::settings),
                         json::member("schema_version", &InstanceDto::schema_version),
                         json::member("created_at", &InstanceDto::created_at),
                         json::member("updated_at", &InstanceDto::updated_at),
                         json::member("group_id", &InstanceDto::group_id),
                         json::computed("lifecycle", &lifecycle_word),
                         json::computed("lifecycle_reason", &lifecycle_reason),
                         json::computed("lifecycle_note", &lifecycle_note),
                         json::member("lifecycle_at", &InstanceDto::lifecycle_at),
                     });
  return shape;
}

const json::Codec<std::vector<InstanceDto>>& instance_list_shape() {
  static const json::ListCodec<InstanceDto> list(instance_shape());
  return list;
}

const json::Codec<PhotoBlobDto>& photo_blob_shape() {
  static const json::Shape<PhotoBlobDto> shape(
      "PhotoBlob", {
                       json::member("blob_sha256", &PhotoBlobDto::blob_sha256),
                       json::member("size_bytes", &PhotoBlobDto::size_bytes),
                       json::member("mime", &PhotoBlobDto::mime),
                       json::member("intrinsic_width", &PhotoBlobDto::intrinsic_width),
                       json::member("intrinsic_height", &PhotoBlobDto::intrinsic_height),
                       json::member("deduped", &PhotoBlobDto::deduped),
                   });
  return shape;
}

// Wraps the shape of a single photo, so a picked photo has the same members as one answered
// through photo_blob_shape().
const json::Codec<std::optional<PhotoBlobDto>>& picked_photo_shape() {
  static const json::OptionalCodec<PhotoBlobDto> picked(photo_blob_shape());
  return picked;
}

const json::Codec<ResolveCanvasReply>& resolved_canvas_shape() {
  static const json::Shape<ResolveCanvasReply> shape("",
                                                     {json::member("page_id", &ResolveCanvasReply::page_id)});
  return shape;
}

const json::Codec<GroupDeleteOutcome>& group_delete_shape() {
  static const json::Shape<GroupDeleteOutcome> shape(
      "", {
              json::member("cascaded_child_groups", &GroupDeleteOutcome::cascaded_child_groups),
              json::member("ungrouped_instances", &GroupDeleteOutcome::ungrouped_instances),
          });
  return shape;
}

const json::Codec<InstanceDoc>& stored_doc_shape() {
  static const json::Shape<InstanceDoc> shape(
      "StoredDocReply", {
                            json::member("data", &InstanceDoc::data),
                            json::member("schema_version", &InstanceDoc::schema_version),
                        });
  return shape;
}

// The bytes sit in a std::string but need not be text, so the row names json::byte_numbers()
// instead of leaving the choice to the field's type. A file holding the two bytes 0x00 and 0xFF is
// written as [0,255], which no text encoding could alter.
const json::Codec<BlobBytes>& blob_bytes_shape() {
  static const json::Shape<BlobBytes> shape(
      "BlobBytesReply", {
                            json::member("bytes", &BlobBytes::bytes, json::byte_numbers()),
                            json::member("mime", &BlobBytes::mime),
                        });
  return shape;
}

}  // namespace quillstow::command_dto
