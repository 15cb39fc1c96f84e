/*
 * Turns a registry entry id into a destination ready for use, in two stages. The first looks up
 * the row, emits an audit event, reaches the destination with a short-lived client to find or
 * write its identity marker, and caches that identity in the registry. The second is a connector
 * handed back to the caller, which builds a new client under that identity on each call. One run
 * id, drawn from a process-wide counter, ties the audit event, the marker requests and the
 * connector's transports together. The marker step must come first, because the connectors carry
 * the identity it returns.
 */
#include "backup_ops/session/registered_opening.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include "audit/audit_emit.hpp"
#include "backup/engine/identity_marker.hpp"
#include "backup/format/naming.hpp"
#include "backup/keys/credential_blobs.hpp"
#include "backup/keys/key_store_events.hpp"
#include "backup/registry/registry_file.hpp"
#include "backup/transport/host_address.hpp"
#include "backup/transport/host_transport.hpp"
#include "backup/transport/tls_config.hpp"
#include "backup_ops/session/encryption_dispatch.hpp"
#include "base/white_space.hpp"
#include "file_errors/backup_errors.hpp"

namespace quillstow::destination_dispatch {
namespace {

namespace transport = backup::transport;

// The highest number given out so far in this process; both forms of make_run_id draw from it, so
// ids stay distinct even across the real and the test clock.
std::atomic<std::uint64_t> last_run_nanos{0};

// Takes the clock reading if it is ahead of the last number, else the last number plus one. With
// 1000 given out last, a reading of 5000 gives 5000, while 1000 or 900 gives 1001. When another
// thread gets in first, the failed exchange reloads `last`, and the loop computes `next` again
// from it.
std::uint64_t next_run_nanos(std::uint64_t now) {
  std::uint64_t last = last_run_nanos.load();
  std::uint64_t next = 0;
  do {
    next = now > last ? now : last + 1;
  } while (!last_run_nanos.compare_exchange_weak(last, next));
  return next;
}

// A negative reading would become a huge number if cast to unsigned and would push the counter up
// for good, so it counts as 0 and simply gets the next free number.
std::string run_id_at(std::string_view operation, std::int64_t nanos) {
  const std::uint64_t n = next_run_nanos(nanos > 0 ? static_cast<std::uint64_t>(nanos) : 0);
  return std::string(operation) + "-" + std::to_string(::getpid()) + "-" + std::to_string(n);
}

// A saved destination is what the person chose by its registry entry, whatever its marker says.
std::string saved_place(std::string_view entry_id) { return "saved:" + std::string(entry_id); }

FileServiceError no_pin() {
  return fse::DestinationUnavailable{"this QuillStow host has no usable certificate pin recorded"};
}

// An IPv6 address is bracketed so that its own colons can't be confused with the one before the
// port: ::1 with port 7000 becomes [::1]:7000.
std::string canonical_address(const backup::host_transport::IpSocketAddress& a) {
  const std::string ip = a.ip.text();
  return (a.ip.is_v6() ? "[" + ip + "]" : ip) + ":" + std::to_string(a.port);
}

// Records the marker's identity in the registry as it is now: the rows are read afresh under
// the registry lock, so a destination saved or removed since the opening read them stays so.
void record_identity(BackupSession& session, std::string_view entry_id, std::string_view marker_id,
                     const MarkerOutcome& outcome, std::string_view run_id) {
  // Held until the function returns, so the read and the reconciliation below form one step for
  // everyone who takes this lock.
  std::lock_guard lock(backup_session::registry_lock());
  auto fresh = registry::read(registry::path(session.app_data_dir));
  // A registry that can't be read now only skips the recording. The opening goes on, since its
  // caller already holds the marker's identity.
  if (!fresh) return;
  encryption_dispatch::reconcile_destination_identity(session.app_data_dir, fresh->destinations, entry_id,
                                                      marker_id, outcome, run_id);
}

// The object-store client with its validated credential; the stored key is wiped once checked.
std::expected<std::unique_ptr<transport::ObjectStoreTransport>, FileServiceError> object_store_client(
    BackupSession& session, std::string_view entry_id, std::string destination_id,
    const StoredAddress::ObjectStore& settings) {
  auto credential = encryption_dispatch::report_store_unavailable(*session.credential_store, entry_id);
  if (!credential) return std::unexpected(credential.error());
  // The raw credential is moved into the check, so `credential` must not be used after this; only
  // the validated result goes on to the transport.
  auto signing = credentials::validate_stored_secret_key(std::move(*credential));
  if (!signing) return std::unexpected(signing.error());
  return transport::new_transport(std::move(destination_id), settings, std::move(*signing),
                                  destination_http_agent(session));
}

// The paired host's client over a TLS configuration that accepts only the pinned certificate;
// the client takes a copy of the shared secret, and `secret` wipes its own on the way out.
std::expected<std::unique_ptr<backup::host_transport::HostTransport>, FileServiceError> host_client(
    std::string destination_id, const std::string& address, const Fingerprint& pin, SecretBytes secret) {
  auto tls = backup::host_transport::shared_tls_config_pinned(pin);
  if (!tls) return std::unexpected(tls.error());
  // Copied only after the TLS configuration has succeeded, so a failure there leaves no second
  // copy of the secret.
  std::vector<std::uint8_t> bytes(secret.bytes().begin(), secret.bytes().end());
  return backup::host_transport::new_transport(std::move(destination_id), address, std::move(bytes), *tls);
}

// Translates the engine's outcome into the registry's type. Only an adopted marker carries an id,
// that of the identity discarded in its favour; the other two leave it empty.
MarkerOutcome outcome_of(const backup::engine::IdentityMarkerOutcome& o) {
  using Kind = backup::engine::IdentityMarkerOutcome::Kind;
  switch (o.kind) {
    case Kind::Existing:
      return {MarkerOutcome::Kind::Existing, {}};
    case Kind::Written:
      return {MarkerOutcome::Kind::Written, {}};
    case Kind::Adopted:
      break;
  }
  return {MarkerOutcome::Kind::Adopted, o.discarded_destination_id};
}

std::expected<RegisteredOpening, FileServiceError> open_object_store(
    BackupSession& session, const RegistryEntry& row, const StoredAddress::ObjectStore& settings,
    const std::string& run_id, std::string_view operation) {
  // Emitted before the credential is read or the destination contacted, so an opening that fails
  // later has still announced its intent.
  audit_emit::emit(key_store::kStream, "backup_destination_open_intent",
                   {{"run_id", run_id},
                    {"entry_id", row.id},
                    {"bucket", settings.bucket},
                    {"host", settings.host},
                    {"kind", std::string("object_store")},
                    {"location", settings.host + "/" + settings.bucket},
                    {"operation", std::string(operation)}});
  // The new id is provisional: this client serves only to settle the marker and to supply the base
  // URL, and the connector uses the marker's id instead.
  auto client = object_store_client(session, row.id, destination::new_destination_id(), settings);
  if (!client) return std::unexpected(client.error());
  // Binds the run for its own requests and leaves the client unbound.
  auto marker = backup::engine::ensure_identity_marker(**client, run_id, backup::engine::kObjectStoreMarker);
  if (!marker) return std::unexpected(marker.error());
  record_identity(session, row.id, marker->destination_id, outcome_of(marker->outcome), run_id);

  RegisteredOpening opening;
  opening.run_id = run_id;
  opening.entry_id = row.id;
  opening.host = std::string(transport::strip_https((*client)->base_url()));
  opening.kind = "object_store";
  // Everything but the session is captured by value, because `row` and `settings` belong to the
  // caller's frame and are gone by the time the connector runs.
  opening.connect = ObjectStoreConnector(
      [&session, identity = marker->destination_id, settings, entry_id = row.id, run_id] {
        return connect_object_store(session, identity, settings, entry_id, run_id);
      });
  return opening;
}

std::expected<RegisteredOpening, FileServiceError> open_paired_host(BackupSession& session,
                                                                    const RegistryEntry& row,
                                                                    const StoredAddress::Host& settings,
                                                                    const std::string& run_id,
                                                                    std::string_view operation) {
  audit_emit::emit(key_store::kStream, "backup_destination_open_intent",
                   {{"run_id", run_id},
                    {"entry_id", row.id},
                    {"host", settings.address},
                    {"kind", std::string("quillstow_host")},
                    {"location", settings.address},
                    {"operation", std::string(operation)}});
  // An address that doesn't parse ends the opening here, before the shared secret is fetched.
  auto parsed = backup::host_transport::parse_socket_address(trim_white_space(settings.address));
  if (!parsed)
    return std::unexpected(
        fse::DestinationUnavailable{"this QuillStow host is not recorded as an address and port"});
  const std::string address = canonical_address(*parsed);
  auto secret = encryption_dispatch::report_host_store_unavailable(*session.credential_store, row.id);
  if (!secret) return std::unexpected(secret.error());
  // Checked after the secret, so a row lacking both reports the secret's error; no client is built
  // without a pin.
  auto pin = missing_pin_error(settings.fingerprint);
  if (!pin) return std::unexpected(pin.error());
  auto client = host_client(destination::new_destination_id(), address, *pin, std::move(*secret));
  if (!client) return std::unexpected(client.error());
  // Binds the run for its own requests and leaves the client unbound.
  auto marker = backup::engine::ensure_identity_marker(**client, run_id, backup::engine::kPairedHostMarker);
  if (!marker) return std::unexpected(marker.error());
  record_identity(session, row.id, marker->destination_id, outcome_of(marker->outcome), run_id);
  auto held_pin = missing_pin_error(settings.fingerprint);
  if (!held_pin) return std::unexpected(held_pin.error());
  // Reaches through the expected to the unique_ptr and destroys the marker client; `*client` is
  // null from here on.
  client->reset();

  RegisteredOpening opening;
  opening.run_id = run_id;
  opening.entry_id = row.id;
  opening.host = address;
  opening.kind = "quillstow_host";
  // The canonical address and the parsed pin are captured, but not the secret, which
  // connect_paired_host fetches on each call.
  opening.connect = PairedHostConnector(
      [&session, identity = marker->destination_id, address, entry_id = row.id, run_id, pin = *held_pin] {
        return connect_paired_host(session, identity, address, pin, entry_id, run_id);
      });
  return opening;
}

}  // namespace

std::string make_run_id(std::string_view operation) {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return run_id_at(operation, std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

std::string make_run_id(std::string_view operation, const Clock& clock) {
  // The clock's count is in microseconds: a reading of 5 asks for 5000, and a second id at the
  // same reading gets 5001.
  return run_id_at(operation, clock.now().time_since_epoch().count() * 1000);
}

std::expected<RegisteredOpening, FileServiceError> open_registered_destination(BackupSession& session,
                                                                               std::string entry_id,
                                                                               std::string_view operation) {
  if (!backup_session::has_app_data(session))
    return std::unexpected(
        fse::BackupIo{"app data directory", "app data directory unavailable: unknown path"});
  auto registry = registry::read(registry::path(session.app_data_dir));
  if (!registry) return std::unexpected(registry.error());
  const RegistryEntry* found = registry::lookup_entry(registry->destinations, entry_id);
  if (!found) return std::unexpected(fse::BackupDestinationNotRegistered{});
  // A copy of the row, which the helpers' `settings` references point into; it lives until this
  // function returns.
  const RegistryEntry row = *found;
  // Drawn only once the row is found, so an unknown entry uses up no number.
  const std::string run_id = make_run_id(operation);
  if (const auto* host = std::get_if<StoredAddress::Host>(&row.address.value))
    return open_paired_host(session, row, *host, run_id, operation);
  // An address that isn't a host is taken to be an object store; std::get would throw for any
  // further alternative, so a new kind of address needs its own branch above.
  return open_object_store(session, row, std::get<StoredAddress::ObjectStore>(row.address.value), run_id,
                           operation);
}

// The credential is fetched on each call, so a connector can fail even after a successful opening,
// and its result must be checked every time.
std::expected<std::unique_ptr<transport::ObjectStoreTransport>, FileServiceError> connect_object_store(
    BackupSession& session, const std::string& destination_id, const StoredAddress::ObjectStore& location,
    const std::string& entry_id, const std::string& run_id) {
  auto built = object_store_client(session, entry_id, destination_id, location);
  if (!built) return std::unexpected(built.error());
  (*built)->set_place(saved_place(entry_id));
  (*built)->run_binding()->bind_run(run_id);
  return std::move(*built);
}

std::expected<std::unique_ptr<backup::BackupTransport>, FileServiceError> connect_paired_host(
    BackupSession& session, const std::string& destination_id, const std::string& address,
    const Fingerprint& pin, const std::string& entry_id, const std::string& run_id) {
  auto secret = encryption_dispatch::report_host_store_unavailable(*session.credential_store, entry_id);
  if (!secret) return std::unexpected(secret.error());
  auto built = host_client(destination_id, address, pin, std::move(*secret));
  if (!built) return std::unexpected(built.error());
  (*built)->set_place(saved_place(entry_id));
  (*built)->run_binding()->bind_run(run_id);
  // Ownership passes to the interface pointer, the type that PairedHostConnector promises.
  return std::unique_ptr<backup::BackupTransport>(std::move(*built));
}

// Despite its name, this returns the parsed pin on success. White space around the stored text is
// ignored, and any text that fails to parse gives the same error.
std::expected<Fingerprint, FileServiceError> missing_pin_error(std::string_view fingerprint) {
  auto pin = backup::host_pairing::parse_fingerprint(trim_white_space(fingerprint));
  if (!pin) return std::unexpected(no_pin());
  return *pin;
}

// Each call makes a separate agent owned by the caller, so object-store clients built here don't
// share one.
std::unique_ptr<transport::HttpAgent> destination_http_agent(const BackupSession& session) {
  return transport::http_agent(session.options.http_agent);
}

}  // namespace quillstow::destination_dispatch
