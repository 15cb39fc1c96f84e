/*
 * Lists and erases rollback copies in the open notebook's bundle folder. Both commands first take
 * the bundle root through `open_bundle_root`, then hand that path to `rollback_copy` for the disk
 * work. With no notebook open, listing gives a default reply while erasing gives an error.
 */
#include "backup_ops/ops/rollback_files.hpp"

#include <cmath>
#include <filesystem>

#include "dispatch/active_notebook.hpp"
#include "notebook/rollback_copy.hpp"

namespace quillstow::backup_dispatch {

namespace {

BackupCommandError erase_refusal(std::string message) {
  return BackupCommandError{std::move(message), std::nullopt, BackupStep::RollbackFileErase};
}

// The guard ends with this function, so callers work on their own path and hold no lock during
// disk access.
std::optional<std::filesystem::path> open_bundle_root(NotebookHandle& handle) {
  ActiveGuard active = handle.lock_active();
  if (!active) return std::nullopt;
  return active->bundle_root();
}

}  // namespace

command_dto::RollbackFilesReply list_rollback_files(NotebookHandle& handle) {
  const auto root = open_bundle_root(handle);
  if (!root) return command_dto::RollbackFilesReply{};
  command_dto::RollbackFilesReply reply{.notebook_open = true};
  for (const auto& copy : rollback_copy::list_copies(*root))
    reply.files.push_back({copy.version, copy.size_bytes, copy.modified_unix_secs});
  return reply;
}

std::expected<command_dto::EraseRollbackFileReply, BackupCommandError> erase_rollback_file(
    NotebookHandle& handle, double version) {
  // The range test keeps the cast to `std::uint32_t` below defined. For example, 7.0 passes, while
  // 7.5 fails because `trunc` gives 7.
  if (!std::isfinite(version) || std::trunc(version) != version || version < 0 || version > 4294967295.0)
    return std::unexpected(
        erase_refusal("the request carried a schema version that is not a whole number in range."));
  const auto checked = static_cast<std::uint32_t>(version);
  const auto root = open_bundle_root(handle);
  if (!root) return std::unexpected(erase_refusal("no notebook is open, so there was nothing to erase."));
  auto freed = rollback_copy::erase_copy(*root, checked);
  if (!freed) return std::unexpected(command_error_from(freed.error()));
  return command_dto::EraseRollbackFileReply{checked, *freed};
}

}  // namespace quillstow::backup_dispatch
