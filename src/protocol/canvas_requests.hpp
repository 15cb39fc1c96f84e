// The request records of the canvas instance and group commands.
// Geometry is in whole numbers; kinds and ids are checked by the command bodies, not here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/containers.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "protocol/decoded.hpp"
#include "protocol/placement_fields.hpp"

namespace quillstow::command_dto {

// Like the other requests here, a plain value with no behaviour: the codec fills it, and the
// defaulted comparison checks it member by member.
struct ListInstancesRequest {
  std::string page_id;
  friend bool operator==(const ListInstancesRequest&, const ListInstancesRequest&) = default;
};

struct ResolveCanvasRequest {
  std::string canvas_id;
  friend bool operator==(const ResolveCanvasRequest&, const ResolveCanvasRequest&) = default;
};

// The kind and the blob come between the page and the geometry on the wire.
struct CreateInstanceRequest : PagePlacementRequest {
  std::string kind;         // an instance kind word
  std::string source_hash;  // 64 hexadecimal digits of a blob
  // The defaulted comparison includes the PagePlacementRequest base, so two requests that differ
  // only in placement are unequal; it needs the base to be comparable as well.
  friend bool operator==(const CreateInstanceRequest&, const CreateInstanceRequest&) = default;
};

// Holds the full new state of an instance's geometry and settings, not a set of changes.
struct UpdateInstanceRequest {
  std::string id;
  // The zeros apply to a value built in code; a decoded request has these numbers from the wire,
  // because the codec requires them.
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t z_index = 0;
  // Empty when the request did not give it, which stays distinct from an explicit 0; code that
  // reads it must choose what absence means and not fall back to 0 unthinkingly.
  std::optional<std::int64_t> z_minor;
  std::string settings;
  friend bool operator==(const UpdateInstanceRequest&, const UpdateInstanceRequest&) = default;
};

struct ArchiveInstanceRequest {
  std::string id;
  // Free text at this point, even though replies write the reason from a fixed set of words.
  std::string reason;
  std::optional<std::string> note;
  friend bool operator==(const ArchiveInstanceRequest&, const ArchiveInstanceRequest&) = default;
};

struct RetrieveInstanceRequest {
  std::string id;
  friend bool operator==(const RetrieveInstanceRequest&, const RetrieveInstanceRequest&) = default;
};

struct DeleteInstanceRequest {
  std::string id;
  friend bool operator==(const DeleteInstanceRequest&, const DeleteInstanceRequest&) = default;
};

struct CreateGroupRequest {
  std::string page_id;
  // Empty when the request names no parent group.
  std::optional<std::string> parent_group_id;
  std::string settings;
  friend bool operator==(const CreateGroupRequest&, const CreateGroupRequest&) = default;
};

struct ListGroupsRequest {
  std::string page_id;
  friend bool operator==(const ListGroupsRequest&, const ListGroupsRequest&) = default;
};

struct DeleteGroupRequest {
  std::string id;
  friend bool operator==(const DeleteGroupRequest&, const DeleteGroupRequest&) = default;
};

struct GroupMembershipRequest {
  std::string group_id;
  // Kept in the order sent, repeats included, since a vector neither sorts nor merges.
  std::vector<std::string> instance_ids;
  friend bool operator==(const GroupMembershipRequest&, const GroupMembershipRequest&) = default;
};

struct UngroupInstancesRequest {
  // May be empty; the type does not demand an entry.
  std::vector<std::string> instance_ids;
  friend bool operator==(const UngroupInstancesRequest&, const UngroupInstancesRequest&) = default;
};

// These functions hand out references to function-local statics: the first call builds the codec,
// even with several threads calling at once, and later calls return the same object, so callers
// can keep the reference instead of copying.
const json::RecordCodec<ListInstancesRequest>& list_instances_request_codec();
const json::RecordCodec<ResolveCanvasRequest>& resolve_canvas_request_codec();
const json::RecordCodec<CreateInstanceRequest>& create_instance_request_codec();
const json::RecordCodec<UpdateInstanceRequest>& update_instance_request_codec();
const json::RecordCodec<ArchiveInstanceRequest>& archive_instance_request_codec();
const json::RecordCodec<RetrieveInstanceRequest>& retrieve_instance_request_codec();
const json::RecordCodec<DeleteInstanceRequest>& delete_instance_request_codec();
const json::RecordCodec<CreateGroupRequest>& create_group_request_codec();
const json::RecordCodec<ListGroupsRequest>& list_groups_request_codec();
const json::RecordCodec<DeleteGroupRequest>& delete_group_request_codec();
const json::RecordCodec<GroupMembershipRequest>& group_membership_request_codec();
const json::RecordCodec<UngroupInstancesRequest>& ungroup_instances_request_codec();

}  // namespace quillstow::command_dto
