#include "commands/notebook_lifecycle_tasks.hpp"

#include <array>

#include "appdata/catalog.hpp"
#include "commands/frame_steps.hpp"
#include "dispatch/notebook_state.hpp"
#include "notebook/bundle.hpp"
#include "protocol/node_reply.hpp"
#include "protocol/shared_records.hpp"

namespace quillstow::commands {
namespace {

using command_dto::decode_argument;
using command_dto::decode_text;

// `NotebookCatalogDto`: `is_archived` and `archived_ancestor` appear only when true.
void write_catalog(json::Writer& out, const NotebookCatalog& catalog) {
  command_dto::begin_struct(out);
  out.key("entries");
  command_dto::serialize_list(
      out, std::span(catalog.entries), [](json::Writer& o, const CatalogNotebookEntry& e) {
        command_dto::begin_struct(o);
        command_dto::serialize_str_field(o, "notebook_id", e.notebook_id);
        command_dto::serialize_str_field(o, "path", e.path);
        command_dto::serialize_str_field(o, "title", e.title);
        command_dto::serialize_i64_field(o, "last_seen", e.last_seen);
        command_dto::serialize_bool_field(o, "truncated", e.truncated);
        if (e.is_archived) command_dto::serialize_bool_field(o, "is_archived", true);
        o.key("pages");
        command_dto::serialize_list(o, std::span(e.pages), [](json::Writer& p, const CatalogPage& page) {
          command_dto::begin_struct(p);
          command_dto::serialize_str_field(p, "id", page.id);
          command_dto::serialize_str_field(p, "name", page.name);
          if (page.archived_ancestor) command_dto::serialize_bool_field(p, "archived_ancestor", true);
          p.key("canvases");
          command_dto::serialize_list(p, std::span(page.canvases),
                                      [](json::Writer& c, const CatalogCanvas& canvas) {
                                        command_dto::begin_struct(c);
                                        command_dto::serialize_str_field(c, "id", canvas.id);
                                        command_dto::serialize_str_field(c, "kind", canvas.kind);
                                        command_dto::end_struct(c);
                                      });
          command_dto::end_struct(p);
        });
        command_dto::end_struct(o);
      });
  command_dto::end_struct(out);
}

std::expected<NotebookCatalog, std::string> get_notebook_catalog(shell::Application& app) {
  auto dir = require_app_data_dir(app);
  if (!dir) return std::unexpected(dir.error());
  auto catalog = catalog_store::read_catalog(*dir);
  if (!catalog) return std::unexpected(catalog.error().message());
  return std::move(*catalog);
}

// The storage-folder mode is never entered on this platform.
std::expected<void, std::string> get_notebook_storage_root(shell::Application&) { return {}; }

std::expected<std::vector<NotebookListEntry>, std::string> list_notebooks_in_root(const std::string& root) {
  auto checked = notebook_state::validate_absolute_path(root);
  if (!checked) {
    return std::unexpected("container_root rejected: " +
                           std::string(notebook_state::path_check_word(checked.error())));
  }
  return bundle::list_notebooks_in_root(*checked);
}

void write_notebook_list(json::Writer& out, const std::vector<NotebookListEntry>& found) {
  command_dto::serialize_list(out, std::span(found), [](json::Writer& o, const NotebookListEntry& e) {
    command_dto::begin_struct(o);
    command_dto::serialize_str_field(o, "name", e.name);
    command_dto::serialize_str_field(o, "path", e.path);
    command_dto::serialize_str_field(o, "notebook_id", e.notebook_id);
    command_dto::end_struct(o);
  });
}

std::expected<std::string, std::string> resolve_new_notebook_path(const std::string& root,
                                                                  const std::string& name) {
  return notebook_state::resolve_new_notebook_path(root, name);
}

void write_path(json::Writer& out, const std::string& path) { out.string(path); }

using OpenBody = std::expected<std::vector<NodeRow>, std::string> (*)(NotebookHandle&,
                                                                      ValidatedBundleRegistry&,
                                                                      std::string_view);

template <OpenBody open>
std::expected<std::vector<NodeRow>, std::string> open_task(shell::Application& app, NotebookHandle& handle,
                                                           ValidatedBundleRegistry& registry,
                                                           const command_dto::OpenNotebookRequest& req) {
  auto nodes = open(handle, registry, req.path);
  if (nodes) refresh_catalog_step(app, handle, refresh_failed_after_open);
  return nodes;
}

std::string write_opened(const std::vector<NodeRow>& roots) {
  return command_dto::serialize_open_notebook_reply(roots);
}

// A notebook counts as open when its database is usable, read-write or read-only.
std::expected<std::string, std::string> is_notebook_open(NotebookHandle& handle) {
  auto active = notebook_state::lock_active(handle);
  return std::string(active && active->database() != nullptr ? "true" : "false");
}

using enum Arg;
namespace dto = command_dto;

constexpr std::array<Command, 7> tasks{{
    {"get_notebook_catalog", on_worker<Takes<app>, no_record, get_notebook_catalog, write_catalog>},
    {"get_notebook_storage_root", on_worker<Takes<app>, no_record, get_notebook_storage_root>},
    {"list_notebooks_in_root",
     on_worker<Takes<root>, no_record, list_notebooks_in_root, write_notebook_list>},
    {"resolve_new_notebook_path",
     on_worker<Takes<root, name>, no_record, resolve_new_notebook_path, write_path>},
    {"open_notebook", on_worker<Takes<app, handle, registry, req>, dto::open_notebook_request_codec,
                                open_task<notebook_state::open_notebook>, write_opened>},
    {"open_or_create_notebook", on_worker<Takes<app, handle, registry, req>, dto::open_notebook_request_codec,
                                          open_task<notebook_state::open_or_create_notebook>, write_opened>},
    {"is_notebook_open", on_worker<Takes<handle>, no_record, is_notebook_open>},
}};

}  // namespace

std::span<const Command> notebook_lifecycle_tasks() { return tasks; }

}  // namespace quillstow::commands
