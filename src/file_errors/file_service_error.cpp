/*
 * Turns a FileServiceError into its texts: the variant's name, the message and the debug form.
 * Each variant type has a render overload that describes it as a Rendered: a name, a message
 * template with placeholders, and fields that carry both of their texts. The three public methods
 * go through render_any, which uses the index stored in the holder to pick the overload from a
 * table built over FileServiceErrorVariants, so that index must match the variant's place in the
 * list. A new variant needs a list entry, an overload above the table, and field names that match
 * its placeholders.
 */
#include "file_errors/file_service_error.hpp"

#include <array>
#include <vector>

#include "base/debug_text.hpp"
#include "base/joined_text.hpp"
#include "file_errors/backup_errors.hpp"

namespace quillstow {
namespace {

// A field as the message shows it (plain) and as diagnostics show it (debug).
struct Field {
  // Used both to match a placeholder in the message and as the label in the debug form. It is only
  // a view, so it must point at text that outlives the Field, such as the literals passed below.
  std::string_view name;
  std::string plain;
  std::string debug;
};

// The overloads fill this by position: name, message, tuple, fields. The two views must refer to
// static text, because a Rendered is returned by value and owns nothing but its fields.
struct Rendered {
  std::string_view name;
  std::string_view message;  // with {field} placeholders
  bool tuple = false;        // debug form Name("text") instead of Name { text: "..." }
  std::vector<Field> fields;
};

// The message shows the string as it is, the debug form shows it through debug_quote. Where a
// message wants quotes around a value, the template has to contain them itself.
Field field(std::string_view n, const std::string& v) { return {n, v, debug_quote(v)}; }
template <class I>
requires std::is_integral_v<I> Field field(std::string_view n, I v) {
  // Numbers look the same in both forms: plain digits without grouping or unit, so a unit such as
  // KiB belongs in the template. A bool would also land here and print as 1 or 0.
  return {n, std::to_string(v), std::to_string(v)};
}
// An IoError has separate texts for the two forms, so the message and the diagnostics can differ
// in more than quoting.
Field field(std::string_view n, const IoError& v) { return {n, v.to_string(), v.debug()}; }
// Whatever is neither Malformed nor FutureSchema prints as Io. An enumerator added to
// RegistryFault would be reported as Io without any compile error until it gets its own case here.
Field field(std::string_view n, fse::RegistryFault v) {
  std::string word = v == fse::RegistryFault::Malformed      ? "Malformed"
                     : v == fse::RegistryFault::FutureSchema ? "FutureSchema"
                                                             : "Io";
  return {n, word, word};
}
// An optional shows its wrapper in the message too: an empty one reads None, one holding 42 reads
// Some(42), and a string inside appears in its debug form. It calls the overloads above for the
// inner value, so an overload for a further inner type should be declared before this template.
template <class T>
Field field(std::string_view n, const std::optional<T>& v) {
  if (!v) return {n, "None", "None"};
  Field inner = field(n, *v);
  return {n, "Some(" + inner.debug + ")", "Some(" + inner.debug + ")"};
}

// A field whose message shows its debug form.
Field debug_field(std::string_view n, const auto& v) {
  // The debug text replaces the plain one, so message() and debug() show the value alike: a string
  // appears in its quoted form within the sentence. For numbers and optionals this changes
  // nothing, as their two forms are already equal.
  Field f = field(n, v);
  f.plain = f.debug;
  return f;
}

// A variant without fields is identified by its type alone, so the parameter's value is not read.
// Its debug form is just the name, without braces.
Rendered render([[maybe_unused]] const fse::InvalidBlobHash& e) {
  return {"InvalidBlobHash", "invalid blob hash format", false, {}};
}
Rendered render([[maybe_unused]] const fse::BlobMissingOnDisk& e) {
  return {"BlobMissingOnDisk", "blob with hash '{hash}' not found on disk", false, {field("hash", e.hash)}};
}
Rendered render([[maybe_unused]] const fse::BlobIo& e) {
  return {"BlobIo",
          "blob io error for hash '{hash}': {source}",
          false,
          {field("hash", e.hash), field("source", e.source)}};
}
// With hash ab, 10 bytes stored and 12 supplied, the message ends in "hash 'ab': stored 10,
// supplied 12". The single quotes come from the template, not from the field.
Rendered render([[maybe_unused]] const fse::BlobSizeMismatch& e) {
  return {"BlobSizeMismatch",
          "blob size mismatch for hash '{hash}': stored {stored}, supplied {supplied}",
          false,
          {field("hash", e.hash), field("stored", e.stored), field("supplied", e.supplied)}};
}
Rendered render([[maybe_unused]] const fse::BlobRefcountUnderflow& e) {
  return {
      "BlobRefcountUnderflow", "blob refcount underflow for hash '{hash}'", false, {field("hash", e.hash)}};
}
Rendered render([[maybe_unused]] const fse::NotebookFormatTooNew& e) {
  return {"NotebookFormatTooNew",
          "notebook bundle uses a future format version: found {found}, supported {supported}",
          false,
          {field("found", e.found), field("supported", e.supported)}};
}
Rendered render([[maybe_unused]] const fse::NotebookFormatInvalid& e) {
  return {
      "NotebookFormatInvalid", "notebook bundle is invalid: {reason}", false, {field("reason", e.reason)}};
}
Rendered render([[maybe_unused]] const fse::NotebookPathRejected& e) {
  return {
      "NotebookPathRejected", "notebook bundle path rejected: {reason}", false, {field("reason", e.reason)}};
}
Rendered render([[maybe_unused]] const fse::NotebookIo& e) {
  return {"NotebookIo",
          "notebook io error during {op}: {source}",
          false,
          {field("op", e.op), field("source", e.source)}};
}
// The holder's process id is left out of the message and appears only in the debug form. A field
// without a placeholder is allowed: message() looks up fields by placeholder and passes over the
// rest.
Rendered render([[maybe_unused]] const fse::NotebookLocked& e) {
  return {"NotebookLocked",
          "notebook bundle is locked by another process",
          false,
          {field("holder_pid", e.holder_pid)}};
}
Rendered render([[maybe_unused]] const fse::InvalidAttachmentName& e) {
  return {"InvalidAttachmentName", "invalid attachment name: {reason}", false, {field("reason", e.reason)}};
}
Rendered render([[maybe_unused]] const fse::AttachmentIo& e) {
  return {"AttachmentIo",
          "attachment io error during {op}: {source}",
          false,
          {field("op", e.op), field("source", e.source)}};
}
// A placeholder must match the name given to field(), here max_known, while the settings and
// catalog variants call their limit supported. For observed 4 and max_known 3 the text ends in
// "schema_version 4 is newer than max known 3".
Rendered render([[maybe_unused]] const fse::SelectionFutureSchema& e) {
  return {"SelectionFutureSchema",
          "selection state schema_version {observed} is newer than max known {max_known}",
          false,
          {field("observed", e.observed), field("max_known", e.max_known)}};
}
Rendered render([[maybe_unused]] const fse::SelectionIo& e) {
  return {"SelectionIo",
          "selection state io error during {op}: {source}",
          false,
          {field("op", e.op), field("source", e.source)}};
}
Rendered render([[maybe_unused]] const fse::SelectionMalformed& e) {
  return {"SelectionMalformed", "selection state malformed: {reason}", false, {field("reason", e.reason)}};
}
// Unlike the other io variants with an operation and a source, this message names only the
// operation. The source is still listed as a field, so debug() is the place to find the cause.
Rendered render([[maybe_unused]] const fse::FormAnswersIo& e) {
  return {"FormAnswersIo",
          "form answers io error during {op}",
          false,
          {field("op", e.op), field("source", e.source)}};
}
Rendered render([[maybe_unused]] const fse::FormAnswersRefused& e) {
  return {"FormAnswersRefused", "form answers refused: {reason}", false, {field("reason", e.reason)}};
}
Rendered render([[maybe_unused]] const fse::SettingsFutureSchema& e) {
  return {"SettingsFutureSchema",
          "settings schema_version {observed} is newer than max known {supported}",
          false,
          {field("observed", e.observed), field("supported", e.supported)}};
}
Rendered render([[maybe_unused]] const fse::SettingsMalformed& e) {
  return {"SettingsMalformed", "settings malformed: {reason}", false, {field("reason", e.reason)}};
}
Rendered render([[maybe_unused]] const fse::SettingsIo& e) {
  return {"SettingsIo",
          "settings io error during {op}: {source}",
          false,
          {field("op", e.op), field("source", e.source)}};
}
Rendered render([[maybe_unused]] const fse::CatalogFutureSchema& e) {
  return {"CatalogFutureSchema",
          "notebook catalog schema_version {observed} is newer than max known {supported}",
          false,
          {field("observed", e.observed), field("supported", e.supported)}};
}
Rendered render([[maybe_unused]] const fse::CatalogMalformed& e) {
  return {"CatalogMalformed", "notebook catalog malformed: {reason}", false, {field("reason", e.reason)}};
}
Rendered render([[maybe_unused]] const fse::CatalogIo& e) {
  return {"CatalogIo",
          "notebook catalog io error during {op}: {source}",
          false,
          {field("op", e.op), field("source", e.source)}};
}
// The true marks the tuple form, so debug() gives Sqlite("...") without a field label. The field
// still needs its name, because the {text} placeholder is resolved through it.
Rendered render([[maybe_unused]] const fse::Sqlite& e) {
  return {"Sqlite", "sqlite error: {text}", true, {field("text", e.text)}};
}
Rendered render([[maybe_unused]] const fse::SchemaTooNew& e) {
  return {"SchemaTooNew",
          "notebook schema_version {observed} is newer than this build supports",
          false,
          {field("observed", e.observed)}};
}
// Uses the tuple form as well: the debug text is the name with the one value in parentheses. Only
// the first field is shown in that form, so a second one added here would not reach the
// diagnostics.
Rendered render([[maybe_unused]] const fse::MigrationFailed& e) {
  return {"MigrationFailed", "migration failed: {text}", true, {field("text", e.text)}};
}
// Both kinds go through debug_field, so the sentence shows them as diagnostics do: strings in
// quoted form, an empty optional as None. NodeNotTemplatable uses field() for its kind, where a
// string stays unquoted.
Rendered render([[maybe_unused]] const fse::ParentKindViolation& e) {
  return {"ParentKindViolation",
          "parent kind violation: kind {kind} under parent_kind {parent_kind}",
          false,
          {debug_field("kind", e.kind), debug_field("parent_kind", e.parent_kind)}};
}
Rendered render([[maybe_unused]] const fse::NodeNotFound& e) {
  return {"NodeNotFound", "node not found: {id}", false, {field("id", e.id)}};
}
Rendered render([[maybe_unused]] const fse::NodeNotTemplatable& e) {
  return {"NodeNotTemplatable",
          "node kind {kind} is not templatable (only pages can be templates)",
          false,
          {field("kind", e.kind)}};
}
Rendered render([[maybe_unused]] const fse::CannotCloneRoot& e) {
  return {"CannotCloneRoot", "cannot clone the root notebook", false, {}};
}
Rendered render([[maybe_unused]] const fse::CloneDepthExceeded& e) {
  return {"CloneDepthExceeded",
          "clone subtree exceeds max hierarchy depth at relative depth {observed_at_depth}",
          false,
          {field("observed_at_depth", e.observed_at_depth)}};
}
Rendered render([[maybe_unused]] const fse::ReadOnlyBundle& e) {
  return {"ReadOnlyBundle", "notebook bundle is open in read-only mode (forward-compat drift)", false, {}};
}
// Placeholders are resolved by name, so the field list may be in another order than the sentence.
// With parent p1 and 5 retries the message says "after 5 retries under parent p1", while debug()
// lists parent_id first. The two literals join without a separator, which is why the first ends in
// a space.
Rendered render([[maybe_unused]] const fse::PositionCollisionUnresolvable& e) {
  return {"PositionCollisionUnresolvable",
          "fractional-index position collision unresolvable after {attempted_retries} retries under parent "
          "{parent_id}",
          false,
          {field("parent_id", e.parent_id), field("attempted_retries", e.attempted_retries)}};
}
Rendered render([[maybe_unused]] const fse::InvalidPosition& e) {
  return {"InvalidPosition", "invalid position: {reason}", false, {field("reason", e.reason)}};
}
// The extended code is printed as a bare number next to the message text, so the sentence alone is
// enough to look up which kind of SQLite constraint failed.
Rendered render([[maybe_unused]] const fse::ConstraintViolation& e) {
  return {"ConstraintViolation",
          "sqlite constraint violation (extended_code={extended_code}): {message}",
          false,
          {field("extended_code", e.extended_code), field("message", e.message)}};
}
Rendered render([[maybe_unused]] const fse::CannotArchiveNotebook& e) {
  return {"CannotArchiveNotebook", "cannot archive the root notebook", false, {}};
}
// These stand at namespace scope because they are template arguments of joined_text, and a
// template argument cannot refer to a function's local automatic variable. The {id} in the tail
// stays an ordinary placeholder: it is filled in by message(), after the pieces have been joined.
constexpr std::string_view id_tail = ": {id}";
constexpr std::string_view canvas_instance_head = "canvas instance ";
Rendered render([[maybe_unused]] const fse::AlreadyArchived& e) {
  return {"AlreadyArchived", joined_text<fse::already_archived_text, id_tail>, false, {field("id", e.id)}};
}
Rendered render([[maybe_unused]] const fse::NotArchived& e) {
  return {"NotArchived", joined_text<fse::not_archived_text, id_tail>, false, {field("id", e.id)}};
}
Rendered render([[maybe_unused]] const fse::ScopeContainsArchived& e) {
  return {"ScopeContainsArchived",
          "archive scope contains an already-archived node: {id}",
          false,
          {field("id", e.id)}};
}
Rendered render([[maybe_unused]] const fse::UnknownCanvasKind& e) {
  return {"UnknownCanvasKind", "unknown canvas kind: {kind}", false, {field("kind", e.kind)}};
}
Rendered render([[maybe_unused]] const fse::UnknownInstanceKind& e) {
  return {"UnknownInstanceKind", "unknown instance kind: {kind}", false, {field("kind", e.kind)}};
}
// The sentence is put together from three pieces, the middle one shared through
// fse::not_found_text. Changing that shared text changes this message too.
Rendered render([[maybe_unused]] const fse::InstanceNotFound& e) {
  return {"InstanceNotFound",
          joined_text<canvas_instance_head, fse::not_found_text, id_tail>,
          false,
          {field("id", e.id)}};
}
Rendered render([[maybe_unused]] const fse::InvalidLifecycle& e) {
  return {"InvalidLifecycle", "invalid lifecycle transition: {reason}", false, {field("reason", e.reason)}};
}
Rendered render([[maybe_unused]] const fse::InstanceSourceMissing& e) {
  return {"InstanceSourceMissing", "instance source blob not found: {hash}", false, {field("hash", e.hash)}};
}
Rendered render([[maybe_unused]] const fse::GroupNotFound& e) {
  return {"GroupNotFound", "group not found: {id}", false, {field("id", e.id)}};
}
Rendered render([[maybe_unused]] const fse::GroupCrossPage& e) {
  return {"GroupCrossPage", "group integrity violation: {reason}", false, {field("reason", e.reason)}};
}
Rendered render([[maybe_unused]] const fse::GroupCycle& e) {
  return {"GroupCycle", "group nesting would form a cycle", false, {}};
}
Rendered render([[maybe_unused]] const fse::GroupDepthExceeded& e) {
  return {"GroupDepthExceeded",
          "group nesting exceeds max depth at {observed}",
          false,
          {field("observed", e.observed)}};
}
Rendered render([[maybe_unused]] const fse::NodeIsArchived& e) {
  return {"NodeIsArchived", "node is in an archived subtree (immutable): {id}", false, {field("id", e.id)}};
}
Rendered render([[maybe_unused]] const fse::ArchiveIo& e) {
  return {"ArchiveIo", "archive io error: {reason}", false, {field("reason", e.reason)}};
}
Rendered render([[maybe_unused]] const fse::ArchiveCorrupt& e) {
  return {"ArchiveCorrupt", "archive corrupt: {reason}", false, {field("reason", e.reason)}};
}
Rendered render([[maybe_unused]] const fse::ArchiveFormatTooNew& e) {
  return {"ArchiveFormatTooNew",
          "archive format_version {observed} is newer than supported {supported}",
          false,
          {field("observed", e.observed), field("supported", e.supported)}};
}
// The message gives the stage and the reason; the required and available byte counts are carried
// as fields only, so they are seen in debug() and not by a reader of the message.
Rendered render([[maybe_unused]] const fse::PreMigrationBackupFailed& e) {
  return {"PreMigrationBackupFailed",
          "pre-migration rollback copy failed ({stage}): {reason}",
          false,
          {field("stage", e.stage), field("reason", e.reason), field("required_bytes", e.required_bytes),
           field("available_bytes", e.available_bytes)}};
}
// The letter v belongs to the template and the field is the bare number, so version 7 reads
// "schema v7" here and "version: 7" in the debug form.
Rendered render([[maybe_unused]] const fse::RollbackFileEraseFailed& e) {
  return {"RollbackFileEraseFailed",
          "the rollback copy for schema v{version} could not be erased: {reason}",
          false,
          {field("version", e.version), field("reason", e.reason)}};
}
Rendered render([[maybe_unused]] const fse::DestinationKeyInvalid& e) {
  return {"DestinationKeyInvalid", "invalid backup object key: {reason}", false, {field("reason", e.reason)}};
}
// The struct also has unreadable_object, which is not made a field, so neither the message nor the
// debug form shows it. Code that needs it must read it from the variant itself.
Rendered render([[maybe_unused]] const fse::DestinationUnavailable& e) {
  return {"DestinationUnavailable",
          "backup destination is unavailable: {reason}",
          false,
          {field("reason", e.reason)}};
}
Rendered render([[maybe_unused]] const fse::DestinationObjectMissing& e) {
  return {"DestinationObjectMissing",
          "backup object '{key}' is missing from the destination",
          false,
          {field("key", e.key)}};
}
// Both figures are raw byte counts: a size of 3000 against a limit of 2000 reads "(3000 bytes,
// limit 2000)".
Rendered render([[maybe_unused]] const fse::DestinationObjectTooLarge& e) {
  return {"DestinationObjectTooLarge",
          "notebook is too large to back up ({size} bytes, limit {limit})",
          false,
          {field("size", e.size), field("limit", e.limit)}};
}
// The special text is chosen only when both figures are 0. Needing 500 bytes with 0 available
// still takes the ordinary text and reads "need 500 bytes, 0 available". In the special case the
// message has no placeholders, but debug() still lists the two zeros.
Rendered render([[maybe_unused]] const fse::DestinationInsufficientSpace& e) {
  // No run needs 0 bytes: that pair stands for a destination that refused a write for want of
  // room without saying how much it has (a full folder's disk, a paired host's 507), which
  // figures would misstate.
  if (e.required == 0 && e.available == 0)
    return {"DestinationInsufficientSpace",
            "the backup disk is full: free space on it (delete older backups there, or other files on that "
            "disk) and try again",
            false,
            {field("required", e.required), field("available", e.available)}};
  return {"DestinationInsufficientSpace",
          "not enough free space at the backup destination: need {required} bytes, {available} available",
          false,
          {field("required", e.required), field("available", e.available)}};
}
// The name and the first two fields are the same in each case; the holder's kind selects the
// sentence. An unknown kind is quoted as it stands, so a kind of "verify" would give "another run
// (verify) is already using this destination".
Rendered render([[maybe_unused]] const fse::DestinationLeaseHeld& e) {
  std::vector<Field> fields{field("holder_run_id", e.holder_run_id), field("age_secs", e.age_secs)};
  if (e.holder_kind.empty())
    return {
        "DestinationLeaseHeld",
        "another backup is already running against this destination (run {holder_run_id}, {age_secs}s ago)",
        false, std::move(fields)};
  // Added only after the empty case has returned, so the debug form of a lease without a kind
  // leaves the field out. The last sentence needs it for its {holder_kind} placeholder. Each
  // return moves the vector, which is fine as only one of them runs.
  fields.push_back(field("holder_kind", e.holder_kind));
  if (e.holder_kind == "restore")
    return {"DestinationLeaseHeld",
            "a restore from this destination is already running (run {holder_run_id}, {age_secs}s ago)",
            false, std::move(fields)};
  if (e.holder_kind == "delete")
    return {
        "DestinationLeaseHeld",
        "a backup generation is being deleted from this destination (run {holder_run_id}, {age_secs}s ago)",
        false, std::move(fields)};
  return {
      "DestinationLeaseHeld",
      "another run ({holder_kind}) is already using this destination (run {holder_run_id}, {age_secs}s ago)",
      false, std::move(fields)};
}
Rendered render([[maybe_unused]] const fse::DestinationMarkerMalformed& e) {
  return {"DestinationMarkerMalformed",
          "backup destination marker is unreadable: {reason}",
          false,
          {field("reason", e.reason)}};
}
Rendered render([[maybe_unused]] const fse::BackupCredentialInvalid& e) {
  return {"BackupCredentialInvalid",
          "backup credential is unusable: {reason}",
          false,
          {field("reason", e.reason)}};
}
// The fault appears as its enumerator word, so the message ends in Malformed, FutureSchema or Io.
Rendered render([[maybe_unused]] const fse::BackupRegistryUnreadable& e) {
  return {"BackupRegistryUnreadable",
          "the backup destination registry could not be read: {fault}",
          false,
          {field("fault", e.fault)}};
}
Rendered render([[maybe_unused]] const fse::BackupRegistryEntryInvalid& e) {
  return {"BackupRegistryEntryInvalid",
          "the backup destination could not be registered: {reason}",
          false,
          {field("reason", e.reason)}};
}
Rendered render([[maybe_unused]] const fse::BackupRegistryFull& e) {
  return {"BackupRegistryFull",
          "the backup destination registry is full ({max} destinations)",
          false,
          {field("max", e.max)}};
}
Rendered render([[maybe_unused]] const fse::BackupCredentialMissing& e) {
  return {"BackupCredentialMissing", "the key store returned no entry for that destination id", false, {}};
}
Rendered render([[maybe_unused]] const fse::BackupDestinationNotRegistered& e) {
  return {
      "BackupDestinationNotRegistered", "the destination registry holds no entry with that id", false, {}};
}
Rendered render([[maybe_unused]] const fse::BackupIo& e) {
  return {"BackupIo",
          "backup failed during {step}: {reason}",
          false,
          {field("step", e.step), field("reason", e.reason)}};
}
Rendered render([[maybe_unused]] const fse::BackupSourceIntegrity& e) {
  return {"BackupSourceIntegrity",
          "this notebook failed its integrity check and was not backed up: {reason}",
          false,
          {field("reason", e.reason)}};
}
Rendered render([[maybe_unused]] const fse::BackupGateFailed& e) {
  return {"BackupGateFailed",
          "backup could not be verified after writing ({step}): {reason}",
          false,
          {field("step", e.step), field("reason", e.reason)}};
}
Rendered render([[maybe_unused]] const fse::BackupManifestMissing& e) {
  return {
      "BackupManifestMissing", "no generation at that destination carries a complete manifest", false, {}};
}
// For a manifest of format 3 read by code that supports 2, the message says "format 3 is newer
// than this build supports (2)".
Rendered render([[maybe_unused]] const fse::BackupManifestUnsupported& e) {
  return {"BackupManifestUnsupported",
          "backup manifest format {found} is newer than this build supports ({supported})",
          false,
          {field("found", e.found), field("supported", e.supported)}};
}
Rendered render([[maybe_unused]] const fse::RestoreTargetNotEmpty& e) {
  return {"RestoreTargetNotEmpty", "restore target directory is not empty", false, {}};
}
Rendered render([[maybe_unused]] const fse::BackupEncryptionWrongKey& e) {
  return {"BackupEncryptionWrongKey", "key unwrap failed with the supplied passphrase", false, {}};
}
Rendered render([[maybe_unused]] const fse::BackupEncryptionObjectCorrupt& e) {
  return {"BackupEncryptionObjectCorrupt",
          "backup object '{key}' is damaged and failed its authentication check",
          false,
          {field("key", e.key)}};
}
// This is the size failure, with the actual and the smallest valid size;
// BackupEncryptionObjectCorrupt above has no sizes because there the authentication check failed.
Rendered render([[maybe_unused]] const fse::BackupEncryptionObjectMalformed& e) {
  return {"BackupEncryptionObjectMalformed",
          "backup object '{key}' is truncated ({size} bytes, minimum {minimum})",
          false,
          {field("key", e.key), field("size", e.size), field("minimum", e.minimum)}};
}
Rendered render([[maybe_unused]] const fse::BackupEncryptionDeclarationInvalid& e) {
  return {"BackupEncryptionDeclarationInvalid",
          "backup destination encryption declaration is unreadable: {reason}",
          false,
          {field("reason", e.reason)}};
}
// Here the format found is too old, the reverse of BackupManifestUnsupported: found 1 with minimum
// 2 reads "uses format v1" and "reads v2 and newer".
Rendered render([[maybe_unused]] const fse::BackupDestinationFormatRetired& e) {
  return {"BackupDestinationFormatRetired",
          "this backup destination uses format v{found}, which this version of QuillStow no longer reads (it "
          "reads v{minimum} and newer)",
          false,
          {field("found", e.found), field("minimum", e.minimum)}};
}
Rendered render([[maybe_unused]] const fse::BackupDestinationInsideNotebook& e) {
  return {"BackupDestinationInsideNotebook",
          "a backup destination cannot be inside a notebook folder",
          false,
          {}};
}
Rendered render([[maybe_unused]] const fse::BackupEncryptionAlreadyEstablished& e) {
  return {"BackupEncryptionAlreadyEstablished",
          "this destination is already encrypted; its key cannot be replaced",
          false,
          {}};
}
Rendered render([[maybe_unused]] const fse::BackupEncryptionDestinationNotEmpty& e) {
  return {"BackupEncryptionDestinationNotEmpty",
          "the destination manifest set is non-empty, so its encryption declaration is fixed",
          false,
          {}};
}
// Both fields are counted in KiB, as the template says, and no conversion is done: a value in
// bytes would be shown 1024 times too large.
Rendered render([[maybe_unused]] const fse::BackupEncryptionUnportableParameters& e) {
  return {"BackupEncryptionUnportableParameters",
          "key-derivation memory cost {m_cost_kib} KiB exceeds the portability floor {floor_kib} KiB; a "
          "backup made with it may not be recoverable on another machine",
          false,
          {field("m_cost_kib", e.m_cost_kib), field("floor_kib", e.floor_kib)}};
}
// Both strings are set into the sentence without quotes, so they have to be words that read well
// after "is" and "to be". The debug form shows them quoted.
Rendered render([[maybe_unused]] const fse::BackupEncryptionStateMismatch& e) {
  return {"BackupEncryptionStateMismatch",
          "this destination is {destination_state} and the operation expected it to be {expected}",
          false,
          {field("destination_state", e.destination_state), field("expected", e.expected)}};
}
Rendered render([[maybe_unused]] const fse::BackupEncryptionLegacyReplica& e) {
  return {"BackupEncryptionLegacyReplica",
          "this destination is encrypted and also holds a pre-generation backup whose object names are "
          "unencrypted; refusing rather than risk removing it",
          false,
          {}};
}
Rendered render([[maybe_unused]] const fse::BackupKeyStoreChanged& e) {
  return {"BackupKeyStoreChanged",
          "the passphrase store changed: expected '{expected}', but '{answering}' answered",
          false,
          {field("expected", e.expected), field("answering", e.answering)}};
}
Rendered render([[maybe_unused]] const fse::BackupKeyStorePolicyInvalid& e) {
  return {"BackupKeyStorePolicyInvalid",
          "the passphrase-store override value '{value}' is not recognised",
          false,
          {field("value", e.value)}};
}
// The destination id is quoted by the template while the reason stands bare in mid-sentence, so a
// reason should not end in its own full stop.
Rendered render([[maybe_unused]] const fse::BackupKeyWitnessDamaged& e) {
  return {"BackupKeyWitnessDamaged",
          "the backup key witness for destination '{destination_id}' is damaged: {reason}; refusing rather "
          "than skipping the passphrase-store substitution check",
          false,
          {field("destination_id", e.destination_id), field("reason", e.reason)}};
}
Rendered render([[maybe_unused]] const fse::BackupGenerationUnreadable& e) {
  return {"BackupGenerationUnreadable",
          "backup generation '{generation_id}' cannot be read: {reason}",
          false,
          {field("generation_id", e.generation_id), field("reason", e.reason)}};
}
Rendered render([[maybe_unused]] const fse::BackupGenerationIdInvalid& e) {
  return {"BackupGenerationIdInvalid",
          "backup generation identifier is invalid: {reason}",
          false,
          {field("reason", e.reason)}};
}
Rendered render([[maybe_unused]] const fse::BackupGenerationNotFound& e) {
  return {"BackupGenerationNotFound",
          "this destination holds no complete backup generation '{generation_id}'",
          false,
          {field("generation_id", e.generation_id)}};
}
Rendered render([[maybe_unused]] const fse::BackupLastGeneration& e) {
  return {"BackupLastGeneration",
          "'{generation_id}' is the only backup of this notebook at this destination and cannot be deleted",
          false,
          {field("generation_id", e.generation_id)}};
}
Rendered render([[maybe_unused]] const fse::BackupReclaimWatermarkInvalid& e) {
  return {"BackupReclaimWatermarkInvalid",
          "the backup reclaim watermark cannot be read: {reason}",
          false,
          {field("reason", e.reason)}};
}
// Each pair is written reserved/committed, first the stored one and then the attempted one. Stored
// 12 and 10 against attempted 11 and 10 reads "stored 12/10, attempted 11/10", which shows that
// the reserved figure would go down.
Rendered render([[maybe_unused]] const fse::BackupReclaimWatermarkRegressed& e) {
  return {"BackupReclaimWatermarkRegressed",
          "refusing to lower the backup reclaim watermark: stored {stored_reserved}/{stored_committed}, "
          "attempted {attempted_reserved}/{attempted_committed}",
          false,
          {field("stored_reserved", e.stored_reserved), field("stored_committed", e.stored_committed),
           field("attempted_reserved", e.attempted_reserved),
           field("attempted_committed", e.attempted_committed)}};
}
// Counts and ordinals are mixed in the sentence, so the names matter: with seen_count 3,
// highest_seen 7, live_committed 5 and highest_committed 9 it says 3 generations were seen up to
// ordinal 7, but 5 are live and 9 is the highest committed. The debug form keeps the order of the
// field list.
Rendered render([[maybe_unused]] const fse::BackupReclaimListingIncomplete& e) {
  return {"BackupReclaimListingIncomplete",
          "orphan reclaim refused: the destination listing is incomplete — it shows {seen_count} "
          "generation(s) with a highest ordinal of {highest_seen}, but {live_committed} are live and "
          "{highest_committed} is the highest committed",
          false,
          {field("highest_seen", e.highest_seen), field("highest_committed", e.highest_committed),
           field("seen_count", e.seen_count), field("live_committed", e.live_committed)}};
}

using RenderFn = Rendered (*)(const detail::FseHolderBase&);

// The pack expansion makes one captureless lambda per type, in list order, and each converts to a
// plain function pointer. A type without a render overload stops the build. The overloads must be
// declared above this point, because they are not in the namespace of the variant types and
// argument-dependent lookup would not find later ones. The static_cast is not checked at run time,
// so entry i may only be given a holder whose value has the i-th type.
template <class... Ts>
constexpr auto make_render_table(detail::TypeList<Ts...>) {
  return std::array<RenderFn, sizeof...(Ts)>{[](const detail::FseHolderBase& h) {
    return render(static_cast<const detail::FseHolder<Ts>&>(h).value);
  }...};
}

// Being constexpr, the table is ready before any dynamic initialisation runs, so an error can be
// rendered even while other globals are being set up. Its order comes from the same list that
// joins the store variants and then the backup variants, which agrees with the offset fse_index
// adds for backup types.
constexpr auto kRenderTable = make_render_table(detail::FileServiceErrorVariants{});

// The index is used without a bounds check and must be below the number of variants.
Rendered render_any(const detail::FseHolderBase& h) { return kRenderTable[h.index](h); }

}  // namespace

// The Rendered is a temporary, but the returned view stays valid because the names are string
// literals and not text owned by it.
std::string_view FileServiceError::name() const { return render_any(*p_).name; }

// Walks the template once, copying ordinary characters and replacing each {field} with that
// field's plain text. Values go straight to the output and are not scanned again, so a file name
// containing braces is kept as it is.
std::string FileServiceError::message() const {
  const Rendered r = render_any(*p_);
  std::string out;
  std::string_view m = r.message;
  for (std::size_t i = 0; i < m.size();) {
    if (m[i] == '{') {
      // Each opening brace in a template needs a closing one. Without it the search gives npos,
      // npos + 1 wraps to 0, and the walk would start over without end. A literal brace therefore
      // cannot be written in a template.
      const std::size_t close = m.find('}', i);
      const std::string_view key = m.substr(i + 1, close - i - 1);
      // A placeholder that matches no field adds nothing, with no error, so a misspelt name shows
      // up only as a gap in the sentence.
      for (const auto& f : r.fields)
        if (f.name == key) out += f.plain;
      i = close + 1;
    } else {
      // Copying byte by byte keeps UTF-8 text such as a dash intact, as no byte of a multibyte
      // character equals a brace.
      out += m[i++];
    }
  }
  return out;
}

// Three shapes are possible: CannotCloneRoot for no fields, Sqlite("...") for the tuple form, and
// otherwise labelled fields such as DestinationObjectTooLarge { size: 3000, limit: 2000 }. All the
// listed fields appear in the last shape, including those the message leaves out.
std::string FileServiceError::debug() const {
  const Rendered r = render_any(*p_);
  std::string out(r.name);
  // Must come before the tuple case, which takes the first field and would be undefined on an
  // empty list.
  if (r.fields.empty()) return out;
  if (r.tuple) return out + "(" + r.fields.front().debug + ")";
  out += " { ";
  for (std::size_t i = 0; i < r.fields.size(); ++i) {
    if (i) out += ", ";
    out.append(r.fields[i].name).append(": ").append(r.fields[i].debug);
  }
  return out + " }";
}

}  // namespace quillstow
