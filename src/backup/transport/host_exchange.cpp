/*
 * Carries one HTTP/1.1 request to an IP address over a TLS connection of its own and hands back
 * the answer or a classified failure. Both public entry points go through run_exchange, which vets
 * the request, connects, puts a custom BIO between the socket and OpenSSL, then runs write_request
 * and read_answer in that order. The answer's head is parsed and judged before read_body moves any
 * body bytes into a sink. One deadline, fixed before connecting, is checked between pieces, while
 * socket time-outs end a call that blocks. The SocketBio record carries the errno of failed socket
 * calls up to write_failed_error, which picks the failure kind.
 */
#include "backup/transport/host_exchange.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/x509_vfy.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "backup/transport/host_address.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "base/white_space.hpp"

namespace quillstow::backup::host_transport {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kHttps = "https://";

TransportFailure fail(TransportFailureKind kind, std::string detail = {}) {
  return {kind, std::move(detail)};
}

// The socket under the TLS layer. OpenSSL's own socket BIO writes with write(2), which raises
// SIGPIPE when the host has gone; this one sends with MSG_NOSIGNAL and keeps the errno of the
// last failed call for classifying it.
struct SocketBio {
  // Borrowed from the UniqueFd in run_exchange. The BIO method has no destroy callback, so freeing
  // the SSL leaves the descriptor open for its owner to close.
  int fd = -1;
  // Zero when no failure has been recorded since take_errno last emptied it.
  int last_errno = 0;
};

int bio_write(BIO* bio, const char* data, int len) {
  auto* s = static_cast<SocketBio*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  for (;;) {
    const ssize_t n = ::send(s->fd, data, static_cast<std::size_t>(len), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int>(n);
    // A signal is no failure of the connection, so the send is repeated here and OpenSSL never
    // sees it.
    if (errno == EINTR) continue;
    s->last_errno = errno;
    // The socket is in blocking mode, so this errno means that SO_SNDTIMEO ran out. The retry flag
    // lets SSL_get_error answer SSL_ERROR_WANT_WRITE, which write_failed_error reports as a
    // time-out; without it the failure would look fatal to OpenSSL.
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(bio);
    return -1;
  }
}

int bio_read(BIO* bio, char* out, int len) {
  auto* s = static_cast<SocketBio*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  for (;;) {
    const ssize_t n = ::recv(s->fd, out, static_cast<std::size_t>(len), 0);
    // Zero is the peer's end of the TCP stream. It is passed on with no retry flag set, so OpenSSL
    // does not take it for a read that would block.
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    s->last_errno = errno;
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_read(bio);
    return -1;
  }
}

// OpenSSL flushes its write BIO during the handshake and gives up when the flush does not succeed.
// Sends are not buffered here, so there is nothing to do but answer 1; other commands get 0.
long bio_ctrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int bio_create(BIO* bio) {
  // OpenSSL refuses to read from or write to a BIO not marked as initialised. The SocketBio
  // pointer is attached later, by BIO_set_data in run_exchange.
  BIO_set_init(bio, 1);
  return 1;
}

BIO_METHOD* socket_bio_method() {
  // Built once, on first use; the language makes that initialisation thread-safe. The method table
  // is shared by later exchanges and is not freed, since a BIO refers to it for as long as it
  // lives.
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "quillstow host socket");
    BIO_meth_set_write(m, bio_write);
    BIO_meth_set_read(m, bio_read);
    BIO_meth_set_ctrl(m, bio_ctrl);
    BIO_meth_set_create(m, bio_create);
    return m;
  }();
  return method;
}

struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};

// The path is copied unescaped into the request line, so only characters that need no escaping
// pass. "/v1/a_b" is accepted, while a space, "%", "?", "#" or a line break is refused.
bool url_safe_path(std::string_view path) {
  for (unsigned char c : path) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '/' || c == '_' || c == '~';
    if (!ok) return false;
  }
  return true;
}

// The prefix is matched case-sensitively and is optional. run_exchange parses what remains and
// write_request sends the same text as the Host header.
std::string_view strip_https(std::string_view address) {
  if (address.starts_with(kHttps)) address.remove_prefix(kHttps.size());
  return address;
}

bool passed(Deadline deadline) { return Clock::now() >= deadline; }

// The SSL has one BIO for both directions, so the read side also finds the record of a failed
// write.
SocketBio* socket_of(SSL* ssl) { return static_cast<SocketBio*>(BIO_get_data(SSL_get_rbio(ssl))); }

// The errno of the socket's last failed call, consumed.
int take_errno(SSL* ssl) {
  // Resetting to zero keeps an old errno from being blamed for a later failure that did not come
  // from a socket call.
  SocketBio* s = socket_of(ssl);
  return s ? std::exchange(s->last_errno, 0) : 0;
}

// A TCP connection within `timeout`, left blocking.
std::expected<UniqueFd, TransportFailure> connect_within(const IpSocketAddress& to, Duration timeout) {
  sockaddr_storage addr{};
  socklen_t len = 0;
  to_sockaddr(to, addr, len);
  // Non-blocking for the connect alone, so that the wait can be bounded by poll instead of the
  // system's own connect time-out.
  UniqueFd fd(::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return std::unexpected(fail(TransportFailureKind::Connection, "socket"));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
    if (errno != EINPROGRESS) return std::unexpected(fail(TransportFailureKind::Connection, "connect"));
    const Deadline until = Clock::now() + timeout;
    for (;;) {
      // Rounded up, so that the last 0.4 ms is waited out as 1 ms; rounding down would give 0 and
      // end the wait early. The time left is worked out afresh on each turn because poll may
      // return early on a signal.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0)
        return std::unexpected(fail(TransportFailureKind::Connection, "connect timed out"));
      pollfd p{fd.get(), POLLOUT, 0};
      // The cap keeps a very long time-out within poll's int argument; if it expires first, the
      // loop simply polls again.
      const int r = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30)));
      if (r > 0) break;
      if (r < 0 && errno != EINTR) return std::unexpected(fail(TransportFailureKind::Connection, "poll"));
    }
    // Writable means that the attempt has finished, not that it succeeded. The outcome is in
    // SO_ERROR, where zero stands for an established connection.
    int err = 0;
    socklen_t err_len = sizeof err;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &err_len) != 0 || err != 0)
      return std::unexpected(fail(TransportFailureKind::Connection, "connect refused"));
  }
  // Back to blocking mode: the TLS calls that follow rely on SO_RCVTIMEO and SO_SNDTIMEO, and
  // their loops treat a would-block result as a time-out rather than retrying.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
    return std::unexpected(fail(TransportFailureKind::Connection, "fcntl"));
  return fd;
}

// Writes `bytes` in pieces of at most 64 KiB, checking the deadline before each.
std::expected<void, TransportFailure> write_pieces(SSL* ssl, std::string_view bytes, Deadline deadline) {
  while (!bytes.empty()) {
    if (passed(deadline)) return std::unexpected(fail(TransportFailureKind::Timeout));
    const int piece = static_cast<int>(std::min(bytes.size(), kWritePiece));
    // SSL_get_error looks at the thread's error queue as well as the return value, so a leftover
    // entry from earlier work would cause a wrong verdict on this call.
    ERR_clear_error();
    const int n = SSL_write(ssl, bytes.data(), piece);
    if (n <= 0) {
      // The errno is taken from the BIO's record, since the global errno may have been changed by
      // OpenSSL after the socket call failed.
      const int e = take_errno(ssl);
      return std::unexpected(write_failed_error(ssl, n, e));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, TransportFailure> write_source(SSL* ssl, const StreamedBody& body, Deadline deadline) {
  auto source = body.open();
  if (!source || !*source) return std::unexpected(fail(TransportFailureKind::Connection, "body opener"));
  std::vector<std::uint8_t> buf(kWritePiece);
  auto read_some = [&](std::size_t want) -> std::expected<std::size_t, TransportFailure> {
    for (;;) {
      auto n = (*source)->read(MutableByteSpan(buf.data(), want));
      if (n) return *n;
      if (n.error().kind() != "Interrupted")
        return std::unexpected(fail(TransportFailureKind::Connection, "body read"));
    }
  };
  std::uint64_t sent = 0;
  // Content-Length has already been sent, so the source has to deliver exactly body.length bytes.
  // For 150000 bytes the reads ask for at most 65536, 65536 and 18928; short reads are fine and
  // just add turns.
  while (sent < body.length) {
    if (passed(deadline)) return std::unexpected(fail(TransportFailureKind::Timeout));
    auto n = read_some(static_cast<std::size_t>(std::min<std::uint64_t>(kWritePiece, body.length - sent)));
    if (!n) return std::unexpected(n.error());
    // End of data before the declared length. Carrying on would leave the host waiting for bytes
    // that never come.
    if (*n == 0) return std::unexpected(fail(TransportFailureKind::Connection, "body shorter than declared"));
    if (auto w = write_pieces(ssl, std::string_view(reinterpret_cast<const char*>(buf.data()), *n), deadline);
        !w)
      return w;
    sent += *n;
  }
  // One more byte is asked for to prove that the source ends where it was declared to end. The
  // declared bytes have been sent by now, so the host may hold a complete request even though the
  // caller gets a failure.
  auto extra = read_some(1);
  if (!extra) return std::unexpected(extra.error());
  if (*extra != 0)
    return std::unexpected(fail(TransportFailureKind::Connection, "body longer than declared"));
  return {};
}

// Failures of a read, told apart from a write's only by the orderly end of the stream.
TransportFailure read_failed_error(SSL* ssl, int ret, int sys_errno) {
  // Both callers deal with SSL_ERROR_ZERO_RETURN before coming here, which leaves the same cases
  // as for a write.
  return write_failed_error(ssl, ret, sys_errno);
}

// Accepts digits with at most one leading "+", so "+200" gives 200, while an empty text, "-1" or
// "2 0" is refused. With a max of 65535, "70000" is out of range.
std::expected<std::uint64_t, TransportFailure> parse_decimal(std::string_view text, std::uint64_t max) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::unexpected(fail(TransportFailureKind::Connection, "not a number"));
  std::uint64_t v = 0;
  // The text is known to be digits, so an error here means that the value does not fit 64 bits.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || end != text.data() + text.size() || v > max)
    return std::unexpected(fail(TransportFailureKind::Connection, "number out of range"));
  return v;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// The head, then its body into `collect` (or `stream` for a 2xx answer when given). A body is
// judged by its declared length before any of it is read: an object's may be 2 GiB, one held
// in memory for anything else no more than `reply_limit` (2xx) or `kMaxReplyBody` (any other).
std::expected<TransportResponse, TransportFailure> read_answer(SSL* ssl, Deadline deadline, ByteSink* stream,
                                                               std::uint64_t reply_limit) {
  auto head = parse_response_head(ssl, deadline);
  if (!head) return std::unexpected(std::move(head.error()));
  const bool ok = head->status >= 200 && head->status < 300;
  // A failed status comes first in the choice, so a 404 declaring 9 MiB is refused even when the
  // caller gave a sink meant for 2 GiB.
  const std::uint64_t limit = !ok ? kMaxReplyBody : stream ? kMaxResponseBody : reply_limit;
  if (head->content_length > limit) return std::unexpected(fail(TransportFailureKind::ResponseTooLarge));
  TransportResponse response;
  response.status = head->status;
  // Copied rather than moved, because read_body still needs the head for its length and early
  // bytes.
  response.headers = head->headers;
  if (stream && head->status >= 200 && head->status < 300) {
    auto n = read_body(ssl, *head, *stream, deadline);
    if (!n) return std::unexpected(std::move(n.error()));
    response.streamed = *n;
    return response;
  }
  StringSink collect;
  auto n = read_body(ssl, *head, collect, deadline);
  if (!n) return std::unexpected(std::move(n.error()));
  response.body = collect.take();
  return response;
}

std::expected<TransportResponse, TransportFailure> run_exchange(
    const std::shared_ptr<const TlsClientConfig>& config, const HostRequest& request, Duration allowance,
    ByteSink* stream) {
  if (request.method != HttpMethod::Get && request.method != HttpMethod::Post)
    return std::unexpected(fail(TransportFailureKind::MethodUnsupported));
  // Refusals that depend on the request alone come before any socket is opened.
  if (!request.query.empty()) return std::unexpected(fail(TransportFailureKind::EndpointInvalid, "query"));
  if (!url_safe_path(request.path))
    return std::unexpected(fail(TransportFailureKind::EndpointInvalid, "path"));
  const auto to = parse_socket_address(strip_https(request.address));
  if (!to) return std::unexpected(fail(TransportFailureKind::EndpointInvalid, "address"));

  // Fixed before connecting, so time spent on the connection is taken from what writing and
  // reading may use.
  const Deadline deadline = Clock::now() + allowance;
  if (allowance.count() <= 0) return std::unexpected(fail(TransportFailureKind::Timeout));
  auto fd = connect_within(*to, connect_timeout(allowance));
  if (!fd) return std::unexpected(std::move(fd.error()));
  const int one = 1;
  (void)::setsockopt(fd->get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Set after the connect, from the time still left: with 8 s allowed and 3 s spent connecting, a
  // blocked call ends after about 5 s. The values are not renewed later; the deadline checks
  // between pieces cover the exchange as a whole.
  if (auto t = set_socket_timeouts(fd->get(), deadline); !t) return std::unexpected(std::move(t.error()));

  if (!config || !config->ctx())
    return std::unexpected(fail(TransportFailureKind::Connection, "no TLS configuration"));
  SocketBio socket{fd->get(), 0};  // outlives the SSL, which owns the BIO pointing at it
  // Declared after the socket record and the descriptor, and so destroyed before them; the BIO
  // never points at a dead record.
  std::unique_ptr<SSL, SslFree> ssl(SSL_new(config->ctx()));
  BIO* bio = ssl ? BIO_new(socket_bio_method()) : nullptr;
  if (!bio) return std::unexpected(fail(TransportFailureKind::Connection, "TLS client"));
  // Has to precede the first SSL call that does I/O, as the callbacks dereference this pointer
  // unchecked.
  BIO_set_data(bio, &socket);
  SSL_set_bio(ssl.get(), bio, bio);  // the SSL owns the BIO; no server name is set
  // Puts the SSL in the client role without any traffic. The handshake then runs inside the first
  // SSL_write, so a refused certificate surfaces as a write failure.
  SSL_set_connect_state(ssl.get());

  if (auto w = write_request(ssl.get(), request, deadline); !w) return std::unexpected(std::move(w.error()));
  auto answer = read_answer(ssl.get(), deadline, stream, request.reply_limit);
  // The error queue belongs to the thread, so entries left here would reach whatever uses OpenSSL
  // next.
  ERR_clear_error();
  return answer;  // the connection is dropped without a closure alert; the socket closes
}

}  // namespace

// An allowance of 3 s gives 3 s, one of 60 s gives 10 s.
Duration connect_timeout(Duration allowance) {
  return std::min<Duration>(allowance, std::chrono::duration_cast<Duration>(kConnectBound));
}

std::expected<void, TransportFailure> set_socket_timeouts(int fd, Deadline deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  if (left.count() <= 0) return std::unexpected(fail(TransportFailureKind::Timeout));
  // A zero timeval would mean "no time-out at all".
  const auto t = std::max<std::chrono::microseconds>(
      std::min<std::chrono::microseconds>(left, kSocketTimeoutBound), std::chrono::microseconds(1));
  // timeval wants whole seconds and the remainder apart: 2500000 microseconds become 2 s and
  // 500000.
  timeval tv{static_cast<time_t>(t.count() / 1000000), static_cast<suseconds_t>(t.count() % 1000000)};
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0)
    return std::unexpected(fail(TransportFailureKind::Connection, "socket time-outs"));
  return {};
}

TransportFailure write_failed_error(SSL* ssl, int ret, int sys_errno) {
  // Asked before the queue is cleared, because the answer depends on the queue's content.
  const int err = SSL_get_error(ssl, ret);
  const unsigned long queued = ERR_peek_error();
  // Either sign is enough: the verify result kept on the connection, or the queued reason of the
  // failed handshake. This is tested before the time-out, so a refused certificate is reported as
  // such whatever errno came with it.
  const bool cert_refused =
      SSL_get_verify_result(ssl) != X509_V_OK ||
      (ERR_GET_LIB(queued) == ERR_LIB_SSL && ERR_GET_REASON(queued) == SSL_R_CERTIFICATE_VERIFY_FAILED);
  ERR_clear_error();
  if (cert_refused) return fail(TransportFailureKind::CertificateNotPinned);
  // The would-block results come from an expired socket time-out, through the retry flags the BIO
  // sets; ETIMEDOUT is the system giving up on the connection itself.
  if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE || sys_errno == EAGAIN ||
      sys_errno == EWOULDBLOCK || sys_errno == ETIMEDOUT)
    return fail(TransportFailureKind::Timeout);
  return fail(TransportFailureKind::Connection, "TLS error " + std::to_string(err));
}

std::expected<void, TransportFailure> write_request(SSL* ssl, const HostRequest& request, Deadline deadline) {
  // A request for which body_length gives nothing is sent with "Content-Length: 0".
  const std::uint64_t length = body_length(request.body).value_or(0);
  std::string head;
  head += method_word(request.method);
  head += ' ';
  head += request.path;
  head += " HTTP/1.1\r\nHost: ";
  head += strip_https(request.address);
  head += "\r\nConnection: close\r\nContent-Length: ";
  head += std::to_string(length);
  head += "\r\n";
  for (const auto& [name, value] : request.headers) {
    // These four are written by this method itself, so a caller's copy is dropped, in any letter
    // case, to keep them from appearing twice.
    if (ascii_iequals(name, "host") || ascii_iequals(name, "connection") ||
        ascii_iequals(name, "authorization") || ascii_iequals(name, "content-length"))
      continue;
    head += name + ": " + value + "\r\n";
  }
  head += "Authorization: ";
  head += request.authorization;
  head += "\r\n\r\n";
  // The head goes out completely before the body starts. A body that is neither bytes in memory
  // nor a stream needs nothing further.
  if (auto w = write_pieces(ssl, head, deadline); !w) return w;
  if (const auto* bytes = std::get_if<std::string_view>(&request.body))
    return write_pieces(ssl, *bytes, deadline);
  if (const auto* source = std::get_if<StreamedBody>(&request.body))
    return write_source(ssl, *source, deadline);
  return {};
}

std::expected<ResponseHead, TransportFailure> parse_response_head(SSL* ssl, Deadline deadline) {
  std::string buf;
  char piece[kHeadReadPiece];
  for (;;) {
    if (passed(deadline)) return std::unexpected(fail(TransportFailureKind::Timeout));
    ERR_clear_error();
    const int n = SSL_read(ssl, piece, static_cast<int>(sizeof piece));
    if (n <= 0) {
      const int e = take_errno(ssl);
      // An orderly TLS close gets its own message. The error queue is still untouched at this
      // point, so read_failed_error can ask SSL_get_error again.
      if (SSL_get_error(ssl, n) == SSL_ERROR_ZERO_RETURN) {
        ERR_clear_error();
        return std::unexpected(fail(TransportFailureKind::Connection, "closed before the blank line"));
      }
      return std::unexpected(read_failed_error(ssl, n, e));
    }
    // The blank line may be split between two reads, so the search steps back three bytes. If 10
    // bytes end in "\r\n\r" and the next piece starts with "\n", searching from 7 finds it.
    const std::size_t from = buf.size() >= 3 ? buf.size() - 3 : 0;
    buf.append(piece, static_cast<std::size_t>(n));
    const auto end = buf.find("\r\n\r\n", from);
    if (end != std::string::npos) {
      const std::string_view all(buf);
      // The views point into buf, which dies on return; the judged head holds copies of its own.
      return judge_response_head(all.substr(0, end + 4), all.substr(end + 4));
    }
    // Reached only while the blank line is missing, so body bytes that came along with the end of
    // the head do not count against the limit.
    if (buf.size() > kMaxResponseHead) return std::unexpected(fail(TransportFailureKind::ResponseTooLarge));
  }
}

std::expected<ResponseHead, TransportFailure> judge_response_head(std::string_view head,
                                                                  std::string_view after) {
  if (!utf8::is_valid(head)) return std::unexpected(fail(TransportFailureKind::Connection, "head not UTF-8"));
  std::vector<std::string_view> lines;
  // The list gets at least one entry, so front() below is valid. The closing blank line yields two
  // empty entries at the end, which the header loop skips for want of a colon.
  for (std::size_t at = 0;;) {
    const auto next = head.find("\r\n", at);
    if (next == std::string_view::npos) {
      lines.push_back(head.substr(at));
      break;
    }
    lines.push_back(head.substr(at, next - at));
    at = next + 2;
  }
  ResponseHead out;
  // The status line, split at single spaces: version, code, and a reason that is not read.
  const std::string_view status_line = lines.front();
  const auto sp = status_line.find(' ');
  const std::string_view version = status_line.substr(0, sp);
  if (!version.starts_with("HTTP/1."))
    return std::unexpected(fail(TransportFailureKind::Connection, "not HTTP/1"));
  if (sp == std::string_view::npos)
    return std::unexpected(fail(TransportFailureKind::Connection, "no status"));
  std::string_view code = status_line.substr(sp + 1);
  // Without a reason phrase the rest of the line is the code, so "HTTP/1.1 204" works. Two spaces
  // in a row give an empty code, which parse_decimal refuses.
  code = code.substr(0, code.find(' '));
  // The bound is what fits the 16-bit status field, not the range of meaningful HTTP codes.
  auto status = parse_decimal(code, 65535);
  if (!status) return std::unexpected(std::move(status.error()));
  out.status = static_cast<std::uint16_t>(*status);

  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    out.headers.emplace_back(ascii_lower(trim_white_space(lines[i].substr(0, colon))),
                             std::string(trim_white_space(lines[i].substr(colon + 1))));
  }
  // Judged before the framing, so a redirect is reported as one even without a Content-Length. The
  // range takes in 304 too.
  if (out.status >= 300 && out.status <= 399)
    return std::unexpected(fail(TransportFailureKind::RedirectRefused));
  std::optional<std::string_view> length_text;
  // The whole list is walked, so Transfer-Encoding is refused even after a Content-Length. Names
  // are already lower case, which makes plain comparison enough.
  for (const auto& [name, value] : out.headers) {
    if (name == "transfer-encoding")
      return std::unexpected(fail(TransportFailureKind::Connection, "not length-framed"));
    if (name == "content-length" && !length_text) length_text = value;
  }
  // An answer with no body still has to declare a length of 0, as the end of the connection is not
  // accepted as framing.
  if (!length_text) return std::unexpected(fail(TransportFailureKind::Connection, "no content-length"));
  auto length = parse_decimal(*length_text, UINT64_MAX);
  if (!length) return std::unexpected(std::move(length.error()));
  // The widest limit for any answer; read_answer applies the tighter one that fits the status and
  // the destination.
  if (*length > kMaxResponseBody) return std::unexpected(fail(TransportFailureKind::ResponseTooLarge));
  out.content_length = *length;
  // Bytes past the declared length are dropped: with a length of 5 and 20 bytes at hand, 5 are
  // kept. read_body relies on this cut, since its count must not start above the content length.
  out.early_body =
      std::string(after.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(after.size(), *length))));
  return out;
}

std::expected<std::uint64_t, TransportFailure> read_body(SSL* ssl, const ResponseHead& head, ByteSink& sink,
                                                         Deadline deadline) {
  if (!write_all(sink, as_bytes(head.early_body)))
    return std::unexpected(fail(TransportFailureKind::Connection, "sink refused"));
  std::uint64_t got = head.early_body.size();
  std::vector<std::uint8_t> buf(kBodyReadPiece);
  while (got < head.content_length) {
    if (passed(deadline)) return std::unexpected(fail(TransportFailureKind::Timeout));
    // Never asks for more than the body still lacks, so got cannot pass content_length and the
    // subtraction cannot wrap. A length of 0 skips the loop.
    const int want = static_cast<int>(std::min<std::uint64_t>(kBodyReadPiece, head.content_length - got));
    ERR_clear_error();
    const int n = SSL_read(ssl, buf.data(), want);
    if (n <= 0) {
      const int e = take_errno(ssl);
      // The host closed in good order but too soon. The sink has already received the bytes so
      // far, so the caller must not take its content for a complete body.
      if (SSL_get_error(ssl, n) == SSL_ERROR_ZERO_RETURN) {
        ERR_clear_error();
        return std::unexpected(fail(TransportFailureKind::ShortRead));
      }
      return std::unexpected(read_failed_error(ssl, n, e));
    }
    if (!write_all(sink, ByteSpan(buf.data(), static_cast<std::size_t>(n))))
      return std::unexpected(fail(TransportFailureKind::Connection, "sink refused"));
    got += static_cast<std::uint64_t>(n);
  }
  return got;
}

std::expected<TransportResponse, TransportFailure> exchange(
    const std::shared_ptr<const TlsClientConfig>& config, const HostRequest& request, Duration allowance) {
  return run_exchange(config, request, allowance, nullptr);
}

std::expected<TransportResponse, TransportFailure> exchange_streaming(
    const std::shared_ptr<const TlsClientConfig>& config, const HostRequest& request, Duration allowance,
    ByteSink& sink) {
  // The sink is borrowed for the length of the call and stays untouched when the status is not
  // 2xx.
  return run_exchange(config, request, allowance, &sink);
}

}  // namespace quillstow::backup::host_transport
