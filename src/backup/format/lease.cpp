/*
 * Writes a lease as compact JSON with the shared record codec and reads it back, turning a
 * decoding error into its text.
 */
#include "backup/format/lease.hpp"

namespace quillstow {

std::string Lease::serialize(const records::Lease& lease) {
  return json::encode(records::lease_codec(), lease, json::Style::Compact);
}

std::expected<Lease, std::string> Lease::deserialize(std::string_view bytes) {
  auto lease = records::read_lease(bytes);
  if (!lease) return std::unexpected(lease.error().to_string());
  return Lease{*lease};
}

}  // namespace quillstow
