// The steps the import pickers share: the open dialog for one file with one filter, the answer
// for a cancel and for a choice that is no local path, the chosen path recorded in the allow-list
// and handed to the import as text, and the picked event once the import has succeeded.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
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
  commands::DialogFilter filter;
  std::string_view stream;
  std::string_view kind;
};

inline constexpr std::string_view invalid_picked_path = "invalid picked path";

// Shows the dialog and waits for the user. A cancel records `file_dialog_cancelled` (`kind`,
// `source`) and gives none (the picker answers null); a choice that is no local path fails with
// "invalid picked path" and records nothing. Otherwise the path is recorded with
// `drop_allow_list::allow_picked_paths` and given as text, byte sequences that are not UTF-8
// replaced by U+FFFD.
std::expected<std::optional<std::string>, std::string> pick_file(commands::Application& app,
                                                                 DropEventAllowList& drops,
                                                                 const FilePicker& picker);

// The import record of a picked file: its path text, then the placement the page asked for.
inline command_dto::FilePlacementRequest placed_file(std::string path,
                                                     const command_dto::PagePlacementRequest& at) {
  return {at, std::move(path)};
}

// Records `file_dialog_picked` (`kind`, `source`, `correlator`: for an import that makes a canvas,
// the new instance's id).
void record_picked(const FilePicker& picker, std::string_view correlator);

// The whole picker: `pick_file`, then `import(std::string path)` returning
// std::expected<Reply, std::string>; `correlator(const Reply&)` gives the picked event's
// correlator. A cancel gives none; a failure's text is given unchanged and records nothing; a
// success records the picked event and gives the reply.
template <class Import, class Correlator>
auto pick_and_import(commands::Application& app, DropEventAllowList& drops, const FilePicker& picker,
                     Import&& import, Correlator&& correlator)
    -> std::expected<std::optional<typename std::invoke_result_t<Import, std::string>::value_type>,
                     std::string> {
  auto path = pick_file(app, drops, picker);
  if (!path) return std::unexpected(std::move(path.error()));
  if (!*path) return std::nullopt;
  auto imported = std::forward<Import>(import)(std::move(**path));
  if (!imported) return std::unexpected(std::move(imported.error()));
  record_picked(picker, std::forward<Correlator>(correlator)(*imported));
  return std::optional(std::move(*imported));
}

// The correlator of an import that makes a canvas: the new instance's id.
inline constexpr auto new_instance_id = [](const auto& reply) -> std::string_view {
  return reply.instance.id;
};

}  // namespace quillstow::commands
