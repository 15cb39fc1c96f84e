// Page settings and the template flag: the two per-page values besides name and place, which
// only pages accept.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "file_errors/file_service_error.hpp"
#include "notebook/db.hpp"
#include "notebook/nodes.hpp"

namespace quillstow::nodes {

// Longest settings text a page takes, in bytes.
inline constexpr std::size_t max_settings_bytes = 65536;

// Replaces the page's settings text whole (absent: NULL); the text is opaque here and is not
// parsed. Writes "node_settings_set". Works inside archived subtrees.
std::expected<NodeRow, FileServiceError> set_node_settings(const NotebookConnection& conn,
                                                           std::string_view id,
                                                           const std::optional<std::string>& settings);

// Marks or unmarks a page as a template. Writes "node_template_set". Works inside archived
// subtrees.
std::expected<NodeRow, FileServiceError> set_template_flag(const NotebookConnection& conn,
                                                           std::string_view id, bool is_template);

}  // namespace quillstow::nodes
