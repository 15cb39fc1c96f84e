// AWS Signature Version 4 for the object store's requests: the headers this system signs, the
// payload hash, the time texts, the percent-encoding of paths and queries, and the refusals.
// A pure function of its inputs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/clock.hpp"

namespace quillstow::backup::sigv4 {

using Digest = std::array<std::uint8_t, 32>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Every byte outside A-Z a-z 0-9 - . _ ~ (and '/' when `keep_slash`) as %XY, upper-case digits.
std::string uri_encode(std::string_view bytes, bool keep_slash);

// The query pairs encoded, sorted by encoded name then value, joined by '&' ("" when none):
// the text that is signed and also sent after '?'.
std::string canonical_query(const Pairs& query);

struct SigningInput {
  std::string_view method;
  std::string_view path;  // as written on the request line, already encoded
  const Pairs& query;     // unencoded
  const Pairs& headers;   // must hold `host`
  // The body held in memory (hashed here) or the digest of a body hashed beforehand.
  std::variant<std::string_view, Digest> payload;
  std::string_view region;
  TimePoint time;
  std::string_view access_key_id;
  std::string_view secret;  // the secret access key's bytes
};

struct SignedRequest {
  std::string authorization;
  std::string content_sha256;  // the value of x-amz-content-sha256
  std::string amz_date;        // the value of x-amz-date
  std::string signed_headers;
  std::string canonical_request;  // kept for inspection
};

struct SigningError {
  enum class Kind : std::uint8_t { EmptyMethod, NoHostHeader, EmptyHeaderName } kind;
  std::size_t position = 0;  // the header's index, for EmptyHeaderName
  friend bool operator==(const SigningError&, const SigningError&) = default;
};

std::expected<SignedRequest, SigningError> sign_request(const SigningInput& input);

}  // namespace quillstow::backup::sigv4
