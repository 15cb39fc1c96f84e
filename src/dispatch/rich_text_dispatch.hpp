// The command bodies of rich-text canvases: reading a document, creating a canvas seeded with a
// blank paragraph or heading, and saving a document with its search rows.
#pragma once

#include <expected>
#include <string>

#include "dispatch/instance_dispatch_docs.hpp"
#include "dispatch/notebook_handle.hpp"
#include "protocol/document_requests.hpp"

// Refusals and store failures answer the message alone; the kind word goes into the `reason` of
// "instance_rejected" (read-only counts as `internal`).
namespace quillstow::rich_text_dispatch {

inline constexpr std::string_view doc_too_large_text = "rich_text doc exceeds 8388608 byte cap";
inline constexpr std::string_view read_failed_text = "internal: rich_text read failed";
inline constexpr std::string_view doc_missing_text = "rich_text doc not found";
inline constexpr std::string_view not_rich_text_text = "instance is not a rich_text canvas";
inline constexpr std::string_view seed_failed_text = "rich_text doc seed failed";

// Reads the stored document whatever the instance's kind; records nothing.
std::expected<instance_dispatch::DocReply, std::string> get_rich_text_instance(
    NotebookHandle& handle, const command_dto::GetRichTextInstanceRequest& request);

// The canvas and its document go in two transactions; a document that cannot be seeded takes the
// new canvas away again. A page being opened starts with a level-1 heading when the notebook's
// settings ask for it.
std::expected<InstanceDto, std::string> create_rich_text_instance(
    NotebookHandle& handle, const command_dto::CreateRichTextInstanceRequest& request);

// Replaces the document of a rich-text canvas and rewrites its search rows.
std::expected<void, std::string> set_rich_text_instance_doc(
    NotebookHandle& handle, const command_dto::SetRichTextInstanceDocRequest& request);

}  // namespace quillstow::rich_text_dispatch
