// The encryption commands of the backup screens: unlocking a destination, its encryption state,
// forgetting every remembered key, switching encryption on (begin, confirm, cancel), rotating
// the passphrase, and the three recovery-code commands. Each runs its body on the blocking pool
// through the backup command frame.
#pragma once

#include <span>
#include <string>

#include "backup_ops/session/encryption_dispatch.hpp"
#include "backup_ops/session/encryption_operations.hpp"
#include "commands/command_frame.hpp"
#include "json/writer.hpp"

namespace quillstow::commands {

std::span<const Command> backup_encryption_tasks();

}  // namespace quillstow::commands

namespace quillstow::backup_commands {

// The three replies the command tasks write themselves, as compact JSON objects.
void write_encryption_state(json::Writer& out, const EncryptionStateDto& state);
void write_forget_report(json::Writer& out, const ForgetKeysReport& report);
void write_code_check(json::Writer& out, const RecoveryCodeCheckDto& check);
// {"rendered": code}
void write_rendered_code(json::Writer& out, const std::string& rendered);

}  // namespace quillstow::backup_commands
