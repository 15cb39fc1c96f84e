// The stand-in paired host as the backup operation tests reach it: its configuration with the
// tests' shared secret and no rules, and a transport pinned to its certificate.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "backup/transport/host_transport.hpp"
#include "op_helpers.hpp"
#include "paired_host.hpp"

namespace quillstow::test {

// The host's configuration: the shared secret, no scripted answers, `available` bytes free.
inline std::string plain_host_config(std::uint64_t available = 1000000000000) {
  return R"({"secret": ")" + kHostSecretHex + R"(", "rules": [], "available": )" + std::to_string(available) +
         "}";
}

// A transport to `host` that trusts only `cert`, with the shared secret.
inline std::unique_ptr<backup::host_transport::HostTransport> stand_in_host_transport(
    const HostCert& cert, const StandInHost& host, std::string destination_id = "dest-1") {
  auto pinned = backup::host_transport::shared_tls_config_pinned(
                    backup::host_pairing::parse_fingerprint(cert.pin_hex).value())
                    .value();
  auto t = backup::host_transport::new_transport(std::move(destination_id), host.address(),
                                                 host_secret_bytes(), pinned);
  EXPECT_TRUE(t) << t.error().message();
  return t ? std::move(*t) : nullptr;
}

}  // namespace quillstow::test
