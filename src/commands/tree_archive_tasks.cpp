/*
 * Runs the archive, retrieve and migrate commands on top of hierarchy_dispatch. Archiving and
 * retrieving pass their result through refreshed, which updates the catalog on success and hands
 * the same result on. Migrating takes neither the application nor the refresh and only wraps the
 * path it gets. The table at the end binds the three to their codecs and replies.
 */
#include "commands/tree_archive_tasks.hpp"

#include <array>

#include "commands/command_frame.hpp"
#include "commands/frame_steps.hpp"
#include "dispatch/hierarchy_dispatch.hpp"
#include "json/shape.hpp"
#include "protocol/node_reply.hpp"
#include "protocol/shared_records.hpp"
#include "protocol/tree_requests.hpp"

namespace quillstow::commands {
namespace {

namespace dto = command_dto;
using enum Arg;

// The catalog shows archived roots and pages under archived nodes, so a change is followed by a
// refresh once the body has let go of the notebook; its failure never changes the answer.
std::expected<NodeRow, std::string> refreshed(commands::Application& app, NotebookHandle& handle,
                                              std::expected<NodeRow, std::string> changed) {
  // After an error there is nothing new to show, so the refresh is skipped.
  if (changed) refresh_catalog_step(app, handle, refresh_failed_after_lifecycle);
  return changed;
}

std::expected<NodeRow, std::string> archive_node(commands::Application& app, NotebookHandle& handle,
                                                 const dto::ArchiveNodeRequest& req) {
  // The dispatch call is an argument, so it has finished before refreshed begins; that gives the
  // order the refresh depends on.
  return refreshed(app, handle, hierarchy_dispatch::archive_node(handle, req));
}

std::expected<NodeRow, std::string> retrieve_node(commands::Application& app, NotebookHandle& handle,
                                                  const dto::NodeRef& ref) {
  return refreshed(app, handle, hierarchy_dispatch::retrieve_node(handle, ref.node_id));
}

std::expected<dto::MigratedNode, std::string> migrate_node(NotebookHandle& handle, const dto::NodeRef& ref) {
  auto path = hierarchy_dispatch::migrate_node(handle, ref.node_id);
  // The error text moves on unchanged; only a success is wrapped, into the MigratedNode that the
  // reply is written from.
  if (!path) return std::unexpected(std::move(path.error()));
  return dto::MigratedNode{std::move(*path)};
}

// retrieve_node and migrate_node share node_ref_codec because a node id is all they need.
constexpr std::array<Command, 3> tree_archive_task_table{{
    {"archive_node",
     on_worker<Takes<app, handle, req>, dto::archive_node_request_codec, archive_node, dto::node_reply>},
    {"retrieve_node",
     on_worker<Takes<app, handle, req>, dto::node_ref_codec, retrieve_node, dto::node_reply>},
    {"migrate_node",
     on_worker<Takes<handle, req>, dto::node_ref_codec, migrate_node, dto::migrated_node_reply>},
}};

}  // namespace

std::span<const Command> tree_archive_tasks() { return tree_archive_task_table; }

}  // namespace quillstow::commands
