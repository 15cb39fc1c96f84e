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

#include "backup_ops/session/backup_command_error.hpp"
#include "backup_ops/session/backup_session.hpp"
#include "protocol/backup_reply.hpp"
#include "protocol/enumerations.hpp"
#include "protocol/secret_text.hpp"

namespace quillstow::encryption_dispatch {

// Proves the typed passphrase against the destination's declaration and remembers it. When the
// passphrase already remembered opens the key, nothing new is remembered: the reply then says
// `remembered` false with no reason, so a passphrase that has not opened the destination never
// replaces one that does. The caller keeps and wipes `passphrase`.
std::expected<command_dto::UnlockOutcomeDto, BackupCommandError> unlock_backup_destination(
    BackupSession& session, const command_dto::DestinationRef& destination, std::string_view passphrase);

std::expected<command_dto::EncryptionStateDto, BackupCommandError> backup_encryption_state(
    BackupSession& session, const command_dto::DestinationRef& destination);

// The number a begin or a cancel takes as its command task starts.
std::uint64_t number_setup_request(BackupSession& session);

// Checks the passphrase and the destination, draws a data key, renders its recovery code and
// keeps the setup pending, unless a later-numbered begin or cancel has already acted on the
// slot. Answers the rendered code. A failing random source throws and leaves the slot as it was.
std::expected<std::string, BackupCommandError> begin_backup_encryption(
    BackupSession& session, const command_dto::DestinationRef& destination,
    command_dto::SecretText passphrase, std::uint64_t number);
std::expected<std::string, BackupCommandError> begin_backup_encryption(
    BackupSession& session, const command_dto::DestinationRef& destination,
    command_dto::SecretText passphrase);

// Writes the declaration when the transcription is the pending setup's code; holds the slot for
// its whole run.
std::expected<void, BackupCommandError> confirm_backup_encryption(
    BackupSession& session, const command_dto::DestinationRef& destination,
    command_dto::SecretText transcribed, command_dto::SecretText passphrase);

// Drops a setup made by an earlier-numbered begin. Never fails.
void cancel_backup_encryption(BackupSession& session, std::uint64_t number);
void cancel_backup_encryption(BackupSession& session);

std::expected<command_dto::RotateOutcomeDto, BackupCommandError> rotate_backup_passphrase(
    BackupSession& session, const command_dto::DestinationRef& destination,
    command_dto::SecretText current_passphrase, command_dto::SecretText new_passphrase);

std::expected<command_dto::UnlockOutcomeDto, BackupCommandError> unlock_backup_with_code(
    BackupSession& session, const command_dto::DestinationRef& destination,
    command_dto::SecretText transcribed);

std::expected<command_dto::RotateOutcomeDto, BackupCommandError> rotate_backup_passphrase_with_code(
    BackupSession& session, const command_dto::DestinationRef& destination,
    command_dto::SecretText transcribed, command_dto::SecretText new_passphrase);

std::expected<command_dto::RecoveryCodeCheckDto, BackupCommandError> check_backup_recovery_code(
    BackupSession& session, const command_dto::DestinationRef& destination,
    command_dto::SecretText transcribed);

}  // namespace quillstow::encryption_dispatch
