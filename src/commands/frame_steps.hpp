// The steps a command body adds around its work: the application data folder ("unknown path"
// when there is none), and the catalog refresh after a notebook was opened or its tree changed.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "commands/application.hpp"
#include "commands/task_frame.hpp"
#include "dispatch/notebook_handle.hpp"

namespace quillstow::commands {

inline constexpr std::string_view unknown_path = "unknown path";

// The failure event's operation word after an open, and after an archive or a retrieval.
inline constexpr std::string_view refresh_failed_after_open = "notebook_catalog.refresh_failed";
inline constexpr std::string_view refresh_failed_after_lifecycle =
    "notebook_catalog.lifecycle_refresh_failed";

// The application data folder from the shell's path resolver, or "unknown path".
std::expected<std::filesystem::path, std::string> require_app_data_dir(commands::Application& app);

// Refreshes the open notebook's catalog entry. Skipped without a data folder; a failure is only
// recorded (`failure_op` on `quillstow.bundle_lifecycle_failed`, no fields) and never reaches the
// command's answer.
void refresh_catalog_step(commands::Application& app, NotebookHandle& handle, std::string_view failure_op);

}  // namespace quillstow::commands
