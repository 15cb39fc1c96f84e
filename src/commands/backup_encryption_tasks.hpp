// The encryption commands of the backup screens: unlocking a destination, its encryption state,
// forgetting every remembered key, switching encryption on (begin, confirm, cancel), rotating
// the passphrase, and the three recovery-code commands. Each runs its body on the blocking pool
// through the backup command frame.
#pragma once

#include <span>

#include "commands/command_frame.hpp"

namespace quillstow::commands {

std::span<const Command> backup_encryption_tasks();

}  // namespace quillstow::commands
