// The backup error object every failing backup, destination and encryption command answers
// with: `step`, `message` and `locked_reason`, always all three and in that order.
#pragma once

#include <string>

#include "backup_ops/session/backup_command_error.hpp"
#include "commands/task_frame.hpp"
#include "json/value.hpp"

namespace quillstow::backup_commands {

// Takes the error over; `locked_reason` is null when there is none, never left out.
json::Value serialize_backup_error(BackupCommandError error);

// The same object as compact JSON text, as the request is rejected with it.
std::string backup_error_text(BackupCommandError error);

}  // namespace quillstow::backup_commands

namespace quillstow::commands {

template <>
struct ErrorReply<BackupCommandError> {
  static std::string json(BackupCommandError error) {
    return backup_commands::backup_error_text(std::move(error));
  }
};

}  // namespace quillstow::commands
