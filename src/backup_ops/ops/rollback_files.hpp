// The bodies of `list_rollback_files` and `erase_rollback_file`: the rollback copies of the open
// notebook's database that schema migrations left in its bundle folder.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "backup_ops/session/backup_command_error.hpp"
#include "dispatch/notebook_handle.hpp"
#include "protocol/backup_run_reply.hpp"

namespace quillstow::backup_dispatch {

// Never fails; a closed notebook answers `notebook_open` false. The `NotebookHandle` lock is
// held only to copy the bundle root.
command_dto::RollbackFilesReply list_rollback_files(NotebookHandle& handle);

// The version must be a finite whole number from 0 to 4,294,967,295; it is checked before
// anything else, and nothing is erased when it is refused.
std::expected<command_dto::EraseRollbackFileReply, BackupCommandError> erase_rollback_file(
    NotebookHandle& handle, double version);

}  // namespace quillstow::backup_dispatch
