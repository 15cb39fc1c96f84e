/*
 * Runs the dialog half of an import and leaves the picked event to a second call, made when the
 * import has succeeded, so an import that fails leaves no such event.
 */
#include "commands/picked_file.hpp"

#include "audit/audit_emit.hpp"
#include "base/utf8.hpp"

namespace quillstow::commands {

namespace {
constexpr std::string_view dialog_source = "file_dialog";
}  // namespace

std::expected<std::optional<std::string>, std::string> pick_file(commands::Application& app,
                                                                 DropEventAllowList& drops,
                                                                 const FilePicker& picker) {
  commands::DialogOptions options;
  options.filters.push_back(picker.filter);
  const auto chosen = commands::open_file_dialog(app, options);
  // No answer and an empty list both count as a cancel; this test must come before front(), which
  // needs an element.
  if (!chosen || chosen->empty()) {
    audit_emit::emit(picker.stream, "file_dialog_cancelled",
                     {{"kind", picker.kind}, {"source", dialog_source}});
    return std::nullopt;
  }
  // A dialog answer in a URL form that is not a local file gives no absolute path.
  const std::filesystem::path& path = chosen->front();
  // The refusal comes before the allow-list call, so a path that is not absolute is never entered
  // there.
  if (!path.is_absolute()) return std::unexpected(std::string(invalid_picked_path));
  drop_allow_list::allow_picked_paths(drops, path);
  return utf8::decode_lossy(path.native());
}

void record_picked(const FilePicker& picker, std::string_view correlator) {
  audit_emit::emit(picker.stream, "file_dialog_picked",
                   {{"kind", picker.kind}, {"source", dialog_source}, {"correlator", correlator}});
}

}  // namespace quillstow::commands
