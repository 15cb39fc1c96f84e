// The one error type of the notebook store, the application's JSON stores, the canvas store
// and the backup service: one variant per failure, each with its fields and one fixed message.
// The backup service's variants are in file_errors/backup_errors.hpp.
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
// The words the page looks for in the lifecycle refusals: the messages are made from these, so a
// changed word changes what the page is told to look for.
inline constexpr std::string_view already_archived_text = "already archived";
inline constexpr std::string_view not_archived_text = "not archived";
inline constexpr std::string_view not_found_text = "not found";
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

}  // namespace fse

namespace detail {

template <class... Ts>
struct TypeList {};

// The variants of the stores, in declaration order; the backup variants follow them
// (file_errors/backup_errors.hpp).
using FileServiceStoreVariants =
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
             fse::ArchiveFormatTooNew, fse::PreMigrationBackupFailed, fse::RollbackFileEraseFailed>;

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
  static constexpr bool found = value < count;
};

inline constexpr std::size_t fse_store_count = IndexOf<void, FileServiceStoreVariants>::count;
// Not a variant.
inline constexpr std::size_t fse_none = static_cast<std::size_t>(-1);

// Position of a variant in declaration order. The backup variants declare theirs beside them, so
// a file that never names one does not see them, and is not rebuilt when one changes.
template <class T>
inline constexpr std::size_t fse_index =
    IndexOf<T, FileServiceStoreVariants>::found ? IndexOf<T, FileServiceStoreVariants>::value : fse_none;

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
  // One of the variants of namespace fse (the backup ones with file_errors/backup_errors.hpp).
  template <class V, class T = std::remove_cvref_t<V>>
  requires(detail::fse_index<T> != detail::fse_none) FileServiceError(V&& v)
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
