// Pairing with a host by short code, over the network: two unsigned JSON requests to the host's
// "/pair/" paths, the first accepting whatever certificate the host presents (and recording its
// fingerprint), the second pinned to that fingerprint; the answer is the host's long pairing
// code, sealed under a key both sides derive from the short code.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "backup/format/fingerprint.hpp"
#include "backup/transport/host_pairing_code.hpp"
#include "backup/transport/remote_request.hpp"
#include "backup/transport/tls_config.hpp"

namespace quillstow::backup::host_pairing_short {

// The only failure pairing reports; the texts of the failing steps stay inside.
enum class PairingFailure : std::uint8_t {
  CodeUnreadable = 0,
  HostUnreachable = 1,
  SecureChannelFailed = 2,
  HostRefused = 3,
  ReplyNotUnderstood = 4,
  AuthenticationFailed = 5,
};
std::string_view failure_name(PairingFailure failure);

// Each pairing request may take this long, connecting included.
inline constexpr std::chrono::seconds kPairingAllowance{20};

// One POST of `body` to `path`, unsigned, within `allowance`: the body of a 200 answer.
// A transport failure is `HostUnreachable`, 401, 403 and 404 are `HostRefused`, any other
// status is `ReplyNotUnderstood`.
std::expected<std::string, PairingFailure> post(const std::shared_ptr<const TlsClientConfig>& config,
                                                std::string_view address, std::string_view path,
                                                std::string_view body,
                                                Duration allowance = kPairingAllowance);

// The two requests of one pairing, to the host at one address.
class PairingTransport {
 public:
  explicit PairingTransport(std::string address, Duration allowance = kPairingAllowance)
      : address_(std::move(address)), allowance_(allowance) {}

  struct Hello {
    std::string body;
    Fingerprint fingerprint;  // of the certificate the host presented
  };
  // Over a capturing configuration; `HostUnreachable` also when no certificate was seen.
  std::expected<Hello, PairingFailure> hello(std::string_view body) const;
  // Pinned to `pin`; a transport failure (another certificate among them) is
  // `SecureChannelFailed`.
  std::expected<std::string, PairingFailure> confirm(const Fingerprint& pin, std::string_view body) const;

 private:
  std::string address_;
  Duration allowance_;
};

std::expected<LongPairingCode, PairingFailure> pair(const PairingTransport& transport,
                                                    const ShortSecret& secret);

// Reads the short code and checks the address (a bare host, optionally after "https://"),
// then pairs; no request is sent when either is refused.
std::expected<LongPairingCode, PairingFailure> pair_with_code(std::string_view address,
                                                              std::string_view short_code);

}  // namespace quillstow::backup::host_pairing_short
