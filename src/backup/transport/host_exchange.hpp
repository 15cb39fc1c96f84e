// One request to a paired host: a TCP connection of its own, TLS with the caller's
// configuration (the server named by its IP address, no server name sent), and a small
// HTTP/1.1 dialect written and read by hand: "Connection: close", bodies framed by
// Content-Length only, no redirects, no chunked encoding, no query strings, GET and POST only.
// Connecting, writing and reading all run under one time allowance.
#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backup/format/byte_stream.hpp"
#include "backup/transport/remote_request.hpp"
#include "backup/transport/tls_config.hpp"

namespace quillstow::backup::host_transport {

inline constexpr std::size_t kMaxResponseHead = 16383;            // bytes before the blank line
inline constexpr std::uint64_t kMaxResponseBody = 2147483648ULL;  // 2 GiB: an object's
// Any other body held in memory: an error reply or a small JSON record (8 MiB). A host that
// declares more is refused before its body is read, so that a hostile or broken host cannot
// make the client hold gigabytes for an answer that is only read for a code or a record.
inline constexpr std::uint64_t kMaxReplyBody = 8388608ULL;
inline constexpr std::chrono::seconds kConnectBound{10};
inline constexpr std::chrono::seconds kSocketTimeoutBound{15};
inline constexpr std::size_t kWritePiece = 65536;
inline constexpr std::size_t kBodyReadPiece = 65536;
inline constexpr std::size_t kHeadReadPiece = 1024;

using Deadline = std::chrono::steady_clock::time_point;

// Borrowed by the exchange for one call.
struct HostRequest {
  RequestBody body;
  std::string_view address;                                // IP literal and port, optionally after "https://"
  std::string_view path;                                   // begins with "/"
  std::vector<std::pair<std::string, std::string>> query;  // must be empty
  std::vector<std::pair<std::string, std::string>> headers;
  std::string_view authorization;  // written also when empty
  HttpMethod method = HttpMethod::Get;
  // The most a 2xx body collected in memory may hold: an object's limit, unless the caller
  // expects a record (then `kMaxReplyBody`). A non-2xx body is always held to `kMaxReplyBody`,
  // a streamed 2xx body to `kMaxResponseBody`.
  std::uint64_t reply_limit = kMaxResponseBody;
};

std::expected<TransportResponse, TransportFailure> exchange(
    const std::shared_ptr<const TlsClientConfig>& config, const HostRequest& request, Duration allowance);

// A 2xx body goes to `sink` as it arrives and the answer counts the bytes delivered; any other
// status has its body collected in memory, for the caller to read as an error.
std::expected<TransportResponse, TransportFailure> exchange_streaming(
    const std::shared_ptr<const TlsClientConfig>& config, const HostRequest& request, Duration allowance,
    ByteSink& sink);

// --- Inner steps ----------------------------------------------------------------------

// The connect time-out for an allowance: the allowance, at most 10 seconds.
Duration connect_timeout(Duration allowance);

// Read and write time-outs of `fd`: the time left until `deadline`, at most 15 seconds; fails
// "timeout" when none is left and "connection" when the system refuses the option.
std::expected<void, TransportFailure> set_socket_timeouts(int fd, Deadline deadline);

// "certificate_not_pinned" when the TLS layer refused the server's certificate, "timeout" when
// the operation would block or timed out, "connection" otherwise. `ret` is what the failed
// SSL call answered; `sys_errno` the errno the socket reported, if any.
TransportFailure write_failed_error(SSL* ssl, int ret, int sys_errno);

// The request head and body, written in pieces of at most 64 KiB with the deadline checked
// before each; the handshake happens within the first write.
std::expected<void, TransportFailure> write_request(SSL* ssl, const HostRequest& request, Deadline deadline);

struct ResponseHead {
  std::uint16_t status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names trimmed and lower case
  std::uint64_t content_length = 0;
  std::string early_body;  // bytes after the blank line, cut to the content length
};

// Reads up to the blank line and judges the head: status line, redirects, framing, limits.
std::expected<ResponseHead, TransportFailure> parse_response_head(SSL* ssl, Deadline deadline);
// The judging half of the step above, over a complete head (blank line included).
std::expected<ResponseHead, TransportFailure> judge_response_head(std::string_view head,
                                                                  std::string_view after);

// Writes the early bytes and then exactly the rest of the content length to `sink`; answers
// the bytes delivered. An orderly TLS close before the end is "short_read".
std::expected<std::uint64_t, TransportFailure> read_body(SSL* ssl, const ResponseHead& head, ByteSink& sink,
                                                         Deadline deadline);

}  // namespace quillstow::backup::host_transport
