#include "protocol/canvas_reply.hpp"

#include <optional>
#include <string>

#include "protocol/reply.hpp"

namespace quillstow::command_dto {

void serialize_group(json::Writer& out, const GroupDto& group) {
  begin_struct(out);
  serialize_str_field(out, "id", group.id);
  serialize_str_field(out, "page_id", group.page_id);
  serialize_opt_str_field(out, "parent_group_id", group.parent_group_id);
  serialize_str_field(out, "settings", group.settings);
  serialize_u32_field(out, "schema_version", group.schema_version);
  serialize_i64_field(out, "created_at", group.created_at);
  serialize_i64_field(out, "updated_at", group.updated_at);
  end_struct(out);
}

void serialize_group_list(json::Writer& out, std::span<const GroupDto> groups) {
  serialize_list(out, groups, serialize_group);
}

void serialize_instance(json::Writer& out, const InstanceDto& instance) {
  begin_struct(out);
  serialize_str_field(out, "id", instance.id);
  serialize_str_field(out, "page_id", instance.page_id);
  serialize_str_field(out, "kind", instance.kind);
  serialize_str_field(out, "source_hash", instance.source_hash);
  serialize_i64_field(out, "x", instance.x);
  serialize_i64_field(out, "y", instance.y);
  serialize_i64_field(out, "width", instance.width);
  serialize_i64_field(out, "height", instance.height);
  serialize_i64_field(out, "z_index", instance.z_index);
  serialize_i64_field(out, "z_minor", instance.z_minor);
  serialize_str_field(out, "settings", instance.settings);
  serialize_u32_field(out, "schema_version", instance.schema_version);
  serialize_i64_field(out, "created_at", instance.created_at);
  serialize_i64_field(out, "updated_at", instance.updated_at);
  serialize_opt_str_field(out, "group_id", instance.group_id);
  const auto& archived = instance.lifecycle.archived;
  serialize_str_field(out, "lifecycle", instance.lifecycle.state_word());
  serialize_opt_str_field(
      out, "lifecycle_reason",
      archived ? std::optional<std::string>(archive_reason_word(archived->reason)) : std::nullopt);
  serialize_opt_str_field(out, "lifecycle_note", archived ? archived->note : std::nullopt);
  serialize_opt_i64_field(out, "lifecycle_at", instance.lifecycle_at);
  end_struct(out);
}

void serialize_instance_list(json::Writer& out, std::span<const InstanceDto> instances) {
  serialize_list(out, instances, serialize_instance);
}

void serialize_photo_blob(json::Writer& out, const PhotoBlobDto& photo) {
  begin_struct(out);
  serialize_str_field(out, "blob_sha256", photo.blob_sha256);
  serialize_u64_field(out, "size_bytes", photo.size_bytes);
  serialize_str_field(out, "mime", photo.mime);
  serialize_u32_field(out, "intrinsic_width", photo.intrinsic_width);
  serialize_u32_field(out, "intrinsic_height", photo.intrinsic_height);
  serialize_bool_field(out, "deduped", photo.deduped);
  end_struct(out);
}

}  // namespace quillstow::command_dto
