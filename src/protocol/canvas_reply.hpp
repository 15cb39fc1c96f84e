// The canvas replies: `GroupDto`, `InstanceDto` (its lifecycle written as the four members
// `lifecycle`, `lifecycle_reason`, `lifecycle_note`, `lifecycle_at`), `PhotoBlobDto`, and the
// answers of resolving a canvas, deleting a group, reading a stored document and a stored file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "canvas/file_import.hpp"
#include "canvas/groups.hpp"
#include "canvas/instance_docs.hpp"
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

// What `resolve_canvas` answers: the page the canvas is on, none when there is no such canvas.
struct ResolveCanvasReply {
  std::optional<std::string> page_id;
  friend bool operator==(const ResolveCanvasReply&, const ResolveCanvasReply&) = default;
};
// {"page_id":…}.
const json::Codec<ResolveCanvasReply>& resolved_canvas_shape();
// {"cascaded_child_groups":…,"ungrouped_instances":…}.
const json::Codec<GroupDeleteOutcome>& group_delete_shape();
// `StoredDocReply`: the stored document as a JSON string, byte for byte (the page parses it
// itself), and its schema version.
const json::Codec<InstanceDoc>& stored_doc_shape();

// A stored file's bytes and its media type, as `get_blob_bytes` answers them.
struct BlobBytes {
  std::string bytes;
  std::string mime;
};
// `BlobBytesReply`: {"bytes":[…],"mime":"…"}, every byte as a decimal number, in file order.
const json::Codec<BlobBytes>& blob_bytes_shape();

}  // namespace quillstow::command_dto
