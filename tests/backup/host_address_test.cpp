// Paired-host addresses: the reach class against Python's ipaddress membership in the listed
// networks, the socket-address reader, and the local address routed toward loopback.
#include "backup/transport/host_address.hpp"

#include <gtest/gtest.h>

#include "base/random.hpp"
#include "test_support.hpp"

namespace quillstow::backup::host_transport {
namespace {

// Python's answer for each address, one class digit a line.
std::vector<int> python_classes(const std::vector<std::string>& addresses) {
  const std::string script = R"(import ipaddress, sys
nets = [[ '127.0.0.0/8', '::1/128' ], [ '169.254.0.0/16', 'fe80::/10' ],
        [ '10.0.0.0/8', '172.16.0.0/12', '192.168.0.0/16', 'fc00::/7' ], [ '100.64.0.0/10' ]]
nets = [[ipaddress.ip_network(n) for n in row] for row in nets]
for line in sys.stdin.read().split():
    a = ipaddress.ip_address(line)
    if a.version == 6 and a.ipv4_mapped is not None:
        a = a.ipv4_mapped
    cls = 4
    for i, row in enumerate(nets):
        if any(a.version == n.version and a in n for n in row):
            cls = i
            break
    print(cls)
)";
  std::string input;
  for (const auto& a : addresses) input += a + "\n";
  const test::CommandResult r = test::run("python3 -c " + test::shell_quote(script), input);
  EXPECT_EQ(r.exit_code, 0);
  std::vector<int> out;
  // Each class is a single digit, so picking out digits drops the newlines. An address without an
  // answer leaves the vector short, which the caller's size check catches.
  for (const char c : r.out)
    if (c >= '0' && c <= '9') out.push_back(c - '0');
  return out;
}

TEST(HostAddress, ClassifyAgreesWithPythonIpaddress) {
  std::vector<std::string> addresses = {
      "10.1.2.3",
      "172.20.0.1",
      "192.168.0.9",
      "172.32.0.1",
      "100.63.0.1",
      "100.100.0.1",
      "::ffff:127.0.0.1",
      "fd00::1",
      "127.0.0.1",
      "127.255.255.255",
      "128.0.0.0",
      "126.255.255.255",
      "169.254.0.0",
      "169.254.255.255",
      "169.253.255.255",
      "169.255.0.0",
      "9.255.255.255",
      "11.0.0.0",
      "172.15.255.255",
      "172.16.0.0",
      "172.31.255.255",
      "192.167.255.255",
      "192.168.255.255",
      "192.169.0.0",
      "100.64.0.0",
      "100.127.255.255",
      "100.128.0.0",
      "0.0.0.0",
      "255.255.255.255",
      "224.0.0.1",
      "192.0.2.7",
      "::",
      "::1",
      "::2",
      "fe80::1",
      "febf:ffff::1",
      "fec0::1",
      "fe7f::1",
      "fc00::",
      "fdff:ffff::1",
      "fbff::1",
      "fe00::1",
      "ff02::1",
      "2001:db8::1",
      "::ffff:10.0.0.1",
      "::ffff:100.64.0.1",
      "::ffff:8.8.8.8",
      "::ffff:169.254.1.1",
      "::127.0.0.1",
      "64:ff9b::7f00:1",
  };
  for (int i = 0; i < 300; ++i) {
    std::uint8_t b[16];
    random_fill(b, sizeof b);
    // Purely random first bytes would seldom hit the listed networks, so six rounds in seven take
    // the first byte of one; the seventh keeps the random byte.
    const std::uint8_t firsts[] = {10, 100, 127, 169, 172, 192, b[0]};
    b[0] = firsts[i % 7];
    if (i % 3 == 0) {
      const std::array<std::uint8_t, 4> v4{b[0], b[1], b[2], b[3]};
      addresses.push_back(IpAddress{v4}.text());
    } else {
      std::array<std::uint8_t, 16> v6{};
      std::copy(b, b + 16, v6.begin());
      // 0xFC and 0xFD fall in fc00::/7 whatever follows, while 0xFE is in fe80::/10 only when the
      // second byte is 0x80 to 0xBF. The last choice keeps the byte already picked from firsts.
      const std::uint8_t heads[] = {0xFE, 0xFC, 0xFD, 0xFF, v6[0]};
      v6[0] = heads[i % 5];
      addresses.push_back(IpAddress{v6}.text());
    }
  }
  const std::vector<int> judged = python_classes(addresses);
  // The loop pairs both lists by index, so a length mismatch has to stop the test here.
  ASSERT_EQ(judged.size(), addresses.size());
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const auto ip = IpAddress::parse(addresses[i]);
    ASSERT_TRUE(ip) << addresses[i];
    EXPECT_EQ(static_cast<int>(classify_address(*ip)), judged[i]) << addresses[i];
  }
}

TEST(HostAddress, SocketAddressReader) {
  const auto v4 = parse_socket_address("192.0.2.7:7443");
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->ip.text(), "192.0.2.7");
  EXPECT_EQ(v4->port, 7443);
  const auto v6 = parse_socket_address("[fe80::1]:443");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->ip.text(), "fe80::1");
  EXPECT_EQ(v6->port, 443);
  // 65536 is one above the largest 16-bit port, and fe80::1:443 without brackets reads as a whole
  // IPv6 address, which leaves no port.
  for (const char* bad : {"192.0.2.7", "host.example:443", "localhost:80", "fe80::1:443", "[192.0.2.7]:443",
                          "192.0.2.7:", "192.0.2.7:65536", "192.0.2.7:-1", "192.0.2.7:+80", "192.0.2.7:80x",
                          "", "[::1]", ":80", "192.0.2.7 :80"})
    EXPECT_FALSE(parse_socket_address(bad)) << bad;
}

TEST(HostAddress, LocalAddressTowardLoopbackIsLoopback) {
  const auto peer = parse_socket_address("127.0.0.1:9");
  ASSERT_TRUE(peer);
  const auto local = local_address_toward(*peer);
  ASSERT_TRUE(local);
  EXPECT_EQ(local->text(), "127.0.0.1");
}

}  // namespace
}  // namespace quillstow::backup::host_transport
