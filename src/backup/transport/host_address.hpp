// IP addresses of paired hosts: reading the "address:port" form a host is reached by, the
// reach class the destination list shows, and the local address routed toward a host.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quillstow::backup::host_transport {

struct IpAddress {
  std::variant<std::array<std::uint8_t, 4>, std::array<std::uint8_t, 16>> bytes;

  bool is_v6() const { return bytes.index() == 1; }
  // Dotted quad, or the compressed IPv6 form.
  std::string text() const;
  // An IPv4 dotted quad or an IPv6 literal without brackets.
  static std::optional<IpAddress> parse(std::string_view text);
  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

struct IpSocketAddress {
  IpAddress ip;
  std::uint16_t port = 0;
  friend bool operator==(const IpSocketAddress&, const IpSocketAddress&) = default;
};

// The socket address for connect(); `len` is the size of the filled-in structure.
void to_sockaddr(const IpSocketAddress& peer, sockaddr_storage& out, socklen_t& len);

// "a.b.c.d:port" or "[v6]:port"; anything else, a host name included, is none.
std::optional<IpSocketAddress> parse_socket_address(std::string_view text);

enum class AddressClass : std::uint8_t {
  Loopback = 0,
  LinkLocal = 1,
  Private = 2,
  SharedAddressSpace = 3,
  Public = 4,
};

// IPv4-mapped IPv6 addresses are classed by their IPv4 address.
AddressClass classify_address(const IpAddress& address);

// The local address the system would use to reach `peer` (a connected UDP socket, no datagram
// sent), or none.
std::optional<IpAddress> local_address_toward(const IpSocketAddress& peer);

}  // namespace quillstow::backup::host_transport
