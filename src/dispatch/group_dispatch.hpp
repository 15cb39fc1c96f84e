// The command bodies of instance groups on a page: listing, creating, deleting with the groups
// nested in it, and setting or clearing the group of instances, with the group events.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "canvas/groups.hpp"
#include "dispatch/content_frame.hpp"
#include "dispatch/notebook_handle.hpp"
#include "protocol/canvas_requests.hpp"

// A refused change answers the message alone and records "group_rejected" with the kind as its
// `reason`; the listing records nothing. The frame's refusals record nothing.
namespace quillstow::group_dispatch {

inline constexpr std::string_view stream = "quillstow.group_mutation";

extern const dispatch::Area area;

// The kind and message of a group store error.
dispatch::AreaError map_group_error(const FileServiceError& error);

std::expected<std::vector<GroupDto>, std::string> list_groups_by_page(
    NotebookHandle& handle, const command_dto::ListGroupsRequest& request);
std::expected<GroupDto, std::string> create_group(NotebookHandle& handle,
                                                  const command_dto::CreateGroupRequest& request);
std::expected<GroupDeleteOutcome, std::string> delete_group(NotebookHandle& handle,
                                                            const command_dto::DeleteGroupRequest& request);
// `member_count` of the event is the number of ids asked for, not what the store changed.
std::expected<void, std::string> group_instances(NotebookHandle& handle,
                                                 const command_dto::GroupMembershipRequest& request);
std::expected<void, std::string> ungroup_instances(NotebookHandle& handle,
                                                   const command_dto::UngroupInstancesRequest& request);

}  // namespace quillstow::group_dispatch
