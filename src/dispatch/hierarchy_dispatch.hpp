// The command bodies of the node tree: reading, inserting, renaming, moving, copying, deleting,
// archiving and the node settings, each in the open-notebook frame with its index upkeep.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch/notebook_handle.hpp"
#include "file_errors/file_service_error.hpp"
#include "notebook/nodes.hpp"
#include "notebook/nodes_move.hpp"
#include "protocol/tree_requests.hpp"

// Every body answers its reply or one error text: the frame's refusals, the node store's message,
// or a text of its own below. The store writes the hierarchy events; the index upkeep after a
// successful change records its own and never changes the reply.
namespace quillstow::hierarchy_dispatch {

// The key of a node placed under a parent without children.
inline constexpr std::string_view first_position = "80";
inline constexpr std::string_view archive_folder_name = ".archive";
inline constexpr std::string_view invalid_archive_reason_text = "invalid_lifecycle: invalid archive reason";
inline constexpr std::string_view sibling_not_under_parent = "sibling_id_not_under_parent";

// The archive folder of a notebook: `.archive` under its bundle root.
std::filesystem::path archive_folder(const std::filesystem::path& bundle_root);

// The error text of `archive_node` and `retrieve_node` for a store error.
std::string map_lifecycle_error(const FileServiceError& error);

std::expected<std::optional<NodeRow>, std::string> get_node(NotebookHandle& handle, std::string_view node_id);
std::expected<std::vector<NodeRow>, std::string> get_children(NotebookHandle& handle,
                                                              const command_dto::GetChildrenRequest& request);
std::expected<NodeRow, std::string> insert_node(NotebookHandle& handle, const NewNode& request);
std::expected<NodeRow, std::string> rename_node(NotebookHandle& handle,
                                                const command_dto::RenameRequest& request);
// Moved (the row after the move) or rejected; rejections and errors change nothing.
std::expected<MoveOutcome, std::string> move_node(NotebookHandle& handle,
                                                  const command_dto::MoveNodeRequest& request);
std::expected<NodeRow, std::string> clone_node(NotebookHandle& handle, std::string_view node_id);
// Collects the subtree's index rows and tagged items first (the delete cascades), deletes, then
// drops both. A failed delete touches nothing else.
std::expected<void, std::string> delete_node(NotebookHandle& handle, std::string_view node_id);
// The reason is checked before the notebook is looked at.
std::expected<NodeRow, std::string> archive_node(NotebookHandle& handle,
                                                 const command_dto::ArchiveNodeRequest& request);
std::expected<NodeRow, std::string> retrieve_node(NotebookHandle& handle, std::string_view node_id);
// The path of the written archive file.
std::expected<std::string, std::string> migrate_node(NotebookHandle& handle, std::string_view node_id);
std::expected<NodeRow, std::string> set_node_settings(NotebookHandle& handle,
                                                      const command_dto::SetNodeSettingsRequest& request);
std::expected<NodeRow, std::string> set_template_flag(NotebookHandle& handle,
                                                      const command_dto::SetTemplateFlagRequest& request);

}  // namespace quillstow::hierarchy_dispatch
