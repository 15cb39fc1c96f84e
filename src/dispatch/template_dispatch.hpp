// The page template bodies: a template made next to a page, a page made from a template, every
// canvas of one page copied onto another, and the rewrite of a copied page's own settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "dispatch/notebook_handle.hpp"
#include "dispatch/template_dispatch_copy.hpp"
#include "notebook/nodes.hpp"
#include "notebook/sqlite.hpp"
#include "protocol/tree_requests.hpp"

namespace quillstow::template_dispatch {

inline constexpr std::size_t max_page_settings_bytes = 65536;

// 36 bytes, each an ASCII hex digit (either case) or "-"; where the dashes stand is not checked.
bool is_id_shaped(std::string_view id);

// Each body holds the open notebook for its whole run and the connection lock over one deferred
// transaction; nothing it wrote survives a failure, except the placeholder blob `make_template`
// stores before it takes the connection lock. None of them touches the search index. The error
// is the message the command answers.

// A new template page after the source page's siblings, named "<name> (template)", flagged
// `is_template`, with the canvases copied in drop-content mode.
std::expected<NodeRow, std::string> make_template(NotebookHandle& handle, std::string_view source_page_id);

// A new page at the end of `parent_id` as a full copy of the template page (any page serves),
// named without the template's trailing " (template)".
std::expected<NodeRow, std::string> new_from_template(NotebookHandle& handle,
                                                      std::string_view template_page_id,
                                                      std::string_view parent_id);

// Adds a copy of every instance and group of the source page to the destination page (which may
// be the same page); answers how many instances were copied. The destination's own settings stay.
std::expected<std::uint32_t, std::string> copy_page_canvases(NotebookHandle& handle,
                                                             std::string_view source_page_id,
                                                             std::string_view dest_page_id);

// The same bodies on the decoded request records.
inline std::expected<NodeRow, std::string> make_template(NotebookHandle& handle,
                                                         const command_dto::MakeTemplateRequest& req) {
  return make_template(handle, req.source_page_id);
}
inline std::expected<NodeRow, std::string> new_from_template(NotebookHandle& handle,
                                                             const command_dto::NewFromTemplateRequest& req) {
  return new_from_template(handle, req.template_page_id, req.parent_id);
}
inline std::expected<std::uint32_t, std::string> copy_page_canvases(
    NotebookHandle& handle, const command_dto::CopyPageCanvasesRequest& req) {
  return copy_page_canvases(handle, req.source_page_id, req.dest_page_id);
}

// Writes the source page's settings into the target page with the instance references
// (`formTabOrder`, `formDestination`'s canvas `id`, `formTargetId`) moved to the copies. NULL
// settings leave the target alone; settings that are not a JSON object are copied unchanged.
std::expected<void, std::string> rewrite_page_settings(const sqlite::Database& db,
                                                       std::string_view source_page_id,
                                                       std::string_view target_page_id,
                                                       const InstanceIdMap& ids);

}  // namespace quillstow::template_dispatch
