/*
 * Builds the AWS Signature Version 4 authorization for one request out of the inputs alone. The
 * payload hash and the time texts are made first, then the headers are normalised and sorted, and
 * the canonical request is put together from them. A hash of that request goes into the text to
 * sign, and a chain of HMACs over the secret gives the key that signs it. The caller has to send
 * the same path, query and header values that were signed, or the store computes another signature
 * and refuses the request.
 */
#include "backup/transport/object_store_sigv4.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "base/hmac.hpp"
#include "base/sha256.hpp"
#include "base/utf8.hpp"
#include "base/white_space.hpp"

namespace quillstow::backup::sigv4 {

namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Borrows the MAC's bytes without copying them. The key chain in sign_request may still pass a
// view of `key` and assign to `key`, since the new MAC is computed before the old one is
// overwritten.
std::string_view mac_view(const hmac::Mac& mac) {
  return {reinterpret_cast<const char*>(mac.data()), mac.size()};
}

// Trims the value and turns every inner run of white space into one space.
std::string fold_value(std::string_view value) {
  std::string_view v = trim_white_space(value);
  std::string out;
  out.reserve(v.size());
  bool in_space = false;
  for (std::size_t i = 0; i < v.size();) {
    // A byte that does not decode as UTF-8 is copied alone, so malformed input still moves forward
    // and is kept. With the ends trimmed first, " a \t b " becomes "a b".
    auto d = utf8::decode(v, i);
    std::size_t len = d ? d->len : 1;
    if (d && is_white_space(d->cp)) {
      if (!in_space) out.push_back(' ');
      in_space = true;
    } else {
      out.append(v.substr(i, len));
      in_space = false;
    }
    i += len;
  }
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

}  // namespace

std::string uri_encode(std::string_view bytes, bool keep_slash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    // Without the unsigned cast a byte from 0x80 up could be negative and index outside the
    // digits. 0xE9 gives digits 14 and 9, so "%E9".
    auto c = static_cast<unsigned char>(ch);
    if (unreserved(c) || (keep_slash && c == '/')) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string canonical_query(const Pairs& query) {
  Pairs encoded;
  encoded.reserve(query.size());
  for (const auto& [n, v] : query) encoded.emplace_back(uri_encode(n, false), uri_encode(v, false));
  // Sorting has to follow the encoding, because the order can differ: a raw "~" comes before "é",
  // but "%C3%A9" comes before "~".
  std::sort(encoded.begin(), encoded.end());
  std::string out;
  for (const auto& [n, v] : encoded) {
    if (!out.empty()) out.push_back('&');
    out += n;
    out.push_back('=');
    out += v;
  }
  return out;
}

std::expected<SignedRequest, SigningError> sign_request(const SigningInput& in) {
  SignedRequest out;
  if (const auto* body = std::get_if<std::string_view>(&in.payload)) {
    out.content_sha256 = sha256_hex(*body);
  } else {
    const Digest& d = std::get<Digest>(in.payload);
    out.content_sha256 = to_hex(d.data(), d.size());
  }

  const std::time_t secs =
      std::chrono::duration_cast<std::chrono::seconds>(in.time.time_since_epoch()).count();
  std::tm tm{};
  // UTC is required, and the date stamp must be the first eight characters of the request date, so
  // both come from one broken-down time.
  gmtime_r(&secs, &tm);
  char date_stamp[16];
  char request_date[24];
  std::strftime(date_stamp, sizeof date_stamp, "%Y%m%d", &tm);
  std::strftime(request_date, sizeof request_date, "%Y%m%dT%H%M%SZ", &tm);
  out.amz_date = request_date;

  if (in.method.empty()) return std::unexpected(SigningError{SigningError::Kind::EmptyMethod});

  Pairs headers;
  headers.reserve(in.headers.size() + 2);
  for (std::size_t i = 0; i < in.headers.size(); ++i) {
    std::string name = ascii_lower(trim_white_space(in.headers[i].first));
    if (name.empty()) return std::unexpected(SigningError{SigningError::Kind::EmptyHeaderName, i});
    headers.emplace_back(std::move(name), fold_value(in.headers[i].second));
  }
  if (std::none_of(headers.begin(), headers.end(), [](const auto& h) { return h.first == "host"; }))
    return std::unexpected(SigningError{SigningError::Kind::NoHostHeader});
  headers.emplace_back("x-amz-content-sha256", out.content_sha256);
  headers.emplace_back("x-amz-date", out.amz_date);
  // Sorted only after the two x-amz headers joined, so that the header block and the signed names
  // share one order.
  std::sort(headers.begin(), headers.end());

  std::string canonical_headers;
  for (const auto& [n, v] : headers) {
    canonical_headers += n;
    canonical_headers.push_back(':');
    canonical_headers += v;
    canonical_headers.push_back('\n');
    if (!out.signed_headers.empty()) out.signed_headers.push_back(';');
    out.signed_headers += n;
  }

  // The header block already ends in a newline, so the one added after it leaves the blank line
  // the format demands. An empty path is signed as "/".
  out.canonical_request = std::string(in.method) + '\n' +
                          (in.path.empty() ? std::string("/") : std::string(in.path)) + '\n' +
                          canonical_query(in.query) + '\n' + canonical_headers + '\n' + out.signed_headers +
                          '\n' + out.content_sha256;

  const std::string scope = std::string(date_stamp) + '/' + std::string(in.region) + "/s3/aws4_request";
  const std::string to_sign =
      "AWS4-HMAC-SHA256\n" + out.amz_date + '\n' + scope + '\n' + sha256_hex(out.canonical_request);

  // Each MAC is the key of the next, over date, region, service and a fixed end word; the order
  // must match the scope's.
  std::string first_key = "AWS4";
  first_key.append(in.secret);
  hmac::Mac key = hmac::sha256(first_key, date_stamp);
  sodium_memzero(first_key.data(), first_key.size());
  key = hmac::sha256(mac_view(key), in.region);
  key = hmac::sha256(mac_view(key), "s3");
  key = hmac::sha256(mac_view(key), "aws4_request");
  const hmac::Mac signature = hmac::sha256(mac_view(key), to_sign);

  out.authorization = "AWS4-HMAC-SHA256 Credential=" + std::string(in.access_key_id) + '/' + scope +
                      ", SignedHeaders=" + out.signed_headers +
                      ", Signature=" + to_hex(signature.data(), signature.size());
  return out;
}

}  // namespace quillstow::backup::sigv4
