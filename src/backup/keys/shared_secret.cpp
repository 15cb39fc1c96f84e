/*
 * Turns a shared secret's hex text into key bytes: trims the text, decodes it, then applies the
 * minimum to the decoded bytes, so 16 bytes take 32 hex digits. Each failure answers a readable
 * message.
 */
#include "backup/keys/shared_secret.hpp"

#include "backup/format/hex_text.hpp"
#include "base/white_space.hpp"

namespace quillstow::backup::host_transport {

std::expected<std::vector<std::uint8_t>, std::string> parse_shared_secret(std::string_view text) {
  auto bytes = hex_text::decode(trim_white_space(text));
  if (!bytes) return std::unexpected("the shared secret is not valid hex: " + bytes.error());
  if (bytes->size() < kMinSharedSecretBytes)
    return std::unexpected("a shared secret must be at least " + std::to_string(kMinSharedSecretBytes) +
                           " bytes; this one is " + std::to_string(bytes->size()));
  return std::move(*bytes);
}

}  // namespace quillstow::backup::host_transport
