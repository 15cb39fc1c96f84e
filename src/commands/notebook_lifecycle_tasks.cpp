/*
 * Joins requests about notebooks to the application data folder and the notebook state. The table
 * pairs a command name with a worker wrapper that is given the arguments to take, the body to call
 * and the codec for its value. Bodies hand failures back as text in std::expected. Opening goes
 * one step further: once a notebook is open, the catalog is refreshed before the reply is made.
 */
#include "commands/notebook_lifecycle_tasks.hpp"

#include <array>

#include "appdata/catalog.hpp"
#include "commands/frame_steps.hpp"
#include "dispatch/notebook_state.hpp"
#include "json/codec.hpp"
#include "notebook/bundle.hpp"
#include "protocol/node_reply.hpp"
#include "protocol/shared_records.hpp"

namespace quillstow::commands {
namespace {

using command_dto::decode_text;

// Answered through the catalog file's own record codec: `is_archived` and `archived_ancestor`
// appear only when true.
std::expected<NotebookCatalog, std::string> get_notebook_catalog(commands::Application& app) {
  auto dir = require_app_data_dir(app);
  if (!dir) return std::unexpected(dir.error());
  auto catalog = catalog_store::read_catalog(*dir);
  if (!catalog) return std::unexpected(catalog.error().message());
  // Moving out of the local result spares a copy of the whole catalog; the error type differs, so
  // the result itself cannot simply be returned.
  return std::move(*catalog);
}

// The storage-folder mode is never entered on this platform.
std::expected<void, std::string> get_notebook_storage_root(commands::Application&) { return {}; }

// The listing runs on the checked path, not on the text received, so a refused root never reaches
// the bundle code; the refusal names the check that failed.
std::expected<std::vector<NotebookListEntry>, std::string> list_notebooks_in_root(const std::string& root) {
  auto checked = notebook_state::validate_absolute_path(root);
  if (!checked) {
    return std::unexpected("container_root rejected: " +
                           std::string(notebook_state::path_check_word(checked.error())));
  }
  return bundle::list_notebooks_in_root(*checked);
}

std::expected<std::string, std::string> resolve_new_notebook_path(const std::string& root,
                                                                  const std::string& name) {
  return notebook_state::resolve_new_notebook_path(root, name);
}

using OpenBody = std::expected<std::vector<NodeRow>, std::string> (*)(NotebookHandle&,
                                                                      ValidatedBundleRegistry&,
                                                                      std::string_view);

// The body is a template argument, so opening and open-or-create share the same steps and differ
// in one call.
template <OpenBody open>
std::expected<command_dto::OpenedNotebook, std::string> open_task(
    commands::Application& app, NotebookHandle& handle, ValidatedBundleRegistry& registry,
    const command_dto::OpenNotebookRequest& req) {
  auto nodes = open(handle, registry, req.path);
  if (!nodes) return std::unexpected(std::move(nodes.error()));
  // This runs after a successful open, and nothing it returns is looked at: the nodes are answered
  // even when the catalog could not be refreshed.
  refresh_catalog_step(app, handle, refresh_failed_after_open);
  return command_dto::OpenedNotebook{std::move(*nodes)};
}

// A notebook counts as open when its database is usable, read-write or read-only.
std::expected<bool, std::string> is_notebook_open(NotebookHandle& handle) {
  auto active = notebook_state::lock_active(handle);
  // A failed lock answers false, not an error. The database is looked at while the lock result is
  // still alive.
  return active && active->database() != nullptr;
}

using enum Arg;
namespace dto = command_dto;

// The names in Takes follow the order of the body's parameters, so changing one means changing the
// other.
constexpr std::array<Command, 7> notebook_lifecycle_task_table{{
    {"get_notebook_catalog",
     on_worker<Takes<app>, no_record, get_notebook_catalog, catalog_store::catalog_codec>},
    {"get_notebook_storage_root", on_worker<Takes<app>, no_record, get_notebook_storage_root>},
    {"list_notebooks_in_root",
     on_worker<Takes<root>, no_record, list_notebooks_in_root, command_dto::notebook_list_reply>},
    {"resolve_new_notebook_path",
     on_worker<Takes<root, name>, no_record, resolve_new_notebook_path, json::text>},
    {"open_notebook", on_worker<Takes<app, handle, registry, req>, dto::open_notebook_request_codec,
                                open_task<notebook_state::open_notebook>, dto::opened_notebook_reply>},
    {"open_or_create_notebook",
     on_worker<Takes<app, handle, registry, req>, dto::open_notebook_request_codec,
               open_task<notebook_state::open_or_create_notebook>, dto::opened_notebook_reply>},
    {"is_notebook_open", on_worker<Takes<handle>, no_record, is_notebook_open, json::boolean>},
}};

}  // namespace

std::span<const Command> notebook_lifecycle_tasks() { return notebook_lifecycle_task_table; }

}  // namespace quillstow::commands
