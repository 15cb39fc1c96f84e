// Settling a remote destination's identity: reading its identity marker, writing one when it
// has none, and letting the marker read back decide when two first openers race.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "backup/transport/backup_transport.hpp"
#include "file_errors/file_service_error.hpp"

namespace quillstow::backup::engine {

struct IdentityMarkerOutcome {
  enum class Kind : std::uint8_t {
    Existing,  // a marker was there and its id is the destination's
    Written,   // this call wrote the marker and read its own id back
    Adopted,   // this call wrote a marker but read back another writer's id
  };
  Kind kind = Kind::Existing;
  std::string discarded_destination_id;  // `Adopted` only: the id this call wrote

  friend bool operator==(const IdentityMarkerOutcome&, const IdentityMarkerOutcome&) = default;
};

// How a kind of destination looks for its marker.
struct MarkerProtocol {
  bool head_first;     // ask with a head request before fetching (the object store)
  bool strict_reader;  // a blank id reads as "empty" (paired host) rather than "no" id (object store)
};
inline constexpr MarkerProtocol kPairedHostMarker{false, true};
inline constexpr MarkerProtocol kObjectStoreMarker{true, false};

struct IdentityMarker {
  std::string destination_id;  // the id now in the marker, which the transport has taken
  IdentityMarkerOutcome outcome;
  friend bool operator==(const IdentityMarker&, const IdentityMarker&) = default;
};

// Reads the marker of the destination behind `transport`; when there is none, writes one with
// a new id and reads it back. The id read last becomes the transport's destination id. The
// requests run under `run_id`, bound only while this runs (whatever was bound before is
// replaced, and the slot is left empty). Failures: the object-key refusal of the marker key,
// the transport's errors unchanged (a missing marker is not one), the reader's
// `DestinationMarkerMalformed`, and `DestinationMarkerMalformed` "the identity marker was
// written and could not be read back" when the written marker is not found.
std::expected<IdentityMarker, FileServiceError> ensure_identity_marker(BackupTransport& transport,
                                                                       std::string_view run_id,
                                                                       MarkerProtocol protocol);

}  // namespace quillstow::backup::engine
