/*
 * Turns a service error into the error that commands answer with, choosing its step from a fixed
 * table. `command_error_from` copies the message and asks `step_of` for the step, which compares
 * the error's variant index with the rows of `kSteps`. A variant without a row falls back to
 * `Write`.
 */
#include "backup_ops/session/backup_command_error.hpp"

#include <utility>

#include "file_errors/backup_errors.hpp"

namespace quillstow::backup_dispatch {
namespace {

// The variants whose step is not `write`, by their position in the error enumeration.
template <class Variant>
constexpr std::pair<std::size_t, BackupStep> row(BackupStep step) {
  // Taking the index from the type means that no row holds a hand-written number.
  return {detail::fse_index<Variant>, step};
}

// Several variants may share a step: a missing and an unsupported manifest both become `NoBackup`.
// Give a new variant a row here if its step is not `Write`, since nothing at compile time reports
// its absence.
constexpr std::pair<std::size_t, BackupStep> kSteps[] = {
    row<fse::PreMigrationBackupFailed>(BackupStep::Snapshot),
    row<fse::RollbackFileEraseFailed>(BackupStep::RollbackFileErase),
    row<fse::DestinationUnavailable>(BackupStep::DestinationUnavailable),
    row<fse::DestinationObjectTooLarge>(BackupStep::ObjectTooLarge),
    row<fse::DestinationInsufficientSpace>(BackupStep::DestinationSpace),
    row<fse::DestinationLeaseHeld>(BackupStep::ConcurrentRun),
    row<fse::DestinationMarkerMalformed>(BackupStep::DestinationUnavailable),
    row<fse::BackupCredentialInvalid>(BackupStep::CredentialMissing),
    row<fse::BackupRegistryUnreadable>(BackupStep::DestinationRegistryUnreadable),
    row<fse::BackupRegistryEntryInvalid>(BackupStep::DestinationNotConfigured),
    row<fse::BackupRegistryFull>(BackupStep::DestinationNotConfigured),
    row<fse::BackupCredentialMissing>(BackupStep::CredentialMissing),
    row<fse::BackupDestinationNotRegistered>(BackupStep::DestinationNotConfigured),
    row<fse::BackupSourceIntegrity>(BackupStep::SourceIntegrity),
    row<fse::BackupGateFailed>(BackupStep::Gate),
    row<fse::BackupManifestMissing>(BackupStep::NoBackup),
    row<fse::BackupManifestUnsupported>(BackupStep::NoBackup),
    row<fse::RestoreTargetNotEmpty>(BackupStep::RestoreTargetNotEmpty),
    row<fse::BackupEncryptionWrongKey>(BackupStep::WrongPassphrase),
    row<fse::BackupEncryptionObjectCorrupt>(BackupStep::BackupDamaged),
    row<fse::BackupEncryptionObjectMalformed>(BackupStep::BackupDamaged),
    row<fse::BackupEncryptionDeclarationInvalid>(BackupStep::EncryptionStateMismatch),
    row<fse::BackupDestinationFormatRetired>(BackupStep::DestinationFormatRetired),
    row<fse::BackupDestinationInsideNotebook>(BackupStep::DestinationInsideNotebook),
    row<fse::BackupEncryptionAlreadyEstablished>(BackupStep::EncryptionStateMismatch),
    row<fse::BackupEncryptionDestinationNotEmpty>(BackupStep::EncryptionStateMismatch),
    row<fse::BackupEncryptionUnportableParameters>(BackupStep::EncryptionStateMismatch),
    row<fse::BackupEncryptionStateMismatch>(BackupStep::EncryptionStateMismatch),
    row<fse::BackupEncryptionLegacyReplica>(BackupStep::EncryptionStateMismatch),
    row<fse::BackupGenerationUnreadable>(BackupStep::GenerationUnreadable),
    row<fse::BackupGenerationIdInvalid>(BackupStep::GenerationNotFound),
    row<fse::BackupGenerationNotFound>(BackupStep::GenerationNotFound),
    row<fse::BackupLastGeneration>(BackupStep::LastGeneration),
};

BackupStep step_of(const FileServiceError& error) {
  // The first matching row wins, so a second row for the same variant would have no effect.
  // `BackupLastGeneration`, for instance, matches at the last row and gives `LastGeneration`.
  for (const auto& [index, step] : kSteps)
    if (index == error.index()) return step;
  return BackupStep::Write;
}

}  // namespace

// The lock reason stays empty because a service error carries none here; `verify_at` builds its
// locked answer through `locked_error` instead.
BackupCommandError command_error_from(const FileServiceError& error) {
  return BackupCommandError{error.message(), std::nullopt, step_of(error)};
}

}  // namespace quillstow::backup_dispatch
