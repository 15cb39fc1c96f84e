/*
 * Turns a backup error into its JSON object and then into compact text, consuming the error on the
 * way so the message is moved, not copied.
 */
#include "commands/backup_error.hpp"

#include "protocol/backup_reply.hpp"
#include "protocol/reply.hpp"

namespace quillstow::backup_commands {

json::Value serialize_backup_error(BackupCommandError error) {
  json::Object object;
  object.insert("step", json::Value(backup_step_word(error.step)));
  object.insert("message", json::Value(std::move(error.message)));
  // A default-built value writes null, so the key is present either way.
  object.insert("locked_reason",
                error.locked_reason
                    ? json::Value(command_dto::locked_reason_codec().name_of(*error.locked_reason))
                    : json::Value());
  return json::Value(std::move(object));
}

std::string backup_error_text(BackupCommandError error) {
  return command_dto::encode_reply(serialize_backup_error(std::move(error)));
}

}  // namespace quillstow::backup_commands
