/*
 * Decodes the JSON requests of the canvas commands into the structs of the header. A function
 * builds one RecordCodec on first call, as a table that ties a wire name to a struct field, to the
 * codec for its value, and to whether it must be present. The tables settle presence and JSON
 * type; whether an id exists or a word is known is not decided here. Renaming a wire name breaks
 * the callers that send it, even if the struct field keeps its name.
 */
#include "protocol/canvas_requests.hpp"

namespace quillstow::command_dto {

using json::RecordCodec;

namespace {
// Shared by the two requests that carry instance ids. It asks only for a list of strings: no row
// here sets a least length or rules out repeats, so the commands must cope with an empty list or
// the same id twice.
const json::Codec<std::vector<std::string>>& text_list() {
  static const json::ListCodec<std::string> c(json::text());
  return c;
}
}  // namespace

const RecordCodec<ListInstancesRequest>& list_instances_request_codec() {
  static const RecordCodec<ListInstancesRequest> c(
      "ListInstancesRequest", {
                                  json::required("page_id", &ListInstancesRequest::page_id, json::text()),
                              });
  return c;
}

// Takes a canvas id, not a page id; the answer, ResolveCanvasReply, supplies the page id that
// listing instances or groups asks for.
const RecordCodec<ResolveCanvasRequest>& resolve_canvas_request_codec() {
  static const RecordCodec<ResolveCanvasRequest> c(
      "ResolveCanvasRequest", {
                                  json::required("canvas_id", &ResolveCanvasRequest::canvas_id, json::text()),
                              });
  return c;
}

// with_placement deals with the fields inherited from PagePlacementRequest, so only the two fields
// this struct adds are spelled out. It is given two row lists: the first is empty, and the second
// holds the rows that belong between the page and the geometry, so moving them to the first would
// change the order.
const RecordCodec<CreateInstanceRequest>& create_instance_request_codec() {
  static const RecordCodec<CreateInstanceRequest> c(
      "CreateInstanceRequest",
      with_placement<CreateInstanceRequest>(
          {}, {
                  json::required("kind", &CreateInstanceRequest::kind, json::text()),
                  json::required("source_hash", &CreateInstanceRequest::source_hash, json::text()),
              }));
  return c;
}

// Not a partial update: to move an instance from x 10 to x 20 the request must still carry y,
// width, height, z_index and settings, or decoding fails. Only `z_minor` may be left out. Negative
// and zero sizes are whole numbers too, so these rows do not stop them.
const RecordCodec<UpdateInstanceRequest>& update_instance_request_codec() {
  static const RecordCodec<UpdateInstanceRequest> c(
      "UpdateInstanceRequest", {
                                   json::required("id", &UpdateInstanceRequest::id, json::text()),
                                   json::required("x", &UpdateInstanceRequest::x, json::i64()),
                                   json::required("y", &UpdateInstanceRequest::y, json::i64()),
                                   json::required("width", &UpdateInstanceRequest::width, json::i64()),
                                   json::required("height", &UpdateInstanceRequest::height, json::i64()),
                                   json::required("z_index", &UpdateInstanceRequest::z_index, json::i64()),
                                   json::optional("z_minor", &UpdateInstanceRequest::z_minor, json::i64()),
                                   json::required("settings", &UpdateInstanceRequest::settings, json::text()),
                               });
  return c;
}

// The reason is read as plain text, so a word that names no archive reason still decodes and has
// to be caught afterwards. The note may be absent.
const RecordCodec<ArchiveInstanceRequest>& archive_instance_request_codec() {
  static const RecordCodec<ArchiveInstanceRequest> c(
      "ArchiveInstanceRequest", {
                                    json::required("id", &ArchiveInstanceRequest::id, json::text()),
                                    json::required("reason", &ArchiveInstanceRequest::reason, json::text()),
                                    json::optional("note", &ArchiveInstanceRequest::note, json::text()),
                                });
  return c;
}

// Has the same single `id` as the delete request but a type of its own, so the compiler keeps a
// decoded retrieve from being handed to code that deletes.
const RecordCodec<RetrieveInstanceRequest>& retrieve_instance_request_codec() {
  static const RecordCodec<RetrieveInstanceRequest> c(
      "RetrieveInstanceRequest", {
                                     json::required("id", &RetrieveInstanceRequest::id, json::text()),
                                 });
  return c;
}

const RecordCodec<DeleteInstanceRequest>& delete_instance_request_codec() {
  static const RecordCodec<DeleteInstanceRequest> c(
      "DeleteInstanceRequest", {
                                   json::required("id", &DeleteInstanceRequest::id, json::text()),
                               });
  return c;
}

// Only the parent may be left out; the page is required even when a parent group is given, so the
// two can disagree and this table will not notice.
const RecordCodec<CreateGroupRequest>& create_group_request_codec() {
  static const RecordCodec<CreateGroupRequest> c(
      "CreateGroupRequest",
      {
          json::required("page_id", &CreateGroupRequest::page_id, json::text()),
          json::optional("parent_group_id", &CreateGroupRequest::parent_group_id, json::text()),
          json::required("settings", &CreateGroupRequest::settings, json::text()),
      });
  return c;
}

const RecordCodec<ListGroupsRequest>& list_groups_request_codec() {
  static const RecordCodec<ListGroupsRequest> c(
      "ListGroupsRequest", {
                               json::required("page_id", &ListGroupsRequest::page_id, json::text()),
                           });
  return c;
}

const RecordCodec<DeleteGroupRequest>& delete_group_request_codec() {
  static const RecordCodec<DeleteGroupRequest> c(
      "DeleteGroupRequest", {
                                json::required("id", &DeleteGroupRequest::id, json::text()),
                            });
  return c;
}

// Names one group for the whole list, so a single request cannot spread instances over several
// groups.
const RecordCodec<GroupMembershipRequest>& group_membership_request_codec() {
  static const RecordCodec<GroupMembershipRequest> c(
      "GroupMembershipRequest",
      {
          json::required("group_id", &GroupMembershipRequest::group_id, json::text()),
          json::required("instance_ids", &GroupMembershipRequest::instance_ids, text_list()),
      });
  return c;
}

// Carries no group id: the instances are named on their own, so one request may list members of
// different groups.
const RecordCodec<UngroupInstancesRequest>& ungroup_instances_request_codec() {
  static const RecordCodec<UngroupInstancesRequest> c(
      "UngroupInstancesRequest",
      {
          json::required("instance_ids", &UngroupInstancesRequest::instance_ids, text_list()),
      });
  return c;
}

}  // namespace quillstow::command_dto
