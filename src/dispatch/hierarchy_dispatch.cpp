/*
 * Carries out the node tree commands on the open notebook. Each body enters the open-notebook
 * frame, calls the node store and turns a typed store error into one text for the caller. Inserts,
 * renames and moves bring the search index up to date only after the store has succeeded. A delete
 * instead hands its index and tag work to the store as steps around the removal, so that all of it
 * shares one transaction. Archiving and retrieving put a kind word before certain errors, while
 * the other bodies pass on the store's message alone.
 */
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

// Takes the result by value so that the row or list can be moved out rather than copied. The
// error's type is lost here, so anything that depends on the kind of error must look at it before
// this call.
template <class T>
std::expected<T, std::string> or_message(std::expected<T, FileServiceError> r) {
  if (!r) return std::unexpected(r.error().message());
  return std::move(*r);
}

// The template cannot serve `void`, as there is no value to move out. Where both match, overload
// resolution prefers this plain function.
std::expected<void, std::string> or_message(std::expected<void, FileServiceError> r) {
  if (!r) return std::unexpected(r.error().message());
  return {};
}

// The counterpart of `or_message` for archiving and retrieving, whose error texts begin with a
// kind word.
std::expected<NodeRow, std::string> lifecycle(std::expected<NodeRow, FileServiceError> r) {
  if (!r) return std::unexpected(map_lifecycle_error(r.error()));
  return std::move(*r);
}

}  // namespace

// Only joins the path; nothing is created or looked up on disk. Archive, retrieve and migrate all
// get their folder from here, so they agree on where the archive files are.
std::filesystem::path archive_folder(const std::filesystem::path& bundle_root) {
  return bundle_root / archive_folder_name;
}

std::string map_lifecycle_error(const FileServiceError& error) {
  // The read-only case uses the frame's fixed text instead of the error's own message. The next
  // three put their kind word before that message, so an `AlreadyArchived` error saying "x"
  // becomes "already_archived: x". Other errors go out without a prefix.
  if (error.is<fse::ReadOnlyBundle>()) return "read_only: " + std::string(dispatch::read_only_message);
  if (error.is<fse::AlreadyArchived>()) return "already_archived: " + error.message();
  if (error.is<fse::NotArchived>()) return "not_archived: " + error.message();
  if (error.is<fse::InvalidLifecycle>()) return "invalid_lifecycle: " + error.message();
  return error.message();
}

std::expected<std::optional<NodeRow>, std::string> get_node(NotebookHandle& handle,
                                                            std::string_view node_id) {
  return dispatch::with_open_notebook(handle, [&](const ActiveNotebook&, const NotebookConnection& store) {
    // There are three results to tell apart: an error text, an empty optional when the store gives
    // no row, and the row itself.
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
        // Index upkeep uses the id and name of the row the store gave back, not those of the
        // request. A failed insert skips it, and the reply does not depend on how it goes.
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
        // The entry is written again under the row's new name; without this, search would go on
        // matching the old one.
        if (row) search_index::index_node(store, row->id, row->name);
        return row;
      });
}

std::expected<MoveOutcome, std::string> move_node(NotebookHandle& handle,
                                                  const command_dto::MoveNodeRequest& request) {
  return dispatch::with_open_notebook(
      handle,
      [&](const ActiveNotebook&, const NotebookConnection& store) -> std::expected<MoveOutcome, std::string> {
        // The key comes from the one or two siblings the node lands between, read under the
        // store's lock; the children are never listed.
        auto moved = nodes::move_node_to(store, request.node_id, request.new_parent_id, request.position);
        // Only store errors leave here. A rejected move is a value, not an error, and reaches the
        // caller inside the outcome.
        if (!moved) return std::unexpected(moved.error().message());
        // A rejected move leaves the tree as it was, so there is nothing to rescope. A completed
        // one affects the whole subtree, not just the node that was moved.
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
      [&](const ActiveNotebook&, const NotebookConnection& store) -> std::expected<void, std::string> {
        // The delete cascades through the pages' canvases, tables and tags, so what the index and
        // the tag rows hold for the subtree is gathered while it can still be found. The gathering
        // and the clean-up run inside the store's delete transaction: one lock, one commit, each
        // page they share with the delete written once. The clean-up's records follow the store's.
        search::SubtreeIds subtree;
        // These locals carry results between the two steps and on to the records written after the
        // commit. The lambdas capture them by reference, so they must stay declared outside
        // `steps`.
        std::vector<tags::ItemRef> items;
        std::optional<std::uint64_t> removed;
        std::expected<tag_dispatch::PurgeOutcome, tag_dispatch::PurgeFailure> purged;
        // Both steps work on the `db` the store hands them, not on `store`, because the lock and
        // the transaction are already the store's.
        const nodes::DeleteSteps steps{
            .before =
                [&](const sqlite::Database& db) {
                  subtree = search_index::collect_subtree(db, node_id);
                  // Needs the node and page ids that the line above has just collected, so the two
                  // cannot be swapped.
                  items = tag_dispatch::page_items(db, subtree.node_ids, subtree.page_ids);
                },
            .after =
                [&](const sqlite::Database& db) {
                  removed = search_index::remove_subtree_rows(db, subtree);
                  purged = tag_dispatch::purge_in_transaction(db, items);
                },
        };
        // A failed delete returns before the two records below, so no clean-up is reported for a
        // subtree that is still there.
        if (auto d = or_message(nodes::delete_node(store, node_id, steps)); !d) return d;
        search_index::record_subtree_removal(subtree, removed);
        // The count is that of the items gathered before the delete; `purged` tells how their
        // removal went.
        tag_dispatch::record_purge(items.size(), purged);
        return {};
      });
}

std::expected<NodeRow, std::string> archive_node(NotebookHandle& handle,
                                                 const command_dto::ArchiveNodeRequest& request) {
  const std::optional<ArchiveReason> reason = archive_reason_from_word(request.reason);
  // An unknown reason word is refused with this text even when no notebook is open, and the check
  // makes `*reason` below valid.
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
        // Goes through `or_message`, so a migration error carries no kind word, unlike the errors
        // of archive and retrieve.
        return or_message(nodes::migrate_node(store, node_id, archive_folder(notebook.bundle_root())));
      });
}

std::expected<NodeRow, std::string> set_node_settings(NotebookHandle& handle,
                                                      const command_dto::SetNodeSettingsRequest& request) {
  return dispatch::with_open_notebook(handle, [&](const ActiveNotebook&, const NotebookConnection& store) {
    // The reply is the node's row as the store answers it, so the caller need not read the node
    // again.
    return or_message(nodes::set_node_settings(store, request.node_id, request.settings));
  });
}

std::expected<NodeRow, std::string> set_template_flag(NotebookHandle& handle,
                                                      const command_dto::SetTemplateFlagRequest& request) {
  return dispatch::with_open_notebook(handle, [&](const ActiveNotebook&, const NotebookConnection& store) {
    // The request carries the wanted state and not a toggle, so sending it twice asks for the same
    // result.
    return or_message(nodes::set_template_flag(store, request.node_id, request.is_template));
  });
}

}  // namespace quillstow::hierarchy_dispatch
