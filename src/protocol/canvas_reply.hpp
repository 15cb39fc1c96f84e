// The canvas replies: `GroupDto`, `InstanceDto` (its lifecycle written as the four members
// `lifecycle`, `lifecycle_reason`, `lifecycle_note`, `lifecycle_at`) and `PhotoBlobDto`.
#pragma once

#include <span>

#include "canvas/file_import.hpp"
#include "canvas/groups.hpp"
#include "canvas/instances.hpp"
#include "json/writer.hpp"

namespace quillstow::command_dto {

void serialize_group(json::Writer& out, const GroupDto& group);
void serialize_group_list(json::Writer& out, std::span<const GroupDto> groups);
void serialize_instance(json::Writer& out, const InstanceDto& instance);
void serialize_instance_list(json::Writer& out, std::span<const InstanceDto> instances);
void serialize_photo_blob(json::Writer& out, const PhotoBlobDto& photo);

}  // namespace quillstow::command_dto
