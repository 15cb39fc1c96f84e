/*
 * Opens a paired host at an address and ensures its identity marker through that new connection,
 * handing back transport and marker together or the first error.
 */
#include "backup/engine/host_identity_marker.hpp"

#include "backup/format/naming.hpp"

namespace quillstow::backup::engine {

std::expected<OpenedHost, FileServiceError> ensure_identity_marker(std::string_view address,
                                                                   std::vector<std::uint8_t>&& shared_secret,
                                                                   std::shared_ptr<const TlsClientConfig> tls,
                                                                   std::string_view run_id) {
  // The secret and TLS configuration are moved on here, so neither may be read below.
  auto built = host_transport::new_transport(destination::new_destination_id(), address,
                                             std::move(shared_secret), std::move(tls));
  if (!built) return std::unexpected(std::move(built.error()));
  // Overload on the transport, not recursion; `**built` unwraps the expected, then the pointer it
  // holds.
  auto marker = ensure_identity_marker(**built, run_id, kPairedHostMarker);
  if (!marker) return std::unexpected(std::move(marker.error()));
  return OpenedHost{std::move(*built), std::move(*marker)};
}

}  // namespace quillstow::backup::engine
