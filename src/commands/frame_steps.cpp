#include "commands/frame_steps.hpp"

#include "audit/audit_emit.hpp"
#include "dispatch/catalog_dispatch.hpp"
#include "dispatch/notebook_state.hpp"

namespace quillstow::commands {

std::expected<std::filesystem::path, std::string> require_app_data_dir(commands::Application& app) {
  if (auto dir = commands::app_data_dir(app)) return std::move(*dir);
  return std::unexpected(std::string(unknown_path));
}

void refresh_catalog_step(commands::Application& app, NotebookHandle& handle, std::string_view failure_op) {
  const auto dir = commands::app_data_dir(app);
  if (!dir) return;
  // The refresh's own message stays out of the record: it may name the user's folders.
  if (!catalog_dispatch::refresh_catalog(handle, *dir)) {
    audit_emit::emit_failed(notebook_state::lifecycle_failed_stream, failure_op);
  }
}

}  // namespace quillstow::commands
