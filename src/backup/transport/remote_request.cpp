/*
 * Runs one remote request to an answer or a final error, repeating attempts under a retry policy
 * and a deadline, and supplies the pieces around that: upload preparation, body lengths, time
 * limits, fixed words for audit events. The loop binds the run first, stretches the limits by the
 * body length, then prepares and exchanges once per attempt through the caller's RequestAttempts.
 * Time is read through a RequestTimer, so sleeping and deadlines follow one clock. Failures leave
 * the loop as DestinationUnavailable with a short reason word, which record_refused later compares
 * as text.
 */
#include "backup/transport/remote_request.hpp"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <limits>

#include "audit/audit_emit.hpp"
#include "audit/event.hpp"
#include "file_errors/backup_errors.hpp"

namespace quillstow::backup {

namespace {

// Clamps to the largest duration on overflow, so a huge extension becomes a very long limit
// instead of wrapping to a negative one.
Duration saturating_add(Duration a, Duration b) {
  Duration::rep out;
  if (__builtin_add_overflow(a.count(), b.count(), &out)) return Duration::max();
  return Duration(out);
}

Duration saturating_mul(Duration a, std::uint64_t factor) {
  Duration::rep out;
  // The range test must come before the cast: a factor above the signed maximum would turn
  // negative and multiply without reporting overflow.
  if (factor > static_cast<std::uint64_t>(std::numeric_limits<Duration::rep>::max()) ||
      __builtin_mul_overflow(a.count(), static_cast<Duration::rep>(factor), &out))
    return Duration::max();
  return Duration(out);
}

// Negative durations count as zero and fractions are dropped: 1,234,567,890 ns gives 1 * 1000 +
// 234 = 1234.
std::uint64_t whole_millis(Duration d) {
  if (d.count() < 0) return 0;
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
  auto nanos = d - secs;
  return static_cast<std::uint64_t>(secs.count()) * 1000 +
         static_cast<std::uint64_t>(nanos.count()) / 1000000;
}

class RealTimer final : public RequestTimer {
 public:
  Duration now() const override {
    // The steady clock keeps deadlines unaffected by changes to the wall clock; its values only
    // make sense as differences.
    return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch());
  }
  void sleep_for(Duration d) override {
    if (d.count() <= 0) return;
    timespec left{static_cast<time_t>(d.count() / 1000000000), static_cast<long>(d.count() % 1000000000)};
    // A signal leaves the unslept time in `left`, so the next round sleeps the remainder rather
    // than starting over.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }
};

FileServiceError unavailable(std::string_view reason) {
  return fse::DestinationUnavailable{std::string(reason)};
}

}  // namespace

RetryPolicy object_store_policy() {
  using namespace std::chrono_literals;
  // The values are positional and the first three are all durations, so swapping them would still
  // compile.
  return RetryPolicy{30s, 90s, 500ms, {429, 500, 502, 503, 504}, 1048576, 3};
}

std::string_view method_word(HttpMethod method) {
  switch (method) {
    case HttpMethod::Get:
      return "GET";
    case HttpMethod::Put:
      return "PUT";
    case HttpMethod::Head:
      return "HEAD";
    case HttpMethod::Delete:
      return "DELETE";
    case HttpMethod::Post:
      return "POST";
  }
  // Reached only for a value outside the enumerators. With no default case, a compiler can warn
  // when a new method lacks a word.
  return "GET";
}

// These words become the reason of DestinationUnavailable as well as audit text. run_request_loop
// also spells some of them as literals, so a changed word must change there too.
std::string_view failure_word(TransportFailureKind kind) {
  switch (kind) {
    case TransportFailureKind::EndpointInsecure:
      return "endpoint_insecure";
    case TransportFailureKind::EndpointInvalid:
      return "endpoint_invalid";
    case TransportFailureKind::Timeout:
      return "timeout";
    case TransportFailureKind::DeadlineExceeded:
      return "deadline_exceeded";
    case TransportFailureKind::Connection:
      return "connection";
    case TransportFailureKind::ResponseTooLarge:
      return "response_too_large";
    case TransportFailureKind::ShortRead:
      return "short_read";
    case TransportFailureKind::RedirectRefused:
      return "redirect_refused";
    case TransportFailureKind::MethodUnsupported:
      return "method_unsupported";
    case TransportFailureKind::CertificateNotPinned:
      return "certificate_not_pinned";
    case TransportFailureKind::StreamInterrupted:
      return "stream_interrupted";
  }
  return "connection";
}

// Recognises an oversized response by its reason word and passes other errors through. The real
// size is not known here, so the smallest size over the limit is reported: a limit of 1000 gives
// 1001.
FileServiceError record_refused(FileServiceError error, std::uint64_t limit) {
  const auto* refused = error.get_if<fse::DestinationUnavailable>();
  if (refused && refused->reason == failure_word(TransportFailureKind::ResponseTooLarge))
    return fse::DestinationObjectTooLarge{limit + 1, limit};
  return error;
}

// Folds only A to Z, independent of locale. Comparing sizes first keeps std::equal from reading
// past the end of `b`.
bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

// The first matching header wins when a name repeats. The view points into this response and must
// not outlive it.
std::optional<std::string_view> TransportResponse::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (ascii_iequals(n, name)) return std::string_view(v);
  return std::nullopt;
}

// The opener captures `spooled` by reference, so the spooled object must outlive the body and
// every attempt that opens it. Each call asks for a new reader.
StreamedBody spooled_body(const SpooledObject& spooled) {
  return StreamedBody{
      spooled.size(),
      [&spooled]() -> std::expected<std::unique_ptr<ByteSource>, std::string> { return spooled.reader(); }};
}

std::expected<std::optional<ContentUpload>, FileServiceError> prepare_content_upload(
    BackupTransport& transport, std::string_view key, ByteSource& source, std::uint64_t length,
    const ContentCheck& check) {
  if (length > kMaxObjectBytes)
    return std::unexpected(fse::DestinationObjectTooLarge{length, kMaxObjectBytes});
  // Looking before spooling means the source is left unread when a sound object is already there;
  // an empty optional then tells the caller to upload nothing.
  auto found = look_at_content_object(transport, key, length, check);
  if (!found) return std::unexpected(found.error());
  if (*found == ContentFound::Sound) return std::nullopt;
  auto spooled = destination::spool_source(source, length);
  if (!spooled) return std::unexpected(spooled.error());
  return ContentUpload{*found, std::move(*spooled)};
}

std::optional<std::uint64_t> body_length(const RequestBody& body) {
  if (const auto* bytes = std::get_if<std::string_view>(&body)) return bytes->size();
  if (const auto* streamed = std::get_if<StreamedBody>(&body)) return streamed->length;
  // A body of neither kind has no length, and stretch_limits then adds no time.
  return std::nullopt;
}

RequestTimer& RequestTimer::real() {
  static RealTimer timer;
  return timer;
}

namespace {

bool listed_status(const RetryPolicy& policy, std::uint16_t status) {
  return std::find(policy.retryable_statuses.begin(), policy.retryable_statuses.end(), status) !=
         policy.retryable_statuses.end();
}

}  // namespace

// Refuses every POST, whereas run_request_loop consults the status list directly so that an
// idempotent POST can be repeated.
bool is_retryable_status(const RetryPolicy& policy, HttpMethod method, std::uint16_t status) {
  if (method == HttpMethod::Post) return false;
  return listed_status(policy, status);
}

AttemptLimits stretch_limits(const RetryPolicy& policy, std::optional<std::uint64_t> body_length) {
  AttemptLimits limits{policy.per_attempt_timeout, policy.overall_deadline};
  // The zero test prevents a division by zero and lets a policy switch stretching off. Division
  // rounds down: at 1048576 bytes per extra second, a 10 MiB body adds 10 s to both limits and a
  // 1048575-byte body adds none.
  if (body_length && policy.bytes_per_extra_second != 0) {
    std::uint64_t extra_secs = *body_length / policy.bytes_per_extra_second;
    Duration extra = saturating_mul(std::chrono::seconds(1), extra_secs);
    limits.attempt = saturating_add(limits.attempt, extra);
    limits.request = saturating_add(limits.request, extra);
  }
  return limits;
}

namespace {

// The fields every event of an attempt starts with.
std::vector<audit::Field> request_fields(std::string_view op, const RequestDescription& r,
                                         std::uint32_t attempt) {
  return {{"op", op},
          {"run_id", r.run_id},
          {"destination_id", r.destination_id},
          {"method", method_word(r.method)},
          {"host", r.host},
          {"key", r.key},
          {"attempt", attempt}};
}

}  // namespace

void emit_intent(const RequestDescription& r, std::uint32_t attempt) {
  const auto fields = request_fields("backup_transport_intent", r, attempt);
  audit::event(audit::Level::Info, audit_emit::bundle_lifecycle, fields);
}

// Records any received response, including an error status such as 503 that the loop then retries.
void emit_completed(const RequestDescription& r, std::uint32_t attempt, const TransportResponse& response,
                    Duration elapsed) {
  auto fields = request_fields("backup_transport_completed", r, attempt);
  fields.push_back({"status", response.status});
  fields.push_back({"response_bytes", static_cast<std::uint64_t>(response.body.size())});
  fields.push_back({"elapsed_ms", whole_millis(elapsed)});
  audit::event(audit::Level::Info, audit_emit::bundle_lifecycle, fields);
}

void emit_failed(const RequestDescription& r, std::uint32_t attempt, std::string_view reason,
                 Duration elapsed) {
  auto fields = request_fields("backup_transport_failed", r, attempt);
  fields.push_back({"reason", reason});
  fields.push_back({"elapsed_ms", whole_millis(elapsed)});
  audit::event(audit::Level::Warn, audit_emit::bundle_lifecycle_failed, fields);
}

std::expected<TransportResponse, FileServiceError> run_request_loop(
    const RetryPolicy& policy, const RunBinding& binding, std::string_view destination_id, HttpMethod method,
    std::string host, std::string key, std::optional<std::uint64_t> body_len, RequestAttempts& attempts,
    RequestTimer& timer) {
  // Without a bound run there is no request: the error returns before any event or attempt.
  auto run = binding.bound_run(destination_id);
  if (!run) return std::unexpected(run.error());
  const RequestDescription request{std::move(run->run_id), std::move(run->destination_id), method,
                                   std::move(host), std::move(key)};
  const AttemptLimits limits = stretch_limits(policy, body_len);
  // A POST may have taken effect even though its answer was lost, so it is repeated only when the
  // attempts object declares it idempotent.
  const bool repeatable = method != HttpMethod::Post || attempts.idempotent_post();
  const Duration start = timer.now();
  auto elapsed = [&] { return timer.now() - start; };

  for (std::uint32_t n = 1;; ++n) {
    if (n >= 2) {
      // Doubles the wait per repeat: with a 500 ms base, attempt 2 waits 500 ms and attempt 3
      // waits 1 s. The exponent stops at 16, which keeps the shift in range.
      Duration backoff =
          saturating_mul(policy.backoff_base, std::uint64_t{1} << std::min<std::uint32_t>(n - 2, 16));
      if (backoff.count() > 0) {
        Duration spent = elapsed();
        // Gives up before sleeping when the wait would use up the remaining time: with a 90 s
        // limit and 89.6 s spent, a 500 ms wait does not fit. The first test keeps the subtraction
        // from going negative.
        if (spent >= limits.request || backoff >= limits.request - spent) {
          emit_failed(request, n, "deadline_exceeded", elapsed());
          return std::unexpected(unavailable("deadline_exceeded"));
        }
        timer.sleep_for(backoff);
      }
    }
    // Runs before every attempt, the first included. A failure here ends the request without an
    // audit event or a retry.
    if (!attempts.prepare()) return std::unexpected(unavailable("connection"));
    emit_intent(request, n);
    // Measured again because the sleep and the preparation also count against the request's
    // deadline.
    Duration spent = elapsed();
    if (spent >= limits.request) {
      emit_failed(request, n, "deadline_exceeded", spent);
      return std::unexpected(unavailable("deadline_exceeded"));
    }
    // The last attempt gets only what is left: with 80 s of 90 s spent, a 30 s attempt limit
    // shrinks to 10 s.
    auto answer = attempts.exchange(std::min(limits.attempt, limits.request - spent));
    if (answer) {
      emit_completed(request, n, *answer, elapsed());
      // When no repeat is possible, a listed status is still returned as a response, not an error,
      // so callers must check the status themselves.
      if (repeatable && listed_status(policy, answer->status) && n < policy.max_attempts &&
          elapsed() < limits.request && attempts.can_repeat())
        continue;
      return std::move(*answer);
    }
    // Tested before the failure kind: once the sink has been touched, a repeat could deliver the
    // same bytes twice, so even a timeout ends the request here.
    if (attempts.sink_touched()) {
      emit_failed(request, n, "stream_interrupted", elapsed());
      return std::unexpected(unavailable("stream_interrupted"));
    }
    const TransportFailureKind kind = answer.error().kind;
    emit_failed(request, n, failure_word(kind), elapsed());
    // Only these two kinds can pass on a repeat; the others end the request at once.
    const bool retryable = kind == TransportFailureKind::Connection || kind == TransportFailureKind::Timeout;
    if (retryable && repeatable && n < policy.max_attempts && elapsed() < limits.request &&
        attempts.can_repeat())
      continue;
    return std::unexpected(unavailable(failure_word(kind)));
  }
}

}  // namespace quillstow::backup
