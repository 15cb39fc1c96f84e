// The command bodies of canvas instances (list, resolve, create, update, delete, archive,
// retrieve) and what other bodies share with them: the reply record, the error mapping and the
// blob store of the open notebook.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "canvas/blob_store.hpp"
#include "canvas/instances.hpp"
#include "dispatch/content_frame.hpp"
#include "dispatch/notebook_handle.hpp"
#include "protocol/canvas_reply.hpp"
#include "protocol/canvas_requests.hpp"

// Each body answers its reply or the message alone; the kind word of a refusal goes only into
// the `reason` of "instance_rejected" on "quillstow.instance_mutation_failed". The frame's own
// refusals record nothing.
namespace quillstow::instance_dispatch {

inline constexpr std::string_view stream = "quillstow.instance_mutation";
inline constexpr std::string_view link_stream = "quillstow.notebook_link";
inline constexpr std::size_t max_settings_bytes = 65536;
inline constexpr std::string_view settings_too_large_text = "instance settings exceed 65536 byte cap";
inline constexpr std::string_view invalid_geometry_text = "instance width/height must be > 0";
inline constexpr std::string_view invalid_archive_reason_text = "invalid archive reason";
inline constexpr std::string_view invalid_canvas_reference_text = "invalid canvas reference";

// The area of the instance bodies: its failure stream, rejection event and fixed texts.
extern const dispatch::Area area;

// The reply record of an instance; the stored row already carries every field in reply form.
InstanceDto instance_reply(const InstanceDto& row);

// The kind word and message of a store error.
dispatch::AreaError map_instance_error(const FileServiceError& error);

// The refusals of a placement that need no notebook: settings over the cap, then a width or
// height below 1. Records the rejection and gives the message; none when the placement is fine.
std::optional<std::string> refuse_placement(std::string_view settings, std::int64_t width,
                                            std::int64_t height);

// Whether `canvas_id` has the form of an id: 36 bytes, each "-" or a hexadecimal digit.
bool is_canvas_id_form(std::string_view canvas_id);

std::expected<std::vector<InstanceDto>, std::string> list_instances(
    NotebookHandle& handle, const command_dto::ListInstancesRequest& request);
std::expected<command_dto::ResolveCanvasReply, std::string> resolve_canvas(
    NotebookHandle& handle, const command_dto::ResolveCanvasRequest& request);
// For a picture, the EXIF capture follows once the reply is built and the lock let go; its
// outcome never changes the reply.
std::expected<InstanceDto, std::string> create_instance(NotebookHandle& handle,
                                                        const command_dto::CreateInstanceRequest& request);
std::expected<InstanceDto, std::string> update_instance(NotebookHandle& handle,
                                                        const command_dto::UpdateInstanceRequest& request);
// Gathers the instance's index sources and tagged items first (the delete cascades), deletes,
// then removes both. A failed delete touches nothing else.
std::expected<void, std::string> delete_instance(NotebookHandle& handle,
                                                 const command_dto::DeleteInstanceRequest& request);
std::expected<InstanceDto, std::string> archive_instance(NotebookHandle& handle,
                                                         const command_dto::ArchiveInstanceRequest& request);
std::expected<InstanceDto, std::string> retrieve_instance(
    NotebookHandle& handle, const command_dto::RetrieveInstanceRequest& request);

}  // namespace quillstow::instance_dispatch
