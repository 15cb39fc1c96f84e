// The one error every backup, destination and encryption command answers with: a step word the
// front end keys its explanation on, the message, and the lock reason of a locked destination;
// and how a service error becomes one.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "file_errors/file_service_error.hpp"
#include "protocol/backup_reply.hpp"

namespace quillstow {

// Declared in the order the words are listed.
enum class BackupStep {
  RollbackFileErase,
  SourceIntegrity,
  DestinationSpace,
  DestinationUnavailable,
  ConcurrentRun,
  ObjectTooLarge,
  Snapshot,
  Write,
  Gate,
  NoBackup,
  LastGeneration,
  GenerationNotFound,
  NoActiveNotebook,
  WrongPassphrase,
  BackupDamaged,
  DestinationLocked,
  EncryptionStateMismatch,
  DestinationFormatRetired,
  DestinationInsideNotebook,
  PassphraseIsAccessKey,
  RegisteredDestinationUnencrypted,
  GenerationUnreadable,
  RestoreTargetNotEmpty,
  RestoreNameRejected,
  RestoreTargetSpace,
  RestoreTargetForbidden,
  CredentialMissing,
  DestinationRegistryUnreadable,
  DestinationNotConfigured,
};

inline constexpr std::size_t kBackupStepCount = 29;

// Every step word, indexed by the enumeration.
inline constexpr std::array<std::string_view, kBackupStepCount> kBackupStepWords{
    "rollback_file_erase",
    "source_integrity",
    "destination_space",
    "destination_unavailable",
    "concurrent_run",
    "object_too_large",
    "snapshot",
    "write",
    "gate",
    "no_backup",
    "last_generation",
    "generation_not_found",
    "no_active_notebook",
    "wrong_passphrase",
    "backup_damaged",
    "destination_locked",
    "encryption_state_mismatch",
    "destination_format_retired",
    "destination_inside_notebook",
    "passphrase_is_access_key",
    "registered_destination_unencrypted",
    "generation_unreadable",
    "restore_target_not_empty",
    "restore_name_rejected",
    "restore_target_space",
    "restore_target_forbidden",
    "credential_missing",
    "destination_registry_unreadable",
    "destination_not_configured",
};

// "write" for BackupStep::Write.
inline std::string_view backup_step_word(BackupStep step) {
  return kBackupStepWords[static_cast<std::size_t>(step)];
}

struct BackupCommandError {
  std::string message;
  std::optional<command_dto::LockedReason> locked_reason;  // only the locked-destination error sets it
  BackupStep step = BackupStep::Write;
  friend bool operator==(const BackupCommandError&, const BackupCommandError&) = default;
};

}  // namespace quillstow

namespace quillstow::backup_dispatch {

// The error's own message and the step its variant maps to; `write` for every variant the
// table leaves out (the notebook store's errors, the reclaim watermark's). Never fails.
BackupCommandError command_error_from(const FileServiceError& error);

// A command refused before it reached a service: the step and the message, no lock reason.
inline BackupCommandError refusal(BackupStep step, std::string message) {
  return BackupCommandError{std::move(message), std::nullopt, step};
}

}  // namespace quillstow::backup_dispatch
