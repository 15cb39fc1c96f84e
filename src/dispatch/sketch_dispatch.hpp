// The command bodies of sketch canvases: reading a sketch document, creating a sketch canvas
// with its blank document, and saving strokes onto a sketch or a picture.
#pragma once

#include <expected>
#include <string>

#include "dispatch/instance_dispatch_docs.hpp"
#include "dispatch/notebook_handle.hpp"
#include "protocol/document_requests.hpp"

// Refusals and store failures answer the message alone; the kind word goes into the `reason` of
// "instance_rejected" (read-only counts as `internal`). Nothing here is indexed for search.
namespace quillstow::sketch_dispatch {

inline constexpr std::string_view doc_too_large_text = "sketch doc exceeds 8388608 byte cap";
inline constexpr std::string_view read_failed_text = "internal: sketch read failed";
inline constexpr std::string_view doc_missing_text = "sketch doc not found";
inline constexpr std::string_view cannot_hold_strokes_text =
    "instance cannot hold strokes (not a sketch or picture)";

// Reads the stored document whatever the instance's kind; records nothing.
std::expected<instance_dispatch::DocReply, std::string> get_sketch_instance(
    NotebookHandle& handle, const command_dto::GetSketchInstanceRequest& request);

// The canvas and its blank document in one transaction: either both are stored or neither.
std::expected<InstanceDto, std::string> create_sketch_instance(
    NotebookHandle& handle, const command_dto::CreateSketchInstanceRequest& request);

// Replaces the document of a sketch, or of a picture (which gets its document on the first save).
std::expected<void, std::string> set_sketch_instance_doc(
    NotebookHandle& handle, const command_dto::SetSketchInstanceDocRequest& request);

}  // namespace quillstow::sketch_dispatch
