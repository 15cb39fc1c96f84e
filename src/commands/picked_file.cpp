#include "commands/picked_file.hpp"

#include "audit/audit_emit.hpp"
#include "base/utf8.hpp"

namespace quillstow::commands {

namespace {
constexpr std::string_view dialog_source = "file_dialog";
}  // namespace

std::optional<std::string> pick_file(shell::Application& app, DropEventAllowList& drops,
                                     const FilePicker& picker, ReplyHandle& reply) {
  shell::DialogOptions options;
  options.filters.push_back(picker.filter);
  const auto chosen = shell::open_file_dialog(app, options);
  if (!chosen || chosen->empty()) {
    audit_emit::emit(picker.stream, "file_dialog_cancelled",
                     {{"kind", picker.kind}, {"source", dialog_source}});
    reply.ok(std::string(command_dto::null_reply));
    return std::nullopt;
  }
  // A dialog answer in a URL form that is not a local file gives no absolute path.
  const std::filesystem::path& path = chosen->front();
  if (!path.is_absolute()) {
    reply.fail(invalid_picked_path);
    return std::nullopt;
  }
  drop_allow_list::allow_picked_paths(drops, path);
  return utf8::decode_lossy(path.native());
}

void record_picked(const FilePicker& picker, std::string_view correlator) {
  audit_emit::emit(picker.stream, "file_dialog_picked",
                   {{"kind", picker.kind}, {"source", dialog_source}, {"correlator", correlator}});
}

}  // namespace quillstow::commands
