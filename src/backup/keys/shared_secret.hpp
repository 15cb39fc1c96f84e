// The shared secret a paired host and this computer agreed at pairing, as its text form is read:
// the key that signs every request to the host (backup/transport/request_signing.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quillstow::backup::host_transport {

inline constexpr std::size_t kMinSharedSecretBytes = 16;

// The secret's bytes from its hexadecimal text (white space around it allowed), or the
// message that the caller wraps in its own error.
std::expected<std::vector<std::uint8_t>, std::string> parse_shared_secret(std::string_view text);

}  // namespace quillstow::backup::host_transport
