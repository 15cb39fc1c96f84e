// The backup service's variants of FileServiceError: the destinations, the registry, the
// credentials, the runs, the encryption and the generations. Only the code that names one sees them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/io_error.hpp"
#include "file_errors/file_service_error.hpp"

namespace quillstow {
namespace fse {

// Why the backup destination registry could not be read.
enum class RegistryFault { Malformed, FutureSchema, Io };

struct DestinationKeyInvalid {
  std::string reason;
};
struct DestinationUnavailable {
  std::string reason;
  // The object whose own bytes could not be read (an I/O error on its file, as a bad sector
  // gives) while the destination answered; empty for a destination that could not be reached.
  // Not part of the message: `reason` names the object.
  std::string unreadable_object = {};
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
  // What the holder does there, as its lease says: "restore", "delete", or empty for a backup
  // (and for the leases of versions that did not say).
  std::string holder_kind = {};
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

using BackupErrorVariants =
    TypeList<fse::DestinationKeyInvalid, fse::DestinationUnavailable, fse::DestinationObjectMissing,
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

template <class T>
requires IndexOf<T, BackupErrorVariants>::found inline constexpr std::size_t fse_index<T> =
    fse_store_count + IndexOf<T, BackupErrorVariants>::value;

template <class... Store, class... Backup>
TypeList<Store..., Backup...> concat(TypeList<Store...>, TypeList<Backup...>);
// Every variant, in declaration order.
using FileServiceErrorVariants = decltype(concat(FileServiceStoreVariants{}, BackupErrorVariants{}));
inline constexpr std::size_t fse_count = IndexOf<void, FileServiceErrorVariants>::count;

}  // namespace detail
}  // namespace quillstow
