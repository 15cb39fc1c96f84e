// Opening a paired host: its transport built under a provisional id, and the id settled by the
// host's identity marker.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>
#include <vector>

#include "backup/engine/identity_marker.hpp"
#include "backup/transport/host_transport.hpp"

namespace quillstow::backup::engine {

struct OpenedHost {
  std::unique_ptr<host_transport::HostTransport> transport;  // carrying the marker's id, no run bound
  IdentityMarker marker;
};

// Builds the host's transport with a new provisional id (a refusal of the address comes back
// unchanged, with the secret wiped) and settles its identity marker under `run_id`, which is
// bound only while this runs.
std::expected<OpenedHost, FileServiceError> ensure_identity_marker(std::string_view address,
                                                                   std::vector<std::uint8_t>&& shared_secret,
                                                                   std::shared_ptr<const TlsClientConfig> tls,
                                                                   std::string_view run_id);

}  // namespace quillstow::backup::engine
