/*
 * Converts IP addresses between text, raw bytes and socket structures, and sorts them by how far
 * they reach. The variant alternative held by an address decides its family everywhere: four bytes
 * are IPv4, sixteen are IPv6. The bytes stay in network order, so they are copied to and from
 * socket structures unchanged and only the port is swapped. Parsing and the local address lookup
 * answer an empty optional on failure, without a reason.
 */
#include "backup/transport/host_address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstring>

namespace quillstow::backup::host_transport {
namespace {

using V4 = std::array<std::uint8_t, 4>;
using V6 = std::array<std::uint8_t, 16>;

bool in_v4(const V4& a, std::uint8_t b0, std::uint8_t b1, int prefix) {
  const std::uint32_t addr =
      (std::uint32_t{a[0]} << 24) | (std::uint32_t{a[1]} << 16) | (std::uint32_t{a[2]} << 8) | a[3];
  const std::uint32_t net = (std::uint32_t{b0} << 24) | (std::uint32_t{b1} << 16);
  // Shifting a 32-bit value by 32 is undefined, so prefix 0 gets its mask directly.
  const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
  return (addr & mask) == (net & mask);
}

AddressClass classify_v4(const V4& a) {
  if (in_v4(a, 127, 0, 8)) return AddressClass::Loopback;
  if (in_v4(a, 169, 254, 16)) return AddressClass::LinkLocal;
  if (in_v4(a, 10, 0, 8) || in_v4(a, 172, 16, 12) || in_v4(a, 192, 168, 16)) return AddressClass::Private;
  if (in_v4(a, 100, 64, 10)) return AddressClass::SharedAddressSpace;
  return AddressClass::Public;
}

AddressClass classify_v6(const V6& a) {
  static constexpr V6 kLoopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  static constexpr std::uint8_t kMapped[12]{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::memcmp(a.data(), kMapped, 12) == 0) return classify_v4(V4{a[12], a[13], a[14], a[15]});
  if (a == kLoopback) return AddressClass::Loopback;
  // The mask keeps the top ten bits, so the second byte may run from 0x80 to 0xBF.
  if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) return AddressClass::LinkLocal;
  if ((a[0] & 0xFE) == 0xFC) return AddressClass::Private;
  return AddressClass::Public;
}

}  // namespace

void to_sockaddr(const IpSocketAddress& peer, sockaddr_storage& out, socklen_t& len) {
  // Also leaves the IPv6 flow information and scope id at zero, as nothing below sets them.
  std::memset(&out, 0, sizeof out);
  if (const auto* v4 = std::get_if<V4>(&peer.ip.bytes)) {
    auto* sin = reinterpret_cast<sockaddr_in*>(&out);
    sin->sin_family = AF_INET;
    sin->sin_port = htons(peer.port);
    std::memcpy(&sin->sin_addr, v4->data(), 4);
    len = sizeof(sockaddr_in);
  } else {
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&out);
    sin6->sin6_family = AF_INET6;
    sin6->sin6_port = htons(peer.port);
    std::memcpy(&sin6->sin6_addr, std::get<V6>(peer.ip.bytes).data(), 16);
    len = sizeof(sockaddr_in6);
  }
}

std::string IpAddress::text() const {
  char buf[INET6_ADDRSTRLEN]{};
  if (const auto* v4 = std::get_if<V4>(&bytes)) return inet_ntop(AF_INET, v4->data(), buf, sizeof buf);
  return inet_ntop(AF_INET6, std::get<V6>(bytes).data(), buf, sizeof buf);
}

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  const std::string s(text);
  V4 v4{};
  if (inet_pton(AF_INET, s.c_str(), v4.data()) == 1) return IpAddress{v4};
  V6 v6{};
  if (inet_pton(AF_INET6, s.c_str(), v6.data()) == 1) return IpAddress{v6};
  return std::nullopt;
}

std::optional<IpSocketAddress> parse_socket_address(std::string_view text) {
  // The last colon is the one before the port, since an IPv6 host has colons of its own:
  // "[::1]:443" splits into "[::1]" and "443".
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  const std::string_view port_text = text.substr(colon + 1);
  // Five digits reach at most 99999, which fits the unsigned value; the range check after parsing
  // then rejects anything above 65535.
  if (port_text.empty() || port_text.size() > 5) return std::nullopt;
  unsigned port = 0;
  const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (ec != std::errc{} || end != port_text.data() + port_text.size() || port > 65535) return std::nullopt;
  const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) host = host.substr(1, host.size() - 2);
  auto ip = IpAddress::parse(host);
  if (!ip || ip->is_v6() != bracketed) return std::nullopt;
  return IpSocketAddress{*ip, static_cast<std::uint16_t>(port)};
}

AddressClass classify_address(const IpAddress& address) {
  if (const auto* v4 = std::get_if<V4>(&address.bytes)) return classify_v4(*v4);
  return classify_v6(std::get<V6>(address.bytes));
}

std::optional<IpAddress> local_address_toward(const IpSocketAddress& peer) {
  sockaddr_storage to{};
  socklen_t to_len = 0;
  to_sockaddr(peer, to, to_len);
  const int fd = ::socket(to.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::optional<IpAddress> out;
  sockaddr_storage local{};
  socklen_t local_len = sizeof local;
  // Connecting makes the system choose a route and bind a source address, which getsockname then
  // reads back. If either call fails, the result stays empty and the descriptor is still closed
  // below.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), to_len) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) == 0) {
    if (local.ss_family == AF_INET) {
      V4 a{};
      std::memcpy(a.data(), &reinterpret_cast<const sockaddr_in*>(&local)->sin_addr, 4);
      out = IpAddress{a};
    } else if (local.ss_family == AF_INET6) {
      V6 a{};
      std::memcpy(a.data(), &reinterpret_cast<const sockaddr_in6*>(&local)->sin6_addr, 16);
      out = IpAddress{a};
    }
  }
  ::close(fd);
  return out;
}

}  // namespace quillstow::backup::host_transport
