// Signing of paired-host requests with the shared secret agreed at pairing: the secret's text
// form, the canonical string, and the Authorization value of the QuillStow1-HMAC-SHA256 scheme.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillstow::backup::host_transport {

inline constexpr std::string_view kScheme = "QuillStow1-HMAC-SHA256";
inline constexpr std::size_t kMinSharedSecretBytes = 16;

using Digest = std::array<std::uint8_t, 32>;

// What a request contributes to its signature, borrowed for the call.
struct SigningInput {
  std::string_view method;  // "GET" or "POST"
  std::string_view path;    // exactly as in the request line
  // The body bytes (empty for no body), or the SHA-256 of a body sent from a file.
  std::variant<std::string_view, Digest> body;
};

// The secret's bytes from its hexadecimal text (white space around it allowed), or the
// message that the caller wraps in its own error.
std::expected<std::vector<std::uint8_t>, std::string> parse_shared_secret(std::string_view text);

// Scheme, method, path, ts, nonce and body digest, joined by single line feeds.
std::string canonical_string(const SigningInput& input, std::uint64_t ts, std::string_view nonce);

// "QuillStow1-HMAC-SHA256 ts=…, nonce=…, body=…, sig=…".
std::string authorization(std::span<const std::uint8_t> secret, const SigningInput& input, std::uint64_t ts,
                          std::string_view nonce);

// The Authorization value under a fresh stamp: the wall clock's seconds and a new random
// nonce, so that every attempt of a request is signed anew.
std::string sign_request(std::span<const std::uint8_t> secret, const SigningInput& input);

}  // namespace quillstow::backup::host_transport
