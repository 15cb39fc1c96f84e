// The steps the import pickers share: the open dialog for one file with one filter, the answer
// for a cancel and for a choice that is no local path, the chosen path recorded in the allow-list
// and handed to the import as text, and the picked event once the import has succeeded.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "commands/application.hpp"
#include "commands/reply_handle.hpp"
#include "commands/task_frame.hpp"
#include "dispatch/drop_allow_list.hpp"
#include "dispatch/notebook_handle.hpp"
#include "json/codec.hpp"
#include "protocol/placement_fields.hpp"
#include "protocol/reply.hpp"

namespace quillstow::commands {

// One picker: the dialog's only filter, and where and under which `kind` its events go.
struct FilePicker {
  shell::DialogFilter filter;
  std::string_view stream;
  std::string_view kind;
};

inline constexpr std::string_view invalid_picked_path = "invalid picked path";

// Shows the dialog and waits for the user. A cancel records `file_dialog_cancelled` (`kind`,
// `source`) and answers null; a choice that is no local path answers "invalid picked path" and
// records nothing; in both cases nothing is returned and the request is answered. Otherwise the
// path is recorded with `drop_allow_list::allow_picked_paths` and returned as text, byte
// sequences that are not UTF-8 replaced by U+FFFD.
std::optional<std::string> pick_file(shell::Application& app, DropEventAllowList& drops,
                                     const FilePicker& picker, ReplyHandle& reply);

// The import record of a picked file: its path text, then the placement the page asked for.
inline command_dto::FilePlacementRequest placed_file(std::string path,
                                                     const command_dto::PagePlacementRequest& at) {
  return {std::move(path), at.page_id, at.x, at.y, at.width, at.height, at.z_index, at.settings};
}

// Records `file_dialog_picked` (`kind`, `source`, `correlator`: for an import that makes a canvas,
// the new instance's id).
void record_picked(const FilePicker& picker, std::string_view correlator);

// The whole picker: `pick_file`, then `import(std::string path)` returning
// std::expected<Reply, std::string> where the reply names its new instance as `instance.id`;
// a failure's text is answered unchanged and records nothing, a success records the picked event
// and answers the reply through `shape`.
template <class Import, class Reply>
void serve_picked_file(shell::Application& app, DropEventAllowList& drops, const FilePicker& picker,
                       ReplyHandle& reply, Import&& import, const json::Codec<Reply>& shape) {
  auto path = pick_file(app, drops, picker, reply);
  if (!path) return;
  auto imported = std::forward<Import>(import)(std::move(*path));
  if (!imported) return reply.fail(imported.error());
  record_picked(picker, imported->instance.id);
  reply.ok(command_dto::encode_reply(shape, *imported));
}

}  // namespace quillstow::commands
