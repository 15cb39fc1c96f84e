// The one request loop of the remote transports: the retry policy, the request body forms,
// what one attempt answers or why it failed, the per-attempt time-out and overall deadline,
// the back-off between attempts and the three transport events of every attempt.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "backup/format/byte_stream.hpp"
#include "backup/format/spool.hpp"
#include "backup/transport/backup_transport.hpp"
#include "backup/transport/run_binding.hpp"
#include "file_errors/file_service_error.hpp"

namespace quillstow::backup {

using Duration = std::chrono::nanoseconds;

struct RetryPolicy {
  Duration per_attempt_timeout;  // the longest one attempt may take
  Duration overall_deadline;     // the longest all attempts of one request may take
  Duration backoff_base;         // the pause before the second attempt, doubled before each further one
  std::vector<std::uint16_t> retryable_statuses;
  std::uint64_t bytes_per_extra_second = 0;
  std::uint32_t max_attempts = 1;
};

// The object store's fixed values: 30 s, 90 s, 0.5 s, 429/500/502/503/504, 1 MiB a second, 3.
RetryPolicy object_store_policy();

enum class HttpMethod : std::uint8_t { Get, Put, Head, Delete, Post };
std::string_view method_word(HttpMethod method);

enum class TransportFailureKind : std::uint8_t {
  EndpointInsecure,
  EndpointInvalid,
  Timeout,
  DeadlineExceeded,
  Connection,
  ResponseTooLarge,
  ShortRead,
  RedirectRefused,
  MethodUnsupported,
  CertificateNotPinned,
  StreamInterrupted,
};
std::string_view failure_word(TransportFailureKind kind);

// A record read refused for its size by the request loop becomes `DestinationObjectTooLarge`
// with `limit`; every other failure is passed on unchanged.
FileServiceError record_refused(FileServiceError error, std::uint64_t limit);

// Why one attempt failed. `detail` says more about a "connection" failure for debugging; it
// never reaches an event or an error.
struct TransportFailure {
  TransportFailureKind kind;
  std::string detail;
  std::string_view word() const { return failure_word(kind); }
};

// The answer of one attempt. `body` holds the body read into memory; a streamed download
// leaves it empty and counts the bytes that reached the sink in `streamed`.
struct TransportResponse {
  std::uint16_t status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<std::uint64_t> streamed;

  // The value of the first header of that name, ASCII case ignored.
  std::optional<std::string_view> header(std::string_view name) const;
};

// Header names compare this way.
bool ascii_iequals(std::string_view a, std::string_view b);

// A fresh reader at the start of a streamed body, or the reason it could not be opened.
using BodyOpener = std::function<std::expected<std::unique_ptr<ByteSource>, std::string>()>;

// Every attempt reads the whole body from its first byte through a reader of its own, so an
// attempt cut part-way through never leaves a later one to send the rest alone.
struct StreamedBody {
  std::uint64_t length;
  BodyOpener open;    // called at the start of every attempt
  bool once = false;  // the body cannot be read a second time: a failed attempt is not repeated
};

// The spooled bytes as a body (the spool outlives the request): every attempt reads them again
// from the first.
StreamedBody spooled_body(const SpooledObject& spooled);

// A content-named object on its way to a remote destination: what the look found under its
// name (nothing, or a damaged object), and its bytes spooled whole before any request, so that
// the source's own digest check has ended before the destination sees a byte.
struct ContentUpload {
  ContentFound found = ContentFound::Absent;
  SpooledObject spooled;
};
// Refuses a body over `kMaxObjectBytes`, then looks under `key` (`look_at_content_object`,
// which reads a present object back): nothing (the write is `Present`) when a sound object is
// there, without reading `source`.
std::expected<std::optional<ContentUpload>, FileServiceError> prepare_content_upload(
    BackupTransport& transport, std::string_view key, ByteSource& source, std::uint64_t length,
    const ContentCheck& check);

// No body, bytes held in memory (borrowed for the request), or a declared length and opener.
using RequestBody = std::variant<std::monostate, std::string_view, StreamedBody>;
std::optional<std::uint64_t> body_length(const RequestBody& body);

// What the events of one logical request say about it.
struct RequestDescription {
  std::string run_id;
  std::string destination_id;
  HttpMethod method;
  std::string host;
  std::string key;
};

// The monotonic clock and the sleep of the loop, behind a seam for tests.
class RequestTimer {
 public:
  virtual ~RequestTimer() = default;
  virtual Duration now() const = 0;
  // Sleeps the whole duration (an interrupted sleep resumes for what is left).
  virtual void sleep_for(Duration d) = 0;
  static RequestTimer& real();
};

bool is_retryable_status(const RetryPolicy& policy, HttpMethod method, std::uint16_t status);

// A 2xx status: the request did what it asked.
inline bool is_2xx(std::uint16_t status) { return status >= 200 && status < 300; }

struct AttemptLimits {
  Duration attempt;
  Duration request;
};
// The policy's limits stretched by one second per `bytes_per_extra_second` of the body.
AttemptLimits stretch_limits(const RetryPolicy& policy, std::optional<std::uint64_t> body_length);

void emit_intent(const RequestDescription& request, std::uint32_t attempt);
void emit_completed(const RequestDescription& request, std::uint32_t attempt,
                    const TransportResponse& response, Duration elapsed);
void emit_failed(const RequestDescription& request, std::uint32_t attempt, std::string_view reason,
                 Duration elapsed);

// What a transport does in each attempt of one logical request.
class RequestAttempts {
 public:
  virtual ~RequestAttempts() = default;
  // Signs or stamps the attempt; false ends the request as "connection" with no event.
  virtual bool prepare() = 0;
  // Sends and reads the answer within `timeout`.
  virtual std::expected<TransportResponse, TransportFailure> exchange(Duration timeout) = 0;
  // For a streamed download: whether any body byte has reached the sink in this attempt.
  virtual bool sink_touched() const { return false; }
  // Whether another attempt could send the request again: false once its body cannot be read
  // from the start any more.
  virtual bool can_repeat() const { return true; }
  // Whether a POST does what it asks however often it arrives (a plain write of an object, a
  // delete, a listing), so that the loop may send it again as it does every other method's
  // request. A POST whose effect depends on what it finds (a conditional create) is not.
  virtual bool idempotent_post() const { return false; }
};

// Runs one logical request: reads the bound run, then attempts with back-off until an answer
// is final or a failure is not worth another attempt. A POST is attempted once unless its
// attempts say it is idempotent. Every failure is `DestinationUnavailable`.
std::expected<TransportResponse, FileServiceError> run_request_loop(
    const RetryPolicy& policy, const RunBinding& binding, std::string_view destination_id, HttpMethod method,
    std::string host, std::string key, std::optional<std::uint64_t> body_length, RequestAttempts& attempts,
    RequestTimer& timer);

}  // namespace quillstow::backup
