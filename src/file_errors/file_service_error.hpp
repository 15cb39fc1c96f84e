// The one error type of the notebook store, the application's JSON stores, the canvas store
// and the backup service: one variant per failure, each with its fields and one fixed message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/io_error.hpp"

namespace quillstow {
namespace fse {

// Why the backup destination registry could not be read.
enum class RegistryFault { Malformed, FutureSchema, Io };

struct InvalidBlobHash {};
struct BlobMissingOnDisk {
  std::string hash;
};
struct BlobIo {
  std::string hash;
  IoError source;
};
struct BlobSizeMismatch {
  std::string hash;
  std::int64_t stored;
  std::int64_t supplied;
};
struct BlobRefcountUnderflow {
  std::string hash;
};
struct NotebookFormatTooNew {
  std::string found;
  std::string supported;
};
struct NotebookFormatInvalid {
  std::string reason;
};
struct NotebookPathRejected {
  std::string reason;
};
struct NotebookIo {
  std::string op;
  IoError source;
};
struct NotebookLocked {
  std::optional<std::uint32_t> holder_pid;
};
struct InvalidAttachmentName {
  std::string reason;
};
struct AttachmentIo {
  std::string op;
  IoError source;
};
struct SelectionFutureSchema {
  std::uint32_t observed;
  std::uint32_t max_known;
};
struct SelectionIo {
  std::string op;
  IoError source;
};
struct SelectionMalformed {
  std::string reason;
};
struct FormAnswersIo {
  std::string op;
  IoError source;
};
struct FormAnswersRefused {
  std::string reason;
};
struct SettingsFutureSchema {
  std::uint32_t observed;
  std::uint32_t supported;
};
struct SettingsMalformed {
  std::string reason;
};
struct SettingsIo {
  std::string op;
  IoError source;
};
struct CatalogFutureSchema {
  std::uint32_t observed;
  std::uint32_t supported;
};
struct CatalogMalformed {
  std::string reason;
};
struct CatalogIo {
  std::string op;
  IoError source;
};
struct Sqlite {
  std::string text;
};
struct SchemaTooNew {
  std::uint32_t observed;
};
struct MigrationFailed {
  std::string text;
};
struct ParentKindViolation {
  std::string kind;
  std::optional<std::string> parent_kind;
};
struct NodeNotFound {
  std::string id;
};
struct NodeNotTemplatable {
  std::string kind;
};
struct CannotCloneRoot {};
struct CloneDepthExceeded {
  std::uint32_t observed_at_depth;
};
struct ReadOnlyBundle {};
struct PositionCollisionUnresolvable {
  std::string parent_id;
  std::uint32_t attempted_retries;
};
struct InvalidPosition {
  std::string reason;
};
struct ConstraintViolation {
  std::int32_t extended_code;
  std::string message;
};
struct CannotArchiveNotebook {};
struct AlreadyArchived {
  std::string id;
};
struct NotArchived {
  std::string id;
};
struct ScopeContainsArchived {
  std::string id;
};
struct UnknownCanvasKind {
  std::string kind;
};
struct UnknownInstanceKind {
  std::string kind;
};
struct InstanceNotFound {
  std::string id;
};
struct InvalidLifecycle {
  std::string reason;
};
struct InstanceSourceMissing {
  std::string hash;
};
struct GroupNotFound {
  std::string id;
};
struct GroupCrossPage {
  std::string reason;
};
struct GroupCycle {};
struct GroupDepthExceeded {
  std::uint32_t observed;
};
struct NodeIsArchived {
  std::string id;
};
struct ArchiveIo {
  std::string reason;
};
struct ArchiveCorrupt {
  std::string reason;
};
struct ArchiveFormatTooNew {
  std::uint32_t observed;
  std::uint32_t supported;
};
struct PreMigrationBackupFailed {
  std::string stage;
  std::string reason;
  std::optional<std::uint64_t> required_bytes;
  std::optional<std::uint64_t> available_bytes;
};
struct RollbackFileEraseFailed {
  std::uint32_t version;
  std::string reason;
};
struct DestinationKeyInvalid {
  std::string reason;
};
struct DestinationUnavailable {
  std::string reason;
};
struct DestinationObjectMissing {
  std::string key;
};
struct DestinationObjectTooLarge {
  std::uint64_t size;
  std::uint64_t limit;
};
struct DestinationInsufficientSpace {
  std::uint64_t required;
  std::uint64_t available;
};
struct DestinationLeaseHeld {
  std::string holder_run_id;
  std::uint64_t age_secs;
};
struct DestinationMarkerMalformed {
  std::string reason;
};
struct BackupCredentialInvalid {
  std::string reason;
};
struct BackupRegistryUnreadable {
  RegistryFault fault;
};
struct BackupRegistryEntryInvalid {
  std::string reason;
};
struct BackupRegistryFull {
  std::uint64_t max;
};
struct BackupCredentialMissing {};
struct BackupDestinationNotRegistered {};
struct BackupIo {
  std::string step;
  std::string reason;
};
struct BackupSourceIntegrity {
  std::string reason;
};
struct BackupGateFailed {
  std::string step;
  std::string reason;
};
struct BackupManifestMissing {};
struct BackupManifestUnsupported {
  std::uint32_t found;
  std::uint32_t supported;
};
struct RestoreTargetNotEmpty {};
struct BackupEncryptionWrongKey {};
struct BackupEncryptionObjectCorrupt {
  std::string key;
};
struct BackupEncryptionObjectMalformed {
  std::string key;
  std::uint64_t size;
  std::uint64_t minimum;
};
struct BackupEncryptionDeclarationInvalid {
  std::string reason;
};
struct BackupDestinationFormatRetired {
  std::uint32_t found;
  std::uint32_t minimum;
};
struct BackupDestinationInsideNotebook {};
struct BackupEncryptionAlreadyEstablished {};
struct BackupEncryptionDestinationNotEmpty {};
struct BackupEncryptionUnportableParameters {
  std::uint32_t m_cost_kib;
  std::uint32_t floor_kib;
};
struct BackupEncryptionStateMismatch {
  std::string destination_state;
  std::string expected;
};
struct BackupEncryptionLegacyReplica {};
struct BackupKeyStoreChanged {
  std::string expected;
  std::string answering;
};
struct BackupKeyStorePolicyInvalid {
  std::string value;
};
struct BackupKeyWitnessDamaged {
  std::string destination_id;
  std::string reason;
};
struct BackupGenerationUnreadable {
  std::string generation_id;
  std::string reason;
};
struct BackupGenerationIdInvalid {
  std::string reason;
};
struct BackupGenerationNotFound {
  std::string generation_id;
};
struct BackupLastGeneration {
  std::string generation_id;
};
struct BackupReclaimWatermarkInvalid {
  std::string reason;
};
struct BackupReclaimWatermarkRegressed {
  std::uint64_t stored_reserved;
  std::uint64_t stored_committed;
  std::uint64_t attempted_reserved;
  std::uint64_t attempted_committed;
};
struct BackupReclaimListingIncomplete {
  std::uint64_t highest_seen;
  std::uint64_t highest_committed;
  std::uint64_t seen_count;
  std::uint64_t live_committed;
};

}  // namespace fse

namespace detail {

template <class... Ts>
struct TypeList {};

using FileServiceErrorVariants =
    TypeList<fse::InvalidBlobHash, fse::BlobMissingOnDisk, fse::BlobIo, fse::BlobSizeMismatch,
             fse::BlobRefcountUnderflow, fse::NotebookFormatTooNew, fse::NotebookFormatInvalid,
             fse::NotebookPathRejected, fse::NotebookIo, fse::NotebookLocked, fse::InvalidAttachmentName,
             fse::AttachmentIo, fse::SelectionFutureSchema, fse::SelectionIo, fse::SelectionMalformed,
             fse::FormAnswersIo, fse::FormAnswersRefused, fse::SettingsFutureSchema, fse::SettingsMalformed,
             fse::SettingsIo, fse::CatalogFutureSchema, fse::CatalogMalformed, fse::CatalogIo, fse::Sqlite,
             fse::SchemaTooNew, fse::MigrationFailed, fse::ParentKindViolation, fse::NodeNotFound,
             fse::NodeNotTemplatable, fse::CannotCloneRoot, fse::CloneDepthExceeded, fse::ReadOnlyBundle,
             fse::PositionCollisionUnresolvable, fse::InvalidPosition, fse::ConstraintViolation,
             fse::CannotArchiveNotebook, fse::AlreadyArchived, fse::NotArchived, fse::ScopeContainsArchived,
             fse::UnknownCanvasKind, fse::UnknownInstanceKind, fse::InstanceNotFound, fse::InvalidLifecycle,
             fse::InstanceSourceMissing, fse::GroupNotFound, fse::GroupCrossPage, fse::GroupCycle,
             fse::GroupDepthExceeded, fse::NodeIsArchived, fse::ArchiveIo, fse::ArchiveCorrupt,
             fse::ArchiveFormatTooNew, fse::PreMigrationBackupFailed, fse::RollbackFileEraseFailed,
             fse::DestinationKeyInvalid, fse::DestinationUnavailable, fse::DestinationObjectMissing,
             fse::DestinationObjectTooLarge, fse::DestinationInsufficientSpace, fse::DestinationLeaseHeld,
             fse::DestinationMarkerMalformed, fse::BackupCredentialInvalid, fse::BackupRegistryUnreadable,
             fse::BackupRegistryEntryInvalid, fse::BackupRegistryFull, fse::BackupCredentialMissing,
             fse::BackupDestinationNotRegistered, fse::BackupIo, fse::BackupSourceIntegrity,
             fse::BackupGateFailed, fse::BackupManifestMissing, fse::BackupManifestUnsupported,
             fse::RestoreTargetNotEmpty, fse::BackupEncryptionWrongKey, fse::BackupEncryptionObjectCorrupt,
             fse::BackupEncryptionObjectMalformed, fse::BackupEncryptionDeclarationInvalid,
             fse::BackupDestinationFormatRetired, fse::BackupDestinationInsideNotebook,
             fse::BackupEncryptionAlreadyEstablished, fse::BackupEncryptionDestinationNotEmpty,
             fse::BackupEncryptionUnportableParameters, fse::BackupEncryptionStateMismatch,
             fse::BackupEncryptionLegacyReplica, fse::BackupKeyStoreChanged, fse::BackupKeyStorePolicyInvalid,
             fse::BackupKeyWitnessDamaged, fse::BackupGenerationUnreadable, fse::BackupGenerationIdInvalid,
             fse::BackupGenerationNotFound, fse::BackupLastGeneration, fse::BackupReclaimWatermarkInvalid,
             fse::BackupReclaimWatermarkRegressed, fse::BackupReclaimListingIncomplete>;

template <class T, class List>
struct IndexOf;
template <class T, class... Ts>
struct IndexOf<T, TypeList<Ts...>> {
  static constexpr std::size_t value = [] {
    std::size_t i = 0;
    const bool found = ((std::is_same_v<T, Ts> ? true : (++i, false)) || ...);
    return found ? i : sizeof...(Ts);
  }();
  static constexpr std::size_t count = sizeof...(Ts);
};

template <class T>
inline constexpr std::size_t fse_index = IndexOf<T, FileServiceErrorVariants>::value;
inline constexpr std::size_t fse_count = IndexOf<void, FileServiceErrorVariants>::count;

// The variant's value behind a small type-erased holder. A std::variant of this many
// alternatives would be instantiated, with enormous symbol names, in every file that copies
// an error; this way only the file that renders messages sees all of them at once.
struct FseHolderBase {
  explicit FseHolderBase(std::size_t i) : index(i) {}
  virtual ~FseHolderBase() = default;
  const std::size_t index;
};
template <class T>
struct FseHolder final : FseHolderBase {
  template <class U>
  explicit FseHolder(U&& v) : FseHolderBase(fse_index<T>), value(std::forward<U>(v)) {}
  const T value;
};

}  // namespace detail

class FileServiceError {
 public:
  // One of the variants of namespace fse.
  template <class V, class T = std::remove_cvref_t<V>>
  requires(detail::fse_index<T> < detail::fse_count) FileServiceError(V&& v)
      : p_(std::make_shared<const detail::FseHolder<T>>(std::forward<V>(v))) {}

  template <class T>
  bool is() const {
    return p_->index == detail::fse_index<T>;
  }
  template <class T>
  const T* get_if() const {
    return is<T>() ? &static_cast<const detail::FseHolder<T>&>(*p_).value : nullptr;
  }
  // Position of the variant in declaration order.
  std::size_t index() const { return p_->index; }

  // The variant's name ("NodeNotFound").
  std::string_view name() const;
  // The fixed message: what the dispatch layers and the front end see.
  std::string message() const;
  // The variant name with its fields, for diagnostic logs only.
  std::string debug() const;

 private:
  std::shared_ptr<const detail::FseHolderBase> p_;  // never null; errors are immutable
};

}  // namespace quillstow
