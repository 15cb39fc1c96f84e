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
#include "json/codec.hpp"

namespace quillstow::commands {

std::span<const Command> backup_encryption_tasks();

}  // namespace quillstow::commands

namespace quillstow::backup_commands {

// The recovery code a begin renders, as its reply carries it.
struct RenderedCode {
  std::string rendered;
};

// The replies the encryption commands write as shapes of their own.
const json::Codec<EncryptionStateDto>& encryption_state_reply();
const json::Codec<ForgetKeysReport>& forget_report_reply();
const json::Codec<RecoveryCodeCheckDto>& code_check_reply();
const json::Codec<RenderedCode>& rendered_code_reply();

}  // namespace quillstow::backup_commands
