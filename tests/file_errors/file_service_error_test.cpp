/*
 * Pins down the exact wording of FileServiceError. A table holds one value of each variant beside
 * its expected message, and its order has to follow the order of the variants, since a row's
 * position is compared with index(). Smaller tests then take up what the table shows poorly:
 * fields that a message leaves out, optional and quoted values, numbers shown in another order
 * than declared, and the separate form given by debug(). Changing a message, or adding or moving a
 * variant, means changing the table with it.
 */
#include "file_errors/file_service_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "file_errors/backup_errors.hpp"

namespace quillstow {
namespace {

// The expected text is written out in full and not built from the error, so a change in wording
// cannot slip into both sides at once.
struct MessageCase {
  FileServiceError error;
  std::string message;
};

// Most text arguments are the field's name followed by -v, and the numbers from 1001 up are each
// used once. Two fields swapped in a message therefore show at once: a size mismatch of 1001 and
// 1002 must read "stored 1001, supplied 1002". The value 7 stands in fields that the message does
// not print.
TEST(FileServiceError, EveryVariantRendersItsFixedMessage) {
  // A new variant needs its row at the same position it has among the variants, not at the end or
  // beside a related message. Rows with an ENOENT source expect the system's text followed by "(os
  // error 2)", except for form answers, whose message stops after the operation. In some rows the
  // message reverses the fields: the position collision is built from the parent and then 1011,
  // but names the retries first.
  const MessageCase cases[] = {
      {fse::InvalidBlobHash{}, "invalid blob hash format"},
      {fse::BlobMissingOnDisk{"hash-v"}, "blob with hash 'hash-v' not found on disk"},
      {fse::BlobIo{"hash-v", IoError::from_errno(ENOENT)},
       "blob io error for hash 'hash-v': No such file or directory (os error 2)"},
      {fse::BlobSizeMismatch{"hash-v", 1001, 1002},
       "blob size mismatch for hash 'hash-v': stored 1001, supplied 1002"},
      {fse::BlobRefcountUnderflow{"hash-v"}, "blob refcount underflow for hash 'hash-v'"},
      {fse::NotebookFormatTooNew{"found-v", "supported-v"},
       "notebook bundle uses a future format version: found found-v, supported supported-v"},
      {fse::NotebookFormatInvalid{"reason-v"}, "notebook bundle is invalid: reason-v"},
      {fse::NotebookPathRejected{"reason-v"}, "notebook bundle path rejected: reason-v"},
      {fse::NotebookIo{"op-v", IoError::from_errno(ENOENT)},
       "notebook io error during op-v: No such file or directory (os error 2)"},
      {fse::NotebookLocked{7}, "notebook bundle is locked by another process"},
      {fse::InvalidAttachmentName{"reason-v"}, "invalid attachment name: reason-v"},
      {fse::AttachmentIo{"op-v", IoError::from_errno(ENOENT)},
       "attachment io error during op-v: No such file or directory (os error 2)"},
      {fse::SelectionFutureSchema{1003, 1004},
       "selection state schema_version 1003 is newer than max known 1004"},
      {fse::SelectionIo{"op-v", IoError::from_errno(ENOENT)},
       "selection state io error during op-v: No such file or directory (os error 2)"},
      {fse::SelectionMalformed{"reason-v"}, "selection state malformed: reason-v"},
      {fse::FormAnswersIo{"op-v", IoError::from_errno(ENOENT)}, "form answers io error during op-v"},
      {fse::FormAnswersRefused{"reason-v"}, "form answers refused: reason-v"},
      {fse::SettingsFutureSchema{1005, 1006}, "settings schema_version 1005 is newer than max known 1006"},
      {fse::SettingsMalformed{"reason-v"}, "settings malformed: reason-v"},
      {fse::SettingsIo{"op-v", IoError::from_errno(ENOENT)},
       "settings io error during op-v: No such file or directory (os error 2)"},
      {fse::CatalogFutureSchema{1007, 1008},
       "notebook catalog schema_version 1007 is newer than max known 1008"},
      {fse::CatalogMalformed{"reason-v"}, "notebook catalog malformed: reason-v"},
      {fse::CatalogIo{"op-v", IoError::from_errno(ENOENT)},
       "notebook catalog io error during op-v: No such file or directory (os error 2)"},
      {fse::Sqlite{"text-v"}, "sqlite error: text-v"},
      {fse::SchemaTooNew{1009}, "notebook schema_version 1009 is newer than this build supports"},
      {fse::MigrationFailed{"text-v"}, "migration failed: text-v"},
      {fse::ParentKindViolation{"kind-v", std::nullopt},
       "parent kind violation: kind \"kind-v\" under parent_kind None"},
      {fse::NodeNotFound{"id-v"}, "node not found: id-v"},
      {fse::NodeNotTemplatable{"kind-v"},
       "node kind kind-v is not templatable (only pages can be templates)"},
      {fse::CannotCloneRoot{}, "cannot clone the root notebook"},
      {fse::CloneDepthExceeded{1010}, "clone subtree exceeds max hierarchy depth at relative depth 1010"},
      {fse::ReadOnlyBundle{}, "notebook bundle is open in read-only mode (forward-compat drift)"},
      {fse::PositionCollisionUnresolvable{"parent_id-v", 1011},
       "fractional-index position collision unresolvable after 1011 retries under parent parent_id-v"},
      {fse::InvalidPosition{"reason-v"}, "invalid position: reason-v"},
      {fse::ConstraintViolation{1012, "message-v"},
       "sqlite constraint violation (extended_code=1012): message-v"},
      {fse::CannotArchiveNotebook{}, "cannot archive the root notebook"},
      {fse::AlreadyArchived{"id-v"}, "already archived: id-v"},
      {fse::NotArchived{"id-v"}, "not archived: id-v"},
      {fse::ScopeContainsArchived{"id-v"}, "archive scope contains an already-archived node: id-v"},
      {fse::UnknownCanvasKind{"kind-v"}, "unknown canvas kind: kind-v"},
      {fse::UnknownInstanceKind{"kind-v"}, "unknown instance kind: kind-v"},
      {fse::InstanceNotFound{"id-v"}, "canvas instance not found: id-v"},
      {fse::InvalidLifecycle{"reason-v"}, "invalid lifecycle transition: reason-v"},
      {fse::InstanceSourceMissing{"hash-v"}, "instance source blob not found: hash-v"},
      {fse::GroupNotFound{"id-v"}, "group not found: id-v"},
      {fse::GroupCrossPage{"reason-v"}, "group integrity violation: reason-v"},
      {fse::GroupCycle{}, "group nesting would form a cycle"},
      {fse::GroupDepthExceeded{1013}, "group nesting exceeds max depth at 1013"},
      {fse::NodeIsArchived{"id-v"}, "node is in an archived subtree (immutable): id-v"},
      {fse::ArchiveIo{"reason-v"}, "archive io error: reason-v"},
      {fse::ArchiveCorrupt{"reason-v"}, "archive corrupt: reason-v"},
      {fse::ArchiveFormatTooNew{1014, 1015}, "archive format_version 1014 is newer than supported 1015"},
      {fse::PreMigrationBackupFailed{"stage-v", "reason-v", 7, 7},
       "pre-migration rollback copy failed (stage-v): reason-v"},
      {fse::RollbackFileEraseFailed{1016, "reason-v"},
       "the rollback copy for schema v1016 could not be erased: reason-v"},
      {fse::DestinationKeyInvalid{"reason-v"}, "invalid backup object key: reason-v"},
      {fse::DestinationUnavailable{"reason-v"}, "backup destination is unavailable: reason-v"},
      {fse::DestinationObjectMissing{"key-v"}, "backup object 'key-v' is missing from the destination"},
      {fse::DestinationObjectTooLarge{1017, 1018},
       "notebook is too large to back up (1017 bytes, limit 1018)"},
      {fse::DestinationInsufficientSpace{1019, 1020},
       "not enough free space at the backup destination: need 1019 bytes, 1020 available"},
      {fse::DestinationLeaseHeld{"holder_run_id-v", 1021},
       "another backup is already running against this destination (run holder_run_id-v, 1021s ago)"},
      {fse::DestinationMarkerMalformed{"reason-v"}, "backup destination marker is unreadable: reason-v"},
      {fse::BackupCredentialInvalid{"reason-v"}, "backup credential is unusable: reason-v"},
      {fse::BackupRegistryUnreadable{fse::RegistryFault::FutureSchema},
       "the backup destination registry could not be read: FutureSchema"},
      {fse::BackupRegistryEntryInvalid{"reason-v"},
       "the backup destination could not be registered: reason-v"},
      {fse::BackupRegistryFull{1022}, "the backup destination registry is full (1022 destinations)"},
      {fse::BackupCredentialMissing{}, "the key store returned no entry for that destination id"},
      {fse::BackupDestinationNotRegistered{}, "the destination registry holds no entry with that id"},
      {fse::BackupIo{"step-v", "reason-v"}, "backup failed during step-v: reason-v"},
      {fse::BackupSourceIntegrity{"reason-v"},
       "this notebook failed its integrity check and was not backed up: reason-v"},
      {fse::BackupGateFailed{"step-v", "reason-v"},
       "backup could not be verified after writing (step-v): reason-v"},
      {fse::BackupManifestMissing{}, "no generation at that destination carries a complete manifest"},
      {fse::BackupManifestUnsupported{1023, 1024},
       "backup manifest format 1023 is newer than this build supports (1024)"},
      {fse::RestoreTargetNotEmpty{}, "restore target directory is not empty"},
      {fse::BackupEncryptionWrongKey{}, "key unwrap failed with the supplied passphrase"},
      {fse::BackupEncryptionObjectCorrupt{"key-v"},
       "backup object 'key-v' is damaged and failed its authentication check"},
      {fse::BackupEncryptionObjectMalformed{"key-v", 1025, 1026},
       "backup object 'key-v' is truncated (1025 bytes, minimum 1026)"},
      {fse::BackupEncryptionDeclarationInvalid{"reason-v"},
       "backup destination encryption declaration is unreadable: reason-v"},
      {fse::BackupDestinationFormatRetired{1027, 1028},
       "this backup destination uses format v1027, which this version of QuillStow no longer reads (it reads "
       "v1028 and newer)"},
      {fse::BackupDestinationInsideNotebook{}, "a backup destination cannot be inside a notebook folder"},
      {fse::BackupEncryptionAlreadyEstablished{},
       "this destination is already encrypted; its key cannot be replaced"},
      {fse::BackupEncryptionDestinationNotEmpty{},
       "the destination manifest set is non-empty, so its encryption declaration is fixed"},
      {fse::BackupEncryptionUnportableParameters{1029, 1030},
       "key-derivation memory cost 1029 KiB exceeds the portability floor 1030 KiB; a backup made with it "
       "may not be recoverable on another machine"},
      {fse::BackupEncryptionStateMismatch{"destination_state-v", "expected-v"},
       "this destination is destination_state-v and the operation expected it to be expected-v"},
      {fse::BackupEncryptionLegacyReplica{},
       "this destination is encrypted and also holds a pre-generation backup whose object names are "
       "unencrypted; refusing rather than risk removing it"},
      {fse::BackupKeyStoreChanged{"expected-v", "answering-v"},
       "the passphrase store changed: expected 'expected-v', but 'answering-v' answered"},
      {fse::BackupKeyStorePolicyInvalid{"value-v"},
       "the passphrase-store override value 'value-v' is not recognised"},
      {fse::BackupKeyWitnessDamaged{"destination_id-v", "reason-v"},
       "the backup key witness for destination 'destination_id-v' is damaged: reason-v; refusing rather than "
       "skipping the passphrase-store substitution check"},
      {fse::BackupGenerationUnreadable{"generation_id-v", "reason-v"},
       "backup generation 'generation_id-v' cannot be read: reason-v"},
      {fse::BackupGenerationIdInvalid{"reason-v"}, "backup generation identifier is invalid: reason-v"},
      {fse::BackupGenerationNotFound{"generation_id-v"},
       "this destination holds no complete backup generation 'generation_id-v'"},
      {fse::BackupLastGeneration{"generation_id-v"},
       "'generation_id-v' is the only backup of this notebook at this destination and cannot be deleted"},
      {fse::BackupReclaimWatermarkInvalid{"reason-v"},
       "the backup reclaim watermark cannot be read: reason-v"},
      {fse::BackupReclaimWatermarkRegressed{1031, 1032, 1033, 1034},
       "refusing to lower the backup reclaim watermark: stored 1031/1032, attempted 1033/1034"},
      {fse::BackupReclaimListingIncomplete{1035, 1036, 1037, 1038},
       "orphan reclaim refused: the destination listing is incomplete — it shows 1037 generation(s) with a "
       "highest ordinal of 1035, but 1038 are live and 1036 is the highest committed"},
  };
  // Fails as soon as a variant is added without a row. It ends the test there, because with a
  // wrong number of rows the position check below would mostly report rows that are merely
  // shifted.
  ASSERT_EQ(std::size(cases), detail::fse_count);
  // The count alone would accept one variant listed twice and another left out. With each row also
  // at its own index, the table must hold every variant exactly once. If a row is out of place,
  // the name printed says which variant was found there.
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(cases[i].error.index(), i) << cases[i].error.name();
  // The wording is compared in a loop of its own, so a wrong position and a wrong text are
  // reported separately. Neither check ends the test, and one run lists all the rows that differ.
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.message) << c.error.name();
}

// Some variants carry details for the calling code that their message leaves out. These cases use
// other values than the table does, to show that the text does not depend on them.
TEST(FileServiceError, FieldsThatMessagesDoNotShow) {
  // The table has 7 as the holder and expects the same sentence. The process id can be read from
  // the error but is not part of the message.
  EXPECT_EQ(FileServiceError(fse::NotebookLocked{4242}).message(),
            "notebook bundle is locked by another process");
  // Other io variants end with the system's text. Here only the operation is named, so nothing
  // about the full disk behind ENOSPC appears.
  EXPECT_EQ(FileServiceError(fse::FormAnswersIo{"persist", IoError::from_errno(ENOSPC)}).message(),
            "form answers io error during persist");
  // The stage and the reason are shown, but the numbers 10 and 5 are not. A caller that wants to
  // present them has to take them from the fields.
  EXPECT_EQ(
      FileServiceError(fse::PreMigrationBackupFailed{"disk_preflight", "not enough space", 10, 5}).message(),
      "pre-migration rollback copy failed (disk_preflight): not enough space");
}

// This message prints its fields in debug form, unlike most others, which insert text bare. The
// kind is put in quotes, and the optional parent reads None when absent or Some("page") when
// present.
TEST(FileServiceError, ParentKindViolationShowsDebugForms) {
  EXPECT_EQ(FileServiceError(fse::ParentKindViolation{"page", std::nullopt}).message(),
            "parent kind violation: kind \"page\" under parent_kind None");
  // A quote inside the value is escaped, so gr"oup is printed as gr\"oup between its own quotes.
  // The literal below doubles up because C++ needs escapes for the backslash and the quote as
  // well.
  EXPECT_EQ(FileServiceError(fse::ParentKindViolation{"gr\"oup", "page"}).message(),
            "parent kind violation: kind \"gr\\\"oup\" under parent_kind Some(\"page\")");
}

// All four fields are numbers, so the compiler accepts them in any order and only the text shows a
// mix-up. That is why this variant has a test of its own besides its table row.
TEST(FileServiceError, ListingIncompleteOrdersItsNumbers) {
  // Declared highest_seen, highest_committed, seen_count, live_committed; shown in another order.
  EXPECT_EQ(FileServiceError(fse::BackupReclaimListingIncomplete{5, 7, 3, 4}).message(),
            "orphan reclaim refused: the destination listing is incomplete \u2014 it shows 3 generation(s) "
            "with a highest ordinal of 5, but 4 are live and 7 is the highest committed");
}

// The debug form follows the shape of the variant: the bare name when it has no fields, round
// brackets around a single unnamed value, and braces with field names otherwise.
TEST(FileServiceError, DebugForm) {
  EXPECT_EQ(FileServiceError(fse::CannotCloneRoot{}).debug(), "CannotCloneRoot");
  // The value stands without a field name, while the message for the same error puts it bare after
  // "sqlite error: ".
  EXPECT_EQ(FileServiceError(fse::Sqlite{"no such table: x"}).debug(), "Sqlite(\"no such table: x\")");
  // An absent holder is still printed, as None. The debug form thus shows a field that the message
  // for this variant never mentions.
  EXPECT_EQ(FileServiceError(fse::NotebookLocked{std::nullopt}).debug(),
            "NotebookLocked { holder_pid: None }");
  // Text is quoted and numbers are not. The negative value shows that the supplied size is kept as
  // a signed number and printed with its sign.
  EXPECT_EQ(FileServiceError(fse::BlobSizeMismatch{"ab", 3, -1}).debug(),
            "BlobSizeMismatch { hash: \"ab\", stored: 3, supplied: -1 }");
  // The io error is nested as a structure of its own. EACCES gives code 13, from which the kind
  // PermissionDenied is derived, and the system's text stands alone, without the "(os error 13)"
  // ending that a message would add.
  EXPECT_EQ(FileServiceError(fse::NotebookIo{"lock", IoError::from_errno(EACCES)}).debug(),
            "NotebookIo { op: \"lock\", source: Os { code: 13, kind: PermissionDenied, message: "
            "\"Permission denied\" } }");
  // The fault is shown by the name of its enumerator. The table covers FutureSchema, and this adds
  // a second one, so a text fixed to one fault would not pass both.
  EXPECT_EQ(FileServiceError(fse::BackupRegistryUnreadable{fse::RegistryFault::Io}).message(),
            "the backup destination registry could not be read: Io");
}

}  // namespace
}  // namespace quillstow
