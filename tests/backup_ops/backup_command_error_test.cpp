// Every variant of the service error through the conversion into the backup error object: the
// step its row names (write when there is none), no lock reason, and its own message.
#include "backup_ops/session/backup_command_error.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "file_errors/backup_errors.hpp"

namespace quillstow {
namespace {

// The steps of the variants that do not fall back to `write`, by variant name.
const std::map<std::string, std::string, std::less<>> kRows = {
    {"PreMigrationBackupFailed", "snapshot"},
    {"RollbackFileEraseFailed", "rollback_file_erase"},
    {"DestinationKeyInvalid", "write"},
    {"DestinationUnavailable", "destination_unavailable"},
    {"DestinationObjectMissing", "write"},
    {"DestinationObjectTooLarge", "object_too_large"},
    {"DestinationInsufficientSpace", "destination_space"},
    {"DestinationLeaseHeld", "concurrent_run"},
    {"DestinationMarkerMalformed", "destination_unavailable"},
    {"BackupCredentialInvalid", "credential_missing"},
    {"BackupRegistryUnreadable", "destination_registry_unreadable"},
    {"BackupRegistryEntryInvalid", "destination_not_configured"},
    {"BackupRegistryFull", "destination_not_configured"},
    {"BackupCredentialMissing", "credential_missing"},
    {"BackupDestinationNotRegistered", "destination_not_configured"},
    {"BackupIo", "write"},
    {"BackupSourceIntegrity", "source_integrity"},
    {"BackupGateFailed", "gate"},
    {"BackupManifestMissing", "no_backup"},
    {"BackupManifestUnsupported", "no_backup"},
    {"RestoreTargetNotEmpty", "restore_target_not_empty"},
    {"BackupEncryptionWrongKey", "wrong_passphrase"},
    {"BackupEncryptionObjectCorrupt", "backup_damaged"},
    {"BackupEncryptionObjectMalformed", "backup_damaged"},
    {"BackupEncryptionDeclarationInvalid", "encryption_state_mismatch"},
    {"BackupDestinationFormatRetired", "destination_format_retired"},
    {"BackupDestinationInsideNotebook", "destination_inside_notebook"},
    {"BackupEncryptionAlreadyEstablished", "encryption_state_mismatch"},
    {"BackupEncryptionDestinationNotEmpty", "encryption_state_mismatch"},
    {"BackupEncryptionUnportableParameters", "encryption_state_mismatch"},
    {"BackupEncryptionStateMismatch", "encryption_state_mismatch"},
    {"BackupEncryptionLegacyReplica", "encryption_state_mismatch"},
    {"BackupKeyStoreChanged", "write"},
    {"BackupKeyStorePolicyInvalid", "write"},
    {"BackupKeyWitnessDamaged", "write"},
    {"BackupGenerationUnreadable", "generation_unreadable"},
    {"BackupGenerationIdInvalid", "generation_not_found"},
    {"BackupGenerationNotFound", "generation_not_found"},
    {"BackupLastGeneration", "last_generation"},
};

// One value of each variant, default fields.
template <class... Ts>
std::vector<FileServiceError> one_of_each(detail::TypeList<Ts...>) {
  // The pack expands to one value per type in the list, so a variant added there is covered
  // without a change here. Each type must be constructible from empty braces, or this does not
  // compile.
  return {FileServiceError(Ts{})...};
}

// The check runs both ways: each variant must give the step expected of it, and each row of the
// table must be matched by a variant. A new variant that maps to anything but `write` fails here
// until it gets a row.
TEST(CommandErrorFrom, EveryVariantGetsItsStepNoLockReasonAndItsOwnMessage) {
  const std::vector<FileServiceError> all = one_of_each(detail::FileServiceErrorVariants{});
  // Guards the loop below, which would pass without checking anything if the list came out empty.
  ASSERT_EQ(all.size(), detail::fse_count);
  // Counts the variants that found a row. A misspelt or outdated name in the table matches nothing
  // and would otherwise go unnoticed, since its variant would simply be expected to give `write`;
  // here it leaves the total short.
  std::size_t rows_seen = 0;
  for (const FileServiceError& e : all) {
    SCOPED_TRACE(e.name());
    const BackupCommandError out = backup_dispatch::command_error_from(e);
    const auto row = kRows.find(e.name());
    rows_seen += row != kRows.end();
    // A row that says `write` expects the same as no row at all, but its name still has to match a
    // variant.
    EXPECT_EQ(backup_step_word(out.step), row == kRows.end() ? "write" : row->second);
    // The lock mark that a locked destination's refusal carries is not something this conversion
    // adds.
    EXPECT_EQ(out.locked_reason, std::nullopt);
    // This compares with the error's own text, so it shows that the message is passed on unchanged
    // but not what it says. The literal texts are in the next test.
    EXPECT_EQ(out.message, e.message());
  }
  EXPECT_EQ(rows_seen, kRows.size());  // every row names a variant that exists
}

// Wording is compared with literal strings, using fields that hold real values. The default values
// used above could not show two fields swapped in a message.
TEST(CommandErrorFrom, MessagesCarryTheFilledFields) {
  struct Case {
    FileServiceError error;
    std::string step;
    std::string message;
  };
  // The errors are filled by position, so the numbers within one error differ from each other. In
  // the incomplete listing {7, 9, 2, 3}, the message gives 2 generations shown, 7 as their highest
  // ordinal, 3 live and 9 committed, which is not the order of the fields; a mix-up would change
  // the text.
  const Case cases[] = {
      {fse::Sqlite{"no such table: nodes"}, "write", "sqlite error: no such table: nodes"},
      {fse::BackupReclaimWatermarkInvalid{"expected value at line 1 column 1"}, "write",
       "the backup reclaim watermark cannot be read: expected value at line 1 column 1"},
      {fse::BackupReclaimWatermarkRegressed{5, 4, 3, 2}, "write",
       "refusing to lower the backup reclaim watermark: stored 5/4, attempted 3/2"},
      {fse::BackupReclaimListingIncomplete{7, 9, 2, 3}, "write",
       "orphan reclaim refused: the destination listing is incomplete — it shows 2 generation(s) with a "
       "highest "
       "ordinal of 7, but 3 are live and 9 is the highest committed"},
      {fse::DestinationMarkerMalformed{"the marker carries an empty destination id"},
       "destination_unavailable",
       "backup destination marker is unreadable: the marker carries an empty destination id"},
      {fse::BackupGenerationIdInvalid{"generation id is not a UUID"}, "generation_not_found",
       "backup generation identifier is invalid: generation id is not a UUID"},
      {fse::BackupGenerationUnreadable{"legacy", "x"}, "generation_unreadable",
       "backup generation 'legacy' cannot be read: x"},
      {fse::DestinationLeaseHeld{"backup-1-2", 30}, "concurrent_run",
       "another backup is already running against this destination (run backup-1-2, 30s ago)"},
  };
  for (const Case& c : cases) {
    // The expected message serves as the label of the case, as the table has no separate name for
    // it.
    SCOPED_TRACE(c.message);
    const BackupCommandError out = backup_dispatch::command_error_from(c.error);
    EXPECT_EQ(backup_step_word(out.step), c.step);
    EXPECT_EQ(out.message, c.message);
  }
}

}  // namespace
}  // namespace quillstow
