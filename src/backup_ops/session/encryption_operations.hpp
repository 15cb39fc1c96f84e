// The encryption bodies of the backup screens: unlocking a destination with its passphrase,
// its encryption state, switching encryption on in two steps (begin, confirm, cancel),
// rotating the passphrase, and the three operations that take a recovery code. Every secret
// they receive is theirs: it is overwritten with zeros on every path out.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "backup_ops/ops/backup_command_error.hpp"
#include "backup_ops/session/backup_session.hpp"
#include "protocol/backup_reply.hpp"
#include "protocol/enumerations.hpp"
#include "protocol/secret_text.hpp"

namespace quillstow {

using command_dto::code_check_word;
using command_dto::CodeCheckResult;
using command_dto::enable_blocked_word;
using command_dto::EnableBlockedReason;
using command_dto::EncryptionStateDto;
using command_dto::RecoveryCodeCheckDto;

}  // namespace quillstow

namespace quillstow::encryption_dispatch {

using command_dto::DestinationRef;
using command_dto::KeySource;
using command_dto::RotateOutcomeDto;
using command_dto::SecretText;
using command_dto::UnlockOutcomeDto;

// Proves the typed passphrase against the destination's declaration and remembers it. When the
// passphrase already remembered opens the key, nothing new is remembered: the reply then says
// `remembered` false with no reason, so a passphrase that has not opened the destination never
// replaces one that does. The caller keeps and wipes `passphrase`.
std::expected<UnlockOutcomeDto, BackupCommandError> unlock_backup_destination(
    BackupSession& session, const DestinationRef& destination, std::string_view passphrase);

std::expected<EncryptionStateDto, BackupCommandError> backup_encryption_state(
    BackupSession& session, const DestinationRef& destination);

// The number a begin or a cancel takes as its command task starts.
std::uint64_t number_setup_request(BackupSession& session);

// Checks the passphrase and the destination, draws a data key, renders its recovery code and
// keeps the setup pending, unless a later-numbered begin or cancel has already acted on the
// slot. Answers the rendered code. A failing random source throws and leaves the slot as it was.
std::expected<std::string, BackupCommandError> begin_backup_encryption(BackupSession& session,
                                                                       const DestinationRef& destination,
                                                                       SecretText passphrase,
                                                                       std::uint64_t number);
std::expected<std::string, BackupCommandError> begin_backup_encryption(BackupSession& session,
                                                                       const DestinationRef& destination,
                                                                       SecretText passphrase);

// Writes the declaration when the transcription is the pending setup's code; holds the slot for
// its whole run.
std::expected<void, BackupCommandError> confirm_backup_encryption(BackupSession& session,
                                                                  const DestinationRef& destination,
                                                                  SecretText transcribed,
                                                                  SecretText passphrase);

// Drops a setup made by an earlier-numbered begin. Never fails.
void cancel_backup_encryption(BackupSession& session, std::uint64_t number);
void cancel_backup_encryption(BackupSession& session);

std::expected<RotateOutcomeDto, BackupCommandError> rotate_backup_passphrase(
    BackupSession& session, const DestinationRef& destination, SecretText current_passphrase,
    SecretText new_passphrase);

std::expected<UnlockOutcomeDto, BackupCommandError> unlock_backup_with_code(BackupSession& session,
                                                                            const DestinationRef& destination,
                                                                            SecretText transcribed);

std::expected<RotateOutcomeDto, BackupCommandError> rotate_backup_passphrase_with_code(
    BackupSession& session, const DestinationRef& destination, SecretText transcribed,
    SecretText new_passphrase);

std::expected<RecoveryCodeCheckDto, BackupCommandError> check_backup_recovery_code(
    BackupSession& session, const DestinationRef& destination, SecretText transcribed);

}  // namespace quillstow::encryption_dispatch
