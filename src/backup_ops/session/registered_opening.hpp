// Opening a saved destination (an object store or a paired host, by registry entry id): the run
// id of the opening, the identity marker found or written, the row's cached identity, and the
// connector that builds a fresh run-bound transport each time it is called.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "backup/format/fingerprint.hpp"
#include "backup/transport/object_store_http.hpp"
#include "backup/transport/object_store_transport.hpp"
#include "backup_ops/session/backup_session.hpp"
#include "base/clock.hpp"

namespace quillstow {

using ObjectStoreConnector = std::function<
    std::expected<std::unique_ptr<backup::transport::ObjectStoreTransport>, FileServiceError>()>;
// Builds the paired host's transport; its caller sees it through the common interface.
using PairedHostConnector =
    std::function<std::expected<std::unique_ptr<backup::BackupTransport>, FileServiceError>()>;

// A connector keeps a reference to the session: it must not outlive the caller's use of it.
struct RegisteredOpening {
  std::variant<ObjectStoreConnector, PairedHostConnector> connect;
  std::string run_id;
  std::string entry_id;
  std::string host;  // the host name or canonical address the transport talks to
  std::string kind;  // "object_store" or "quillstow_host"
};

}  // namespace quillstow

namespace quillstow::destination_dispatch {

// "<operation>-<pid>-<nanoseconds since the epoch>". Within the process the nanosecond count
// strictly increases from one run id to the next, so two openings never share a run id even
// when the clock reads the same or steps back.
std::string make_run_id(std::string_view operation);
// The same against a test clock (its microseconds taken as nanoseconds x 1000).
std::string make_run_id(std::string_view operation, const Clock& clock);

// Reads the registry, finds the row, fetches its credential, makes sure the destination
// carries an identity marker and records that identity in the row.
std::expected<RegisteredOpening, FileServiceError> open_registered_destination(BackupSession& session,
                                                                               std::string entry_id,
                                                                               std::string_view operation);

// The two connectors: each call builds a fresh client carrying the destination identity read at
// the opening, with the credential read anew, bound to the opening's run id.
std::expected<std::unique_ptr<backup::transport::ObjectStoreTransport>, FileServiceError>
connect_object_store(BackupSession& session, const std::string& destination_id,
                     const StoredAddress::ObjectStore& location, const std::string& entry_id,
                     const std::string& run_id);
std::expected<std::unique_ptr<backup::BackupTransport>, FileServiceError> connect_paired_host(
    BackupSession& session, const std::string& destination_id, const std::string& address,
    const Fingerprint& pin, const std::string& entry_id, const std::string& run_id);

// The stored fingerprint as a 32-byte pin, or DestinationUnavailable "this QuillStow host has
// no usable certificate pin recorded".
std::expected<Fingerprint, FileServiceError> missing_pin_error(std::string_view fingerprint);

// A fresh HTTPS client with the session's settings, for every body that reaches an object store.
std::unique_ptr<backup::transport::HttpAgent> destination_http_agent(const BackupSession& session);

}  // namespace quillstow::destination_dispatch
