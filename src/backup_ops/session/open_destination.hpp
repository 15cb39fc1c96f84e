// Opening a destination (a folder by path, or a saved destination by entry id) for a named
// operation: for a backup operation with its encryption settled from a remembered passphrase
// (plain, encrypted with the data key in hand, or locked and why), for an encryption operation
// with nothing looked up.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include "backup/transport/envelope_transport.hpp"
#include "backup/transport/filesystem_transport.hpp"
#include "backup/transport/object_store_transport.hpp"
#include "backup_ops/session/backup_command_error.hpp"
#include "backup_ops/session/backup_session.hpp"
#include "protocol/enumerations.hpp"

namespace quillstow {

template <class T>
struct DestinationAccess {
  struct NotEncrypted {
    std::unique_ptr<T> transport;
  };
  // The plain transport inside the envelope, which also holds the data key.
  struct Encrypted {
    std::unique_ptr<backup::EnvelopeTransport> transport;
  };
  // Still usable for work that needs no key, such as listing generations.
  struct Locked {
    std::unique_ptr<T> transport;
    command_dto::LockedReason reason;
  };
  std::variant<NotEncrypted, Encrypted, Locked> value;

  // What a body works through: the envelope when encrypted, the plain transport otherwise.
  backup::BackupTransport& transport() {
    return std::visit([](auto& v) -> backup::BackupTransport& { return *v.transport; }, value);
  }
  // The plain transport, also below the envelope.
  T& plain() {
    if (auto* e = std::get_if<Encrypted>(&value)) return static_cast<T&>(e->transport->inner());
    if (auto* n = std::get_if<NotEncrypted>(&value)) return *n->transport;
    return *std::get<Locked>(value).transport;
  }
};

using FolderAccess = DestinationAccess<backup::filesystem::FilesystemTransport>;
using ObjectStoreAccess = DestinationAccess<backup::transport::ObjectStoreTransport>;
// A paired host is reached through the common transport interface.
using PairedHostAccess = DestinationAccess<backup::BackupTransport>;

struct OpenedDestination {
  struct Folder {
    FolderAccess access;
  };
  struct ObjectStore {
    ObjectStoreAccess access;
  };
  struct PairedHost {
    PairedHostAccess access;
  };
  struct Failed {
    FileServiceError error;
  };
  std::variant<Folder, ObjectStore, PairedHost, Failed> value;

  // The error of a failed opening, or null.
  const FileServiceError* failure() const {
    auto* f = std::get_if<Failed>(&value);
    return f ? &f->error : nullptr;
  }
  // The transport a body works through; null for a failed opening.
  backup::BackupTransport* transport();
  // The reason of a locked destination, or none.
  std::optional<command_dto::LockedReason> locked_reason() const;
  // Whether the destination carries an encryption declaration (encrypted or locked).
  bool encrypted() const;
  // The plain folder transport of a folder destination (for its free space and reservation),
  // else null.
  backup::filesystem::FilesystemTransport* folder();
};

struct EncryptionTarget {
  struct Folder {
    std::unique_ptr<backup::filesystem::FilesystemTransport> transport;
  };
  struct ObjectStore {
    std::unique_ptr<backup::transport::ObjectStoreTransport> transport;
  };
  struct PairedHost {
    std::unique_ptr<backup::BackupTransport> transport;
  };
  std::variant<Folder, ObjectStore, PairedHost> value;

  backup::BackupTransport& transport() {
    return std::visit([](auto& v) -> backup::BackupTransport& { return *v.transport; }, value);
  }
  // Moves the transport out as the common interface (to wrap it, for example).
  std::unique_ptr<backup::BackupTransport> take_transport() {
    return std::visit(
        [](auto& v) -> std::unique_ptr<backup::BackupTransport> { return std::move(v.transport); }, value);
  }
};

}  // namespace quillstow

namespace quillstow::destination_dispatch {

// Operation words of the backup operations: "backup", "restore", "verify", "list", "delete",
// "reconcile". A folder opened for "list", "verify" or "restore" is only read: nothing is
// created or changed there, and a folder without an identity marker is read under an identity
// derived from its canonical path (the same for every operation on it) that is never written.
OpenedDestination open_destination_for(BackupSession& session, const command_dto::DestinationRef& destination,
                                       std::string_view operation);

// Operation words of the encryption operations ("unlock", "encryption_state",
// "begin_encryption", "confirm_encryption", "establish_encryption", "rotate", "rotate_code",
// "unlock_code", "check_code"); a folder opened for "encryption_state", "unlock",
// "unlock_code" or "check_code" is only read.
std::expected<EncryptionTarget, FileServiceError> open_destination_for_encryption(
    BackupSession& session, const command_dto::DestinationRef& destination, std::string_view operation);

// The step every operation at a destination takes first, once it is open: paying what this
// computer owes the destination (`backup::engine::pay_what_is_owed`), so that a manifest a failed
// run left there, or one that lands late, stays unlisted for every computer. Nothing is read at
// the destination when nothing is owed. Both openings above take it.
void pay_what_is_owed(OpenedDestination& opened);
void pay_what_is_owed(BackupSession& session, const command_dto::DestinationRef& destination,
                      EncryptionTarget& target);

// Whether a folder opened for `operation` is only read.
bool opens_read_only(std::string_view operation);

}  // namespace quillstow::destination_dispatch
