// Signing of paired-host requests with the shared secret agreed at pairing (its text form is in
// keys/shared_secret.hpp): the canonical string and the Authorization value of the
// QuillStow1-HMAC-SHA256 scheme.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "backup/keys/shared_secret.hpp"

namespace quillstow::backup::host_transport {

inline constexpr std::string_view kScheme = "QuillStow1-HMAC-SHA256";

using Digest = std::array<std::uint8_t, 32>;

// What a request contributes to its signature, borrowed for the call.
struct SigningInput {
  std::string_view method;  // "GET" or "POST"
  std::string_view path;    // exactly as in the request line
  // The body bytes (empty for no body), or the SHA-256 of a body sent from a file.
  std::variant<std::string_view, Digest> body;
};

// Scheme, method, path, ts, nonce and body digest, joined by single line feeds.
std::string canonical_string(const SigningInput& input, std::uint64_t ts, std::string_view nonce);

// "QuillStow1-HMAC-SHA256 ts=…, nonce=…, body=…, sig=…".
std::string authorization(std::span<const std::uint8_t> secret, const SigningInput& input, std::uint64_t ts,
                          std::string_view nonce);

// The Authorization value under a fresh stamp: the wall clock's seconds and a new random
// nonce, so that every attempt of a request is signed anew.
std::string sign_request(std::span<const std::uint8_t> secret, const SigningInput& input);

}  // namespace quillstow::backup::host_transport
