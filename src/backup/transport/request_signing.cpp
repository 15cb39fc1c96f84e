/*
 * Builds the Authorization value of one request. sign_request picks the time and nonce, and
 * authorization has canonical_string join them with the request and keys an HMAC-SHA256 over that
 * text with the secret. The header repeats the ts, nonce and digest that were signed.
 */
#include "backup/transport/request_signing.hpp"

#include <algorithm>

#include "base/clock.hpp"
#include "base/hmac.hpp"
#include "base/sha256.hpp"
#include "base/uuid.hpp"

namespace quillstow::backup::host_transport {

namespace {

// A Digest is only written as hex, not hashed again; an empty view still yields 64 digits, the
// SHA-256 of no bytes.
std::string body_digest(const SigningInput& input) {
  if (const auto* digest = std::get_if<Digest>(&input.body)) return to_hex(digest->data(), digest->size());
  return sha256_hex(std::get<std::string_view>(input.body));
}

}  // namespace

std::string canonical_string(const SigningInput& input, std::uint64_t ts, std::string_view nonce) {
  std::string out;
  // The spare 100 covers five line feeds, up to 20 digits of ts and 64 of digest: 89 bytes.
  out.reserve(kScheme.size() + input.method.size() + input.path.size() + nonce.size() + 100);
  out.append(kScheme).append("\n");
  out.append(input.method).append("\n");
  out.append(input.path).append("\n");
  out.append(std::to_string(ts)).append("\n");
  out.append(nonce).append("\n");
  out.append(body_digest(input));
  return out;
}

std::string authorization(std::span<const std::uint8_t> secret, const SigningInput& input, std::uint64_t ts,
                          std::string_view nonce) {
  const std::string canonical = canonical_string(input, ts, nonce);
  const hmac::Mac mac =
      hmac::sha256(std::string_view(reinterpret_cast<const char*>(secret.data()), secret.size()), canonical);
  // The digest is the canonical string's last field: everything after its last line feed.
  const std::string_view digest = std::string_view(canonical).substr(canonical.rfind('\n') + 1);
  std::string out(kScheme);
  out.append(" ts=").append(std::to_string(ts));
  out.append(", nonce=").append(nonce);
  out.append(", body=").append(digest);
  out.append(", sig=").append(to_hex(mac.data(), mac.size()));
  return out;
}

std::string sign_request(std::span<const std::uint8_t> secret, const SigningInput& input) {
  // A clock before 1970 counts negative seconds, which the cast would turn into a huge ts, so they
  // become 0.
  const auto ts = static_cast<std::uint64_t>(std::max<std::int64_t>(0, Clock::system().unix_seconds()));
  std::string nonce = uuid::new_v4();
  std::erase(nonce, '-');
  return authorization(secret, input, ts, nonce);
}

}  // namespace quillstow::backup::host_transport
