// Small helpers several backup command tests share: seconds as a time point, bytes as hex, a
// lease as a run writes it, a passphrase as the secret text the requests carry, and the stand-in
// host's shared secret.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/sha256.hpp"
#include "protocol/secret_text.hpp"

namespace quillstow::test {

inline TimePoint at_seconds(std::int64_t s) { return TimePoint(std::chrono::seconds(s)); }

// Lower-case hex of the bytes of a text.
inline std::string hex_of(std::string_view bytes) {
  return to_hex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// A destination's ".lease" as a run that took it at `acquired_at` (Unix seconds) writes it.
inline std::string lease_of(std::string_view run, std::int64_t acquired_at) {
  return "{\"run_id\":\"" + std::string(run) + "\",\"acquired_at\":" + std::to_string(acquired_at) + "}";
}

inline command_dto::SecretText S(std::string_view s) { return command_dto::SecretText(s); }

// The stand-in host's shared secret, as its configuration gives it and as bytes.
inline const std::string kHostSecretHex = "00112233445566778899aabbccddeeff0123";
inline std::vector<std::uint8_t> host_secret_bytes() {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < kHostSecretHex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(kHostSecretHex.substr(i, 2), nullptr, 16)));
  return out;
}

}  // namespace quillstow::test
