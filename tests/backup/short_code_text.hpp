// The short code a paired host shows for its 5-byte secret: "QSPS1-", then five and five
// characters of its base-32 text and check characters.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "backup/recovery/code_alphabet.hpp"
#include "backup/transport/host_pairing_code.hpp"

namespace quillstow::test {

inline std::string short_code_text(const std::array<std::uint8_t, 5>& secret) {
  std::string body;
  recovery::encode_base32(secret, body);
  const auto check = backup::host_pairing_short::check_characters(secret);
  body += check[0];
  body += check[1];
  return "QSPS1-" + body.substr(0, 5) + "-" + body.substr(5);
}

}  // namespace quillstow::test
