#include "dispatch/hierarchy_dispatch.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include "dispatch/content_frame.hpp"
#include "dispatch/tag_dispatch_purge.hpp"
#include "notebook/archive_reason.hpp"
#include "notebook/node_archive_ops.hpp"
#include "notebook/node_settings.hpp"
#include "notebook/nodes_clone.hpp"
#include "notebook/position_key.hpp"
#include "search/index_upkeep.hpp"

namespace quillstow::hierarchy_dispatch {
namespace {

template <class T>
std::expected<T, std::string> or_message(std::expected<T, FileServiceError> r) {
  if (!r) return std::unexpected(r.error().message());
  return std::move(*r);
}

std::expected<void, std::string> or_message(std::expected<void, FileServiceError> r) {
  if (!r) return std::unexpected(r.error().message());
  return {};
}

std::expected<NodeRow, std::string> lifecycle(std::expected<NodeRow, FileServiceError> r) {
  if (!r) return std::unexpected(map_lifecycle_error(r.error()));
  return std::move(*r);
}

std::expected<std::string, move_rejection::InvalidPosition> key_or_rejection(
    std::expected<std::string, FileServiceError> r) {
  if (!r) return std::unexpected(move_rejection::InvalidPosition{r.error().message()});
  return std::move(*r);
}

}  // namespace

std::filesystem::path archive_folder(const std::filesystem::path& bundle_root) {
  return bundle_root / archive_folder_name;
}

std::string map_lifecycle_error(const FileServiceError& error) {
  if (error.is<fse::ReadOnlyBundle>()) return "read_only: " + std::string(dispatch::read_only_message);
  if (error.is<fse::AlreadyArchived>()) return "already_archived: " + error.message();
  if (error.is<fse::NotArchived>()) return "not_archived: " + error.message();
  if (error.is<fse::InvalidLifecycle>()) return "invalid_lifecycle: " + error.message();
  return error.message();
}

std::expected<std::string, move_rejection::InvalidPosition> move_position(
    const std::vector<NodeRow>& children, const NodePosition& position) {
  using R = std::expected<std::string, move_rejection::InvalidPosition>;
  const auto find = [&](const std::string& id) {
    return std::ranges::find_if(children, [&](const NodeRow& n) { return n.id == id; });
  };
  return std::visit(
      [&]<class P>(const P& p) -> R {
        if constexpr (std::is_same_v<P, node_position::Append>) {
          if (children.empty()) return std::string(first_position);
          return key_or_rejection(nodes::position_after(children.back().position));
        } else if constexpr (std::is_same_v<P, node_position::Prepend>) {
          if (children.empty()) return std::string(first_position);
          return key_or_rejection(nodes::position_before(children.front().position));
        } else if constexpr (std::is_same_v<P, node_position::After>) {
          const auto it = find(p.sibling_id);
          if (it == children.end())
            return std::unexpected(move_rejection::InvalidPosition{std::string(sibling_not_under_parent)});
          if (std::next(it) == children.end()) return key_or_rejection(nodes::position_after(it->position));
          return key_or_rejection(nodes::position_between(it->position, std::next(it)->position));
        } else {
          const auto it = find(p.sibling_id);
          if (it == children.end())
            return std::unexpected(move_rejection::InvalidPosition{std::string(sibling_not_under_parent)});
          if (it == children.begin()) return key_or_rejection(nodes::position_before(it->position));
          return key_or_rejection(nodes::position_between(std::prev(it)->position, it->position));
        }
      },
      position);
}

std::expected<std::optional<NodeRow>, std::string> get_node(NotebookHandle& handle,
                                                            std::string_view node_id) {
  return dispatch::with_open_notebook(handle, [&](const ActiveNotebook&, const NotebookConnection& store) {
    return or_message(nodes::get_node(store, node_id));
  });
}

std::expected<std::vector<NodeRow>, std::string> get_children(
    NotebookHandle& handle, const command_dto::GetChildrenRequest& request) {
  return dispatch::with_open_notebook(handle, [&](const ActiveNotebook&, const NotebookConnection& store) {
    return or_message(nodes::list_children(store, request.parent_id));
  });
}

std::expected<NodeRow, std::string> insert_node(NotebookHandle& handle, const NewNode& request) {
  return dispatch::with_open_notebook(
      handle,
      [&](const ActiveNotebook&, const NotebookConnection& store) -> std::expected<NodeRow, std::string> {
        auto row = or_message(nodes::insert_node(store, request));
        if (row) search_index::index_node(store, row->id, row->name);
        return row;
      });
}

std::expected<NodeRow, std::string> rename_node(NotebookHandle& handle,
                                                const command_dto::RenameRequest& request) {
  return dispatch::with_open_notebook(
      handle,
      [&](const ActiveNotebook&, const NotebookConnection& store) -> std::expected<NodeRow, std::string> {
        auto row = or_message(nodes::rename_node(store, request.node_id, request.new_name));
        if (row) search_index::index_node(store, row->id, row->name);
        return row;
      });
}

std::expected<MoveOutcome, std::string> move_node(NotebookHandle& handle,
                                                  const command_dto::MoveNodeRequest& request) {
  return dispatch::with_open_notebook(
      handle,
      [&](const ActiveNotebook&, const NotebookConnection& store) -> std::expected<MoveOutcome, std::string> {
        auto children = nodes::list_children(store, request.new_parent_id);
        if (!children) return std::unexpected(children.error().message());
        auto key = move_position(*children, request.position);
        if (!key) return MoveOutcome{MoveRejection(std::move(key.error()))};
        auto moved = nodes::move_node(store, request.node_id, request.new_parent_id, *key);
        if (!moved) return std::unexpected(moved.error().message());
        if (moved->moved()) search_index::rescope_subtree(store, request.node_id);
        return std::move(*moved);
      });
}

std::expected<NodeRow, std::string> clone_node(NotebookHandle& handle, std::string_view node_id) {
  return dispatch::with_open_notebook(handle, [&](const ActiveNotebook&, const NotebookConnection& store) {
    return or_message(nodes::clone_subtree(store, node_id));
  });
}

std::expected<void, std::string> delete_node(NotebookHandle& handle, std::string_view node_id) {
  return dispatch::with_open_notebook(
      handle,
      [&](const ActiveNotebook& notebook,
          const NotebookConnection& store) -> std::expected<void, std::string> {
        // The delete cascades through the pages' canvases, tables and tags, so what the index and
        // the tag rows hold for the subtree is gathered while it can still be found.
        const search::SubtreeIds subtree = search_index::collect_subtree(store, node_id);
        const std::vector<tags::ItemRef> items =
            tag_dispatch::purge_page_index(notebook, subtree.node_ids, subtree.page_ids);
        if (auto d = or_message(nodes::delete_node(store, node_id)); !d) return d;
        search_index::remove_subtree(store, subtree);
        tag_dispatch::purge_items(notebook, items);
        return {};
      });
}

std::expected<NodeRow, std::string> archive_node(NotebookHandle& handle,
                                                 const command_dto::ArchiveNodeRequest& request) {
  const std::optional<ArchiveReason> reason = archive_reason_from_word(request.reason);
  if (!reason) return std::unexpected(std::string(invalid_archive_reason_text));
  return dispatch::with_open_notebook(
      handle, [&](const ActiveNotebook& notebook, const NotebookConnection& store) {
        return lifecycle(nodes::archive_node(store, request.node_id, *reason, request.note,
                                             archive_folder(notebook.bundle_root())));
      });
}

std::expected<NodeRow, std::string> retrieve_node(NotebookHandle& handle, std::string_view node_id) {
  return dispatch::with_open_notebook(
      handle, [&](const ActiveNotebook& notebook, const NotebookConnection& store) {
        return lifecycle(nodes::retrieve_node(store, node_id, archive_folder(notebook.bundle_root())));
      });
}

std::expected<std::string, std::string> migrate_node(NotebookHandle& handle, std::string_view node_id) {
  return dispatch::with_open_notebook(
      handle, [&](const ActiveNotebook& notebook, const NotebookConnection& store) {
        return or_message(nodes::migrate_node(store, node_id, archive_folder(notebook.bundle_root())));
      });
}

std::expected<NodeRow, std::string> set_node_settings(NotebookHandle& handle,
                                                      const command_dto::SetNodeSettingsRequest& request) {
  return dispatch::with_open_notebook(handle, [&](const ActiveNotebook&, const NotebookConnection& store) {
    return or_message(nodes::set_node_settings(store, request.node_id, request.settings));
  });
}

std::expected<NodeRow, std::string> set_template_flag(NotebookHandle& handle,
                                                      const command_dto::SetTemplateFlagRequest& request) {
  return dispatch::with_open_notebook(handle, [&](const ActiveNotebook&, const NotebookConnection& store) {
    return or_message(nodes::set_template_flag(store, request.node_id, request.is_template));
  });
}

}  // namespace quillstow::hierarchy_dispatch
