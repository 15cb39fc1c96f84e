/*
 * Runs the group commands of a page against the open notebook's store. Each body hands a step to
 * the shared frame, which supplies the notebook and its connection; the step makes one store call
 * and turns an error into a message. The changing commands record a refusal event on failure and a
 * success event after the store call has succeeded, while the listing records neither.
 */
#include "dispatch/group_dispatch.hpp"

#include "audit/audit_emit.hpp"

namespace quillstow::group_dispatch {
namespace {

// T appears only in the return type, so each caller has to name it. The error is mapped first, so
// the event and the answer come from the same kind and message.
template <class T>
std::expected<T, std::string> rejected(const FileServiceError& error) {
  return std::unexpected(dispatch::reject(area, map_group_error(error)));
}

}  // namespace

// Used both to record refusals and to map the store errors that have no case of their own in
// map_group_error.
const dispatch::Area area{"quillstow.group_mutation_failed", "group_rejected",
                          "internal: group operation failed", "internal"};

dispatch::AreaError map_group_error(const FileServiceError& error) {
  // InvalidPosition is matched only with this one reason. With any other reason it passes the
  // tests below and reaches the general mapping at the end.
  if (const auto* e = error.get_if<fse::InvalidPosition>(); e && e->reason == "group_settings_too_large")
    return {"settings_too_large", "group settings exceed the byte cap"};
  if (error.is<fse::InstanceNotFound>()) return {"instance_not_found", error.message()};
  if (error.is<fse::GroupNotFound>()) return {"group_not_found", error.message()};
  if (error.is<fse::GroupCrossPage>()) return {"cross_page", error.message()};
  // This case and the settings one answer fixed texts; the other group cases pass on the store
  // error's own message.
  if (error.is<fse::GroupCycle>()) return {"cycle", "group nesting would form a cycle"};
  if (error.is<fse::GroupDepthExceeded>()) return {"depth_exceeded", error.message()};
  return dispatch::from_store_error(area, error);
}

std::expected<std::vector<GroupDto>, std::string> list_groups_by_page(
    NotebookHandle& handle, const command_dto::ListGroupsRequest& request) {
  return dispatch::with_open_notebook(
      handle,
      [&](const ActiveNotebook&,
          const NotebookConnection& store) -> std::expected<std::vector<GroupDto>, std::string> {
        auto rows = groups::list_for_page(store, request.page_id);
        // Uses the same mapping as the changes but keeps only the message, since going through
        // `rejected` would record an event.
        if (!rows) return std::unexpected(map_group_error(rows.error()).message);
        return std::move(*rows);
      });
}

std::expected<GroupDto, std::string> create_group(NotebookHandle& handle,
                                                  const command_dto::CreateGroupRequest& request) {
  return dispatch::with_open_notebook(
      handle,
      [&](const ActiveNotebook&, const NotebookConnection& store) -> std::expected<GroupDto, std::string> {
        auto group = groups::create(store, request.page_id, request.parent_group_id, request.settings);
        if (!group) return rejected<GroupDto>(group.error());
        // The event must be emitted before the return, which moves the group out and would leave
        // its ids unspecified.
        audit_emit::emit(stream, "group_created", {{"group_id", group->id}, {"page_id", group->page_id}});
        return std::move(*group);
      });
}

std::expected<GroupDeleteOutcome, std::string> delete_group(NotebookHandle& handle,
                                                            const command_dto::DeleteGroupRequest& request) {
  return dispatch::with_open_notebook(
      handle,
      [&](const ActiveNotebook&,
          const NotebookConnection& store) -> std::expected<GroupDeleteOutcome, std::string> {
        auto outcome = groups::delete_cascade(store, request.id);
        if (!outcome) return rejected<GroupDeleteOutcome>(outcome.error());
        // The two counts come from the store's outcome, so the event tells how many nested groups
        // went and how many instances lost their group.
        audit_emit::emit(stream, "group_deleted",
                         {{"group_id", request.id},
                          {"cascaded_child_groups", outcome->cascaded_child_groups},
                          {"ungrouped_instances", outcome->ungrouped_instances}});
        return *outcome;
      });
}

std::expected<void, std::string> group_instances(NotebookHandle& handle,
                                                 const command_dto::GroupMembershipRequest& request) {
  return dispatch::with_open_notebook(
      handle,
      [&](const ActiveNotebook&, const NotebookConnection& store) -> std::expected<void, std::string> {
        if (auto r = groups::assign(store, request.group_id, request.instance_ids); !r)
          return rejected<void>(r.error());
        // Counts the ids as sent: a request naming the same instance twice is recorded as 2.
        audit_emit::emit(stream, "group_member_set",
                         {{"group_id", request.group_id}, {"member_count", request.instance_ids.size()}});
        return {};
      });
}

std::expected<void, std::string> ungroup_instances(NotebookHandle& handle,
                                                   const command_dto::UngroupInstancesRequest& request) {
  return dispatch::with_open_notebook(
      handle,
      [&](const ActiveNotebook&, const NotebookConnection& store) -> std::expected<void, std::string> {
        if (auto r = groups::unassign(store, request.instance_ids); !r) return rejected<void>(r.error());
        // The event carries a count and no group id, because instances are unassigned by their own
        // ids without naming a group.
        audit_emit::emit(stream, "group_member_cleared", {{"member_count", request.instance_ids.size()}});
        return {};
      });
}

}  // namespace quillstow::group_dispatch
