/*
 * Builds what the backup screen shows for each saved destination and carries out removals. A
 * listing takes one snapshot of the registry through `read_registry`, then `describe_reach` turns
 * each row into location, cost text and credential state, asking the credential store row by row.
 * Removal does its own read, change and write while holding the registry lock, and forgets the
 * credentials only after the shortened registry is on disk. A credential that cannot be read is
 * reported as a state and does not fail the listing.
 */
#include "backup_ops/session/destination_listing.hpp"

#include <algorithm>
#include <limits>
#include <mutex>

#include "audit/audit_emit.hpp"
#include "backup/format/fingerprint.hpp"
#include "backup/keys/key_store_events.hpp"
#include "backup/registry/registry_file.hpp"
#include "backup/transport/host_address.hpp"
#include "base/white_space.hpp"
#include "file_errors/backup_errors.hpp"

namespace quillstow::destination_dispatch {
namespace {

namespace host_transport = backup::host_transport;
namespace location = command_dto::destination_location;

// A read has two layers: the outer one fails when the store could not answer, the inner one is
// empty when nothing is saved. The outer layer must be tested first, because `*read` may not be
// touched after a failure.
template <class T>
command_dto::CredentialState state_of(const CredentialRead<T>& read) {
  if (!read) return command_dto::CredentialState::Unreadable;
  return *read ? command_dto::CredentialState::Held : command_dto::CredentialState::NotSaved;
}

// These words go into the audit events of a removal. There is no `default`, so a compiler that
// warns about unhandled enumerators points here when a state is added; until then such a state
// would read "Unreadable".
std::string_view event_text(command_dto::CredentialState state) {
  switch (state) {
    case command_dto::CredentialState::Held:
      return "Held";
    case command_dto::CredentialState::NotSaved:
      return "NotSaved";
    case command_dto::CredentialState::Unreadable:
      break;
  }
  return "Unreadable";
}

// The public-address sentence sits after the switch, so a value matching no case gets the most
// cautious wording, not a promise that traffic stays local.
std::string_view class_sentence(command_dto::NetworkReach reach) {
  switch (reach) {
    case command_dto::NetworkReach::SameMachine:
      return "This same computer. No service charges, and nothing leaves the machine.";
    case command_dto::NetworkReach::LinkLocal:
      return "Another computer of yours, reachable only on the network this machine is directly attached to. "
             "No "
             "service charges, and nothing travels over the Internet.";
    case command_dto::NetworkReach::PrivateNetwork:
      return "Another computer of yours, on a private network. No service charges, and your notes do not "
             "travel over "
             "the Internet.";
    case command_dto::NetworkReach::CarrierGradeNat:
      return "Another computer, at an address that cannot be told apart from a provider's own network. No "
             "service "
             "charges, but this app cannot tell you whether the connection stays local.";
    case command_dto::NetworkReach::PublicInternet:
      break;
  }
  return "Another computer, at a PUBLIC Internet address. No service charges, but your notes travel over the "
         "Internet "
         "to reach it.";
}

// Link-local and private addresses give no caution. The carrier-grade case does, because there
// `host_cost` leaves `leaves_local_network` false and this text is what tells the user of the
// doubt.
std::optional<std::string> caution_of(command_dto::NetworkReach reach) {
  switch (reach) {
    case command_dto::NetworkReach::SameMachine:
      return "This address is this same computer, so a backup here is not a second copy — it would be lost "
             "with the "
             "machine it is stored on.";
    case command_dto::NetworkReach::CarrierGradeNat:
      return "This app cannot tell whether that address is on your own network or your provider's. Check "
             "that it is "
             "the machine you meant.";
    case command_dto::NetworkReach::PublicInternet:
      return "This is a public Internet address, not an address on your own network. It is still reached "
             "over a "
             "pinned, encrypted connection — but the traffic crosses the Internet. Check that this is the "
             "address you "
             "meant.";
    case command_dto::NetworkReach::LinkLocal:
    case command_dto::NetworkReach::PrivateNetwork:
      break;
  }
  return std::nullopt;
}

// Works from the address text in the registry, so it has to cope with text that no longer parses.
// It then returns early with a summary and a caution, leaving the reach and the flags at their
// defaults.
command_dto::DestinationCost host_cost(std::string_view stored_address) {
  command_dto::DestinationCost cost;
  auto peer = host_transport::parse_socket_address(trim_white_space(stored_address));
  if (!peer) {
    cost.summary = "This paired computer has no usable address recorded.";
    cost.caution = "This destination cannot be reached until it is paired again.";
    return cost;
  }
  // The cast goes by number, so the classes `classify_address` returns and the `NetworkReach`
  // enumerators must keep matching values; reordering one side alone would show the wrong
  // sentence.
  const auto reach = static_cast<command_dto::NetworkReach>(host_transport::classify_address(peer->ip));
  // The local address this machine would use toward the peer; having none means there is no route
  // at present.
  const auto local = host_transport::local_address_toward(*peer);
  cost.reach = reach;
  cost.leaves_local_network = reach == command_dto::NetworkReach::PublicInternet;
  cost.summary = class_sentence(reach);
  if (local) {
    cost.local_address = local->text();
    using V4 = std::array<std::uint8_t, 4>;
    // Each pointer is null unless that side is a four-byte address, so the segment comparison
    // below is made for IPv4 pairs only.
    const V4* host4 = std::get_if<V4>(&peer->ip.bytes);
    const V4* local4 = std::get_if<V4>(&local->bytes);
    if (host4 && local4) cost.same_segment = std::equal(host4->begin(), host4->begin() + 3, local4->begin());
    cost.summary += " This computer reaches it from " + *cost.local_address + ".";
    // Skipped for a public address, where "a different part of your network" would be untrue.
    if (cost.same_segment == false && reach != command_dto::NetworkReach::PublicInternet)
      cost.summary +=
          " It appears to be on a different part of your network, which is normal if you run more than one.";
  } else {
    // A missing route is added to the summary and is no error, so a laptop away from home still
    // lists its paired computers.
    cost.summary +=
        " ⚠ This computer currently has no route to that address, so it cannot be reached from the network "
        "you are "
        "on now.";
  }
  cost.caution = caution_of(reach);
  return cost;
}

// Text that does not parse as a fingerprint is shown exactly as stored, so a damaged row remains
// visible.
std::string shown_fingerprint(std::string_view stored) {
  auto pin = backup::host_pairing::parse_fingerprint(trim_white_space(stored));
  return pin ? backup::host_pairing::format_fingerprint(*pin) : std::string(stored);
}

using backup_dispatch::command_error_from;

}  // namespace

// Takes the registry lock itself, and `std::mutex` is not recursive, so it must not be called with
// that lock held; code that changes the registry calls `registry::read` directly. The result is a
// snapshot that another task may outdate as soon as this returns.
std::expected<DestinationRegistry, BackupCommandError> read_registry(const BackupSession& session) {
  if (!backup_session::has_app_data(session)) return std::unexpected(backup_session::app_data_unavailable());
  std::lock_guard lock(backup_session::registry_lock());
  auto read = registry::read(registry::path(session.app_data_dir));
  if (!read) return std::unexpected(command_error_from(read.error()));
  return std::move(*read);
}

// The row's address kind picks which credential is asked for, so a leftover credential of the
// other kind under the same id does not count as held.
command_dto::CredentialState credential_state_of(BackupCredentialStore& store, const RegistryEntry& row) {
  if (std::holds_alternative<StoredAddress::Host>(row.address.value)) return state_of(store.get_host(row.id));
  return state_of(store.get_object_store(row.id));
}

command_dto::RegisteredDestinationDto describe_reach(BackupSession& session, const RegistryEntry& row) {
  command_dto::RegisteredDestinationDto dto;
  dto.entry_id = row.id;
  dto.nickname = row.nickname;
  if (const auto* host = std::get_if<StoredAddress::Host>(&row.address.value)) {
    dto.location = location::Host{host->address, shown_fingerprint(host->fingerprint)};
    dto.cost = host_cost(host->address);
  } else {
    // `std::get` throws if the row holds anything but an object store, so a new kind of address
    // needs its own branch before this one.
    const auto& store = std::get<StoredAddress::ObjectStore>(row.address.value);
    dto.location = location::ObjectStore{store.bucket, store.region, store.host, store.addressing};
    // Both flags are fixed for object stores; the endpoint is neither classified nor looked up,
    // unlike a paired host.
    dto.cost.incurs_vendor_charges = true;
    dto.cost.leaves_local_network = true;
    dto.cost.summary =
        "Storage at " + store.host +
        " — a cloud service. It charges for storage and for transfer, and your notes travel over the "
        "Internet to reach it.";
  }
  dto.credential_state = credential_state_of(*session.credential_store, row);
  dto.cached_destination_id = row.cached_destination_id;
  return dto;
}

std::expected<command_dto::RegisteredDestinationsDto, BackupCommandError> list_registered_destinations(
    BackupSession& session) {
  // The lock is already released when the loop below runs, so slow answers from the credential
  // store do not hold up a save or a removal.
  auto registry = read_registry(session);
  if (!registry) return std::unexpected(registry.error());
  command_dto::RegisteredDestinationsDto list;
  for (const RegistryEntry& row : registry->destinations)
    list.destinations.push_back(describe_reach(session, row));
  // Clamps before narrowing: a count of 5,000,000,000 becomes 4,294,967,295, where a plain cast
  // would wrap to 705,032,704.
  list.skipped_rows = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(registry->skipped_rows, std::numeric_limits<std::uint32_t>::max()));
  return list;
}

// Only reads, and serves both kinds of row in spite of its name. The row may be gone by the time
// the user confirms; the removal looks it up again.
std::expected<command_dto::RemovalDisclosureDto, BackupCommandError> object_store_removal_disclosure(
    BackupSession& session, std::string_view entry_id) {
  auto registry = read_registry(session);
  if (!registry) return std::unexpected(registry.error());
  const RegistryEntry* row = registry::lookup_entry(registry->destinations, entry_id);
  if (!row) return std::unexpected(command_error_from(fse::BackupDestinationNotRegistered{}));
  command_dto::RemovalDisclosureDto dto;
  dto.entry_id = row->id;
  dto.nickname = row->nickname;
  if (const auto* host = std::get_if<StoredAddress::Host>(&row->address.value)) {
    // A paired host has no bucket, so its address fills the field that names the place.
    dto.bucket = host->address;
  } else {
    const auto& store = std::get<StoredAddress::ObjectStore>(row->address.value);
    dto.bucket = store.host + "/" + store.bucket;
  }
  dto.credential_state = credential_state_of(*session.credential_store, *row);
  // The cached destination id stands for a past opening; only its presence is passed on.
  dto.ever_opened = row->cached_destination_id.has_value();
  return dto;
}

std::expected<void, BackupCommandError> remove_object_store_destination(BackupSession& session,
                                                                        std::string_view entry_id) {
  if (!backup_session::has_app_data(session)) return std::unexpected(backup_session::app_data_unavailable());
  const std::string id(entry_id);
  std::string kind;
  {
    // Read, change and write under the one lock, so that a save or another removal running at
    // the same time is neither lost nor undone.
    std::lock_guard lock(backup_session::registry_lock());
    auto registry = registry::read(registry::path(session.app_data_dir));
    if (!registry) return std::unexpected(command_error_from(registry.error()));
    const RegistryEntry* row = registry::lookup_entry(registry->destinations, id);
    if (!row) return std::unexpected(command_error_from(fse::BackupDestinationNotRegistered{}));
    // Copied out now because `row` points into the registry's rows: it must not be used after
    // `remove_entry`, and the second event is emitted after the registry is gone.
    kind =
        std::holds_alternative<StoredAddress::Host>(row->address.value) ? "quillstow_host" : "object_store";

    BackupCredentialStore& store = *session.credential_store;
    // Both kinds are looked up whatever the row's own kind is, matching the two deletions further
    // down.
    const command_dto::CredentialState credential = state_of(store.get_object_store(id));
    const command_dto::CredentialState pairing = state_of(store.get_host(id));
    // Emitted after the lookup and before the change, so an unknown id leaves no intent, while a
    // failed write leaves an intent with no "removed" event after it.
    audit_emit::emit(key_store::kStream, "backup_destination_remove_intent",
                     {{"entry_id", id},
                      {"kind", kind},
                      {"credential_cached", credential == command_dto::CredentialState::Held},
                      {"credential_state", event_text(credential)},
                      {"host_pairing_state", event_text(pairing)}});
    if (!registry::remove_entry(registry->destinations, id))
      return std::unexpected(command_error_from(fse::BackupDestinationNotRegistered{}));
    // Until this succeeds nothing lasting has changed: the rows were edited in memory only, and a
    // failure returns with both credentials untouched.
    if (auto written = registry::write(session.app_data_dir, registry->destinations); !written)
      return std::unexpected(command_error_from(written.error()));
  }
  // Deletion failures do not fail the removal, since the row is already gone; the two results are
  // recorded only in the event below.
  const bool credential_forgotten = session.credential_store->delete_object_store(id).has_value();
  const bool pairing_forgotten = session.credential_store->delete_host(id).has_value();
  // `objects_removed` is constantly false: only the row and the credentials are dropped here, and
  // the backups at the destination are left alone.
  audit_emit::emit(key_store::kStream, "backup_destination_removed",
                   {{"entry_id", id},
                    {"kind", kind},
                    {"credential_forgotten", credential_forgotten},
                    {"host_pairing_forgotten", pairing_forgotten},
                    {"objects_removed", false}});
  return {};
}

}  // namespace quillstow::destination_dispatch
