#include "backup_ops/session/open_destination.hpp"

#include <algorithm>
#include <array>
#include <functional>

#include "audit/audit_emit.hpp"
#include "backup/engine/encryption.hpp"
#include "backup/engine/generations.hpp"
#include "backup/engine/withdrawal.hpp"
#include "backup/envelope/unlock.hpp"
#include "backup/format/naming.hpp"
#include "backup/keys/key_store_events.hpp"
#include "backup/keys/key_witness.hpp"
#include "backup_ops/session/registered_opening.hpp"
#include "file_errors/backup_errors.hpp"

namespace quillstow {

backup::BackupTransport* OpenedDestination::transport() {
  return std::visit(
      [](auto& v) -> backup::BackupTransport* {
        if constexpr (requires { v.access; })
          return &v.access.transport();
        else
          return nullptr;
      },
      value);
}

std::optional<command_dto::LockedReason> OpenedDestination::locked_reason() const {
  return std::visit(
      [](const auto& v) -> std::optional<command_dto::LockedReason> {
        if constexpr (requires { v.access; }) {
          using Access = std::remove_cvref_t<decltype(v.access)>;
          if (auto* l = std::get_if<typename Access::Locked>(&v.access.value)) return l->reason;
        }
        return std::nullopt;
      },
      value);
}

bool OpenedDestination::encrypted() const {
  return std::visit(
      [](const auto& v) -> bool {
        if constexpr (requires { v.access; }) {
          using Access = std::remove_cvref_t<decltype(v.access)>;
          return !std::holds_alternative<typename Access::NotEncrypted>(v.access.value);
        }
        return false;
      },
      value);
}

backup::filesystem::FilesystemTransport* OpenedDestination::folder() {
  auto* f = std::get_if<Folder>(&value);
  return f ? &f->access.plain() : nullptr;
}

}  // namespace quillstow

namespace quillstow::destination_dispatch {
namespace {

namespace fsd = backup::filesystem;
using ObjectStoreTransport = backup::transport::ObjectStoreTransport;

constexpr std::array<std::string_view, 7> kReadOnly{"list",   "verify",      "restore",   "encryption_state",
                                                    "unlock", "unlock_code", "check_code"};

template <class T>
using Built = std::expected<std::unique_ptr<T>, FileServiceError>;
template <class T>
using Rebuild = std::function<Built<T>()>;

Built<fsd::FilesystemTransport> open_folder(const std::string& path, std::string_view operation) {
  if (!opens_read_only(operation)) {
    auto t = fsd::open_destination(path);
    if (!t) return std::unexpected(t.error());
    return std::make_unique<fsd::FilesystemTransport>(std::move(*t));
  }
  auto t = fsd::open_destination_read_only(path);
  if (!t) return std::unexpected(t.error());
  if (!t->destination_id().empty()) return std::make_unique<fsd::FilesystemTransport>(std::move(*t));
  // No marker (a read-only medium, a copy made without hidden files): an identity from where
  // the folder is, the same for every operation on it, so that the key an unlock keeps is found
  // again by the list, verify and restore that follow. Nothing is written.
  return std::make_unique<fsd::FilesystemTransport>(t->root(), location_identity(t->place()));
}

// The witness of the session's data folder; with no data folder nothing is read in its stead.
KeyWitness read_witness(const BackupSession& session) {
  if (!backup_session::has_app_data(session)) return KeyWitness{};
  return key_witness::read(session.app_data_dir);
}

// The envelope over `transport` when the remembered passphrase still opens it; nothing when the
// unwrap was refused (the passphrase then deleted as stale, when there was one). `stored` is the
// declaration the opening has just read: a remote destination answers each read with a request.
template <class T>
std::expected<std::unique_ptr<backup::EnvelopeTransport>, FileServiceError> open_with_remembered(
    BackupSession& session, std::unique_ptr<T>& transport, const std::string& destination_id,
    const KeyWitness& witness, const EncryptionDeclaration& stored, bool& refused) {
  refused = false;
  std::optional<std::string> expected_backend;
  if (auto recorded = key_witness::backend_of(witness, destination_id); recorded && *recorded)
    expected_backend = **recorded;
  auto lookup = key_store::check_backend_changed(session.passphrase_store_policy, *session.key_store,
                                                 destination_id, expected_backend);
  if (!lookup) return std::unexpected(lookup.error());
  auto* found = std::get_if<KeyLookup::Found>(&lookup->value);
  if (!found) {
    session.unlocked_keys.drop(destination_id);
    refused = true;
    return nullptr;
  }
  // A key this process unwrapped before from the same declaration and passphrase saves the
  // derivation; it has already passed the checks below once.
  if (auto kept = session.unlocked_keys.find(destination_id, stored, found->passphrase)) {
    auto chunk = envelope::check_declaration(stored);
    if (!chunk) return std::unexpected(chunk.error());
    return std::make_unique<backup::EnvelopeTransport>(std::move(transport), *kept, *chunk);
  }
  SecretBytes passphrase = std::move(found->passphrase);
  auto key = envelope::unlock_with_secret(stored, destination_id, passphrase.bytes(), UnlockSource::Cache);
  if (!key && key.error().template is<fse::BackupEncryptionWrongKey>()) {
    // Before the passphrase is judged stale: another process of this computer may have rotated
    // it and stored the new one, which this process's cache has not seen.
    if (auto newer = key_store::replaced_elsewhere(*session.key_store, destination_id, passphrase)) {
      passphrase = std::move(*newer);
      key = envelope::unlock_with_secret(stored, destination_id, passphrase.bytes(), UnlockSource::Cache);
    }
  }
  if (!key) {
    session.unlocked_keys.drop(destination_id);
    if (!key.error().template is<fse::BackupEncryptionWrongKey>()) return std::unexpected(key.error());
    (void)session.key_store->delete_key(destination_id);
    key_store::emit_cache_evicted(destination_id, "stale");
    refused = true;
    return nullptr;
  }
  auto chunk = envelope::check_declaration(stored);
  if (!chunk) return std::unexpected(chunk.error());
  session.unlocked_keys.keep(destination_id, stored, passphrase, *key);
  return std::make_unique<backup::EnvelopeTransport>(std::move(transport), *key, *chunk);
}

template <class T>
std::expected<DestinationAccess<T>, FileServiceError> settle(BackupSession& session,
                                                             std::unique_ptr<T> transport,
                                                             const Rebuild<T>& rebuild) {
  using Access = DestinationAccess<T>;
  auto declaration = backup::engine::read_encryption_declaration(*transport);
  if (!declaration) return std::unexpected(declaration.error());
  if (!*declaration) return Access{typename Access::NotEncrypted{std::move(transport)}};

  const std::string destination_id = transport->destination_id();
  const KeyWitness witness = read_witness(session);
  auto lookup =
      key_witness::check_entry(session.passphrase_store_policy, *session.key_store, destination_id, witness);
  if (!lookup) return std::unexpected(lookup.error());
  if (!std::holds_alternative<KeyLookup::Found>(lookup->value)) session.unlocked_keys.drop(destination_id);
  if (std::holds_alternative<KeyLookup::Missing>(lookup->value))
    return Access{typename Access::Locked{std::move(transport), command_dto::LockedReason::NoEntry}};
  if (std::holds_alternative<KeyLookup::Unavailable>(lookup->value))
    return Access{typename Access::Locked{std::move(transport), command_dto::LockedReason::StoreUnavailable}};
  if (std::holds_alternative<KeyLookup::PolicyDisabled>(lookup->value))
    return Access{typename Access::Locked{std::move(transport), command_dto::LockedReason::PolicyDisabled}};
  lookup->value =
      KeyLookup::PolicyDisabled{};  // the found copy is wiped here; the second lookup reads it again

  bool refused = false;
  auto opened = open_with_remembered(session, transport, destination_id, witness, **declaration, refused);
  if (!opened) return std::unexpected(opened.error());
  if (!refused) return Access{typename Access::Encrypted{std::move(*opened)}};
  transport.reset();
  auto again = rebuild();
  if (!again) return std::unexpected(again.error());
  return Access{typename Access::Locked{std::move(*again), command_dto::LockedReason::Evicted}};
}

void emit_opened(const RegisteredOpening& opening) {
  audit_emit::emit(key_store::kStream, "backup_destination_opened",
                   {{"run_id", opening.run_id},
                    {"entry_id", opening.entry_id},
                    {"host", opening.host},
                    {"kind", opening.kind}});
}

OpenedDestination failed(FileServiceError e) {
  return OpenedDestination{OpenedDestination::Failed{std::move(e)}};
}

template <class Variant, class T>
OpenedDestination settled(BackupSession& session, std::unique_ptr<T> transport, const Rebuild<T>& rebuild) {
  auto access = settle<T>(session, std::move(transport), rebuild);
  if (!access) return failed(access.error());
  return OpenedDestination{Variant{std::move(*access)}};
}

}  // namespace

bool opens_read_only(std::string_view operation) {
  return std::ranges::find(kReadOnly, operation) != kReadOnly.end();
}

namespace {

OpenedDestination open_for(BackupSession& session, const command_dto::DestinationRef& destination,
                           std::string_view operation) {
  if (const auto* path = std::get_if<command_dto::destination_ref::Path>(&destination)) {
    const std::string folder = path->path;
    const std::string op(operation);
    Rebuild<fsd::FilesystemTransport> rebuild = [folder, op] { return open_folder(folder, op); };
    auto transport = rebuild();
    if (!transport) return failed(transport.error());
    return settled<OpenedDestination::Folder>(session, std::move(*transport), rebuild);
  }
  const auto& entry = std::get<command_dto::destination_ref::Registered>(destination);
  auto opening = open_registered_destination(session, entry.entry_id, operation);
  if (!opening) return failed(opening.error());
  OpenedDestination result;
  if (auto* connect = std::get_if<ObjectStoreConnector>(&opening->connect)) {
    Rebuild<ObjectStoreTransport> rebuild = *connect;
    auto transport = rebuild();
    if (!transport) return failed(transport.error());
    result = settled<OpenedDestination::ObjectStore>(session, std::move(*transport), rebuild);
  } else {
    Rebuild<backup::BackupTransport> rebuild = std::get<PairedHostConnector>(opening->connect);
    auto transport = rebuild();
    if (!transport) return failed(transport.error());
    result = settled<OpenedDestination::PairedHost>(session, std::move(*transport), rebuild);
  }
  if (!result.failure()) emit_opened(*opening);
  return result;
}

}  // namespace

OpenedDestination open_destination_for(BackupSession& session, const command_dto::DestinationRef& destination,
                                       std::string_view operation) {
  OpenedDestination opened = open_for(session, destination, operation);
  pay_what_is_owed(opened);
  return opened;
}

namespace {

std::expected<EncryptionTarget, FileServiceError> open_encryption_target(
    BackupSession& session, const command_dto::DestinationRef& destination, std::string_view operation) {
  if (const auto* path = std::get_if<command_dto::destination_ref::Path>(&destination)) {
    auto transport = open_folder(path->path, operation);
    if (!transport) return std::unexpected(transport.error());
    return EncryptionTarget{EncryptionTarget::Folder{std::move(*transport)}};
  }
  const auto& entry = std::get<command_dto::destination_ref::Registered>(destination);
  auto opening = open_registered_destination(session, entry.entry_id, operation);
  if (!opening) return std::unexpected(opening.error());
  EncryptionTarget target;
  if (auto* connect = std::get_if<ObjectStoreConnector>(&opening->connect)) {
    auto transport = (*connect)();
    if (!transport) return std::unexpected(transport.error());
    target.value = EncryptionTarget::ObjectStore{std::move(*transport)};
  } else {
    auto transport = std::get<PairedHostConnector>(opening->connect)();
    if (!transport) return std::unexpected(transport.error());
    target.value = EncryptionTarget::PairedHost{std::move(*transport)};
  }
  emit_opened(*opening);
  return target;
}

}  // namespace

std::expected<EncryptionTarget, FileServiceError> open_destination_for_encryption(
    BackupSession& session, const command_dto::DestinationRef& destination, std::string_view operation) {
  auto target = open_encryption_target(session, destination, operation);
  if (target) pay_what_is_owed(session, destination, *target);
  return target;
}

void pay_what_is_owed(OpenedDestination& opened) {
  // A locked destination waits for its key: its records are sealed like every other, and its
  // manifests are known by the digests of their plain text.
  if (opened.failure() || opened.locked_reason()) return;
  backup::BackupTransport& transport = *opened.transport();
  if (!backup::engine::owes(transport.destination_id())) return;
  backup::engine::pay_what_is_owed(transport);
}

void pay_what_is_owed(BackupSession& session, const command_dto::DestinationRef& destination,
                      EncryptionTarget& target) {
  if (!backup::engine::owes(target.transport().destination_id())) return;
  // The encryption opening is plain and may be only read: what is owed is paid through the
  // opening a backup operation makes, which writes, and on an encrypted destination works
  // through the envelope with the key this computer remembers for it (records there are sealed,
  // and manifests known by the digests of their plain text). A locked destination stays owed
  // until an operation that has its key.
  (void)open_destination_for(session, destination, "list");
}

}  // namespace quillstow::destination_dispatch
