// The canvas replies: `GroupDto`, `InstanceDto` (its lifecycle written as the four members
// `lifecycle`, `lifecycle_reason`, `lifecycle_note`, `lifecycle_at`) and `PhotoBlobDto`.
#pragma once

#include <optional>
#include <vector>

#include "canvas/file_import.hpp"
#include "canvas/groups.hpp"
#include "canvas/instances.hpp"
#include "json/codec.hpp"

namespace quillstow::command_dto {

const json::Codec<GroupDto>& group_shape();
const json::Codec<std::vector<GroupDto>>& group_list_shape();
const json::Codec<InstanceDto>& instance_shape();
const json::Codec<std::vector<InstanceDto>>& instance_list_shape();
// The page knows an imported picture as `PhotoBlob`.
const json::Codec<PhotoBlobDto>& photo_blob_shape();
// A picker's answer: the picture, or null when the dialog was cancelled.
const json::Codec<std::optional<PhotoBlobDto>>& picked_photo_shape();

}  // namespace quillstow::command_dto
