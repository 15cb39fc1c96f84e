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

void get_notebook_catalog(shell::Application& app, Request request) {
  auto dir = require_app_data_dir(app);
  if (!dir) return request.reply.fail(dir.error());
  auto catalog = catalog_store::read_catalog(*dir);
  if (!catalog) return request.reply.fail(catalog.error().message());
  request.reply.ok(command_dto::encode_reply([&](json::Writer& out) { write_catalog(out, *catalog); }));
}

// The storage-folder mode is never entered on this platform.
void get_notebook_storage_root(shell::Application&, Request request) {
  request.reply.ok(std::string(command_dto::null_reply));
}

void list_notebooks_in_root(shell::Application&, Request request) {
  auto root = decode_argument(request.payload, key_of(Arg::root), request.name, decode_text);
  if (!root) return request.reply.fail(root.error());
  auto checked = notebook_state::validate_absolute_path(*root);
  if (!checked) {
    return request.reply.fail("container_root rejected: " +
                              std::string(notebook_state::path_check_word(checked.error())));
  }
  const auto found = bundle::list_notebooks_in_root(*checked);
  request.reply.ok(command_dto::encode_reply([&](json::Writer& out) {
    command_dto::serialize_list(out, std::span(found), [](json::Writer& o, const NotebookListEntry& e) {
      command_dto::begin_struct(o);
      command_dto::serialize_str_field(o, "name", e.name);
      command_dto::serialize_str_field(o, "path", e.path);
      command_dto::serialize_str_field(o, "notebook_id", e.notebook_id);
      command_dto::end_struct(o);
    });
  }));
}

void resolve_new_notebook_path(shell::Application&, Request request) {
  auto root = decode_argument(request.payload, key_of(Arg::root), request.name, decode_text);
  if (!root) return request.reply.fail(root.error());
  auto name = decode_argument(request.payload, key_of(Arg::name), request.name, decode_text);
  if (!name) return request.reply.fail(name.error());
  answer(request.reply,
         task_result(notebook_state::resolve_new_notebook_path(*root, *name), [](const std::string& path) {
           return TaskResult(command_dto::encode_reply([&](json::Writer& out) { out.string(path); }));
         }));
}

using OpenBody = std::expected<std::vector<NodeRow>, std::string> (*)(NotebookHandle&,
                                                                      ValidatedBundleRegistry&,
                                                                      std::string_view);

template <OpenBody open>
void open_task(shell::Application& app, Request request) {
  auto handle = take_state<NotebookHandle>(app, key_of(Arg::handle), request.name);
  if (!handle) return request.reply.fail(handle.error());
  auto registry = take_state<ValidatedBundleRegistry>(app, key_of(Arg::registry), request.name);
  if (!registry) return request.reply.fail(registry.error());
  auto req = decode_argument(request.payload, key_of(Arg::req), request.name,
                             command_dto::decode_open_notebook_request);
  if (!req) return request.reply.fail(req.error());
  auto nodes = open(**handle, **registry, req->path);
  if (nodes) refresh_catalog_step(app, **handle, refresh_failed_after_open);
  answer(request.reply, task_result(std::move(nodes), [](const std::vector<NodeRow>& roots) {
           return TaskResult(command_dto::serialize_open_notebook_reply(roots));
         }));
}

// A notebook counts as open when its database is usable, read-write or read-only.
void is_notebook_open(shell::Application& app, Request request) {
  auto handle = take_state<NotebookHandle>(app, key_of(Arg::handle), request.name);
  if (!handle) return request.reply.fail(handle.error());
  bool open = false;
  {
    auto active = notebook_state::lock_active(**handle);
    open = active && active->database() != nullptr;
  }
  request.reply.ok(open ? "true" : "false");
}

constexpr std::array<WiredTask, 7> tasks{{
    {"get_notebook_catalog", get_notebook_catalog},
    {"get_notebook_storage_root", get_notebook_storage_root},
    {"list_notebooks_in_root", list_notebooks_in_root},
    {"resolve_new_notebook_path", resolve_new_notebook_path},
    {"open_notebook", open_task<notebook_state::open_notebook>},
    {"open_or_create_notebook", open_task<notebook_state::open_or_create_notebook>},
    {"is_notebook_open", is_notebook_open},
}};

}  // namespace

std::span<const WiredTask> notebook_lifecycle_tasks() { return tasks; }

}  // namespace quillstow::commands
