#include "backup/transport/host_transport.hpp"

#include <sodium.h>

#include "backup/format/object_key.hpp"
#include "backup/format/spool.hpp"
#include "backup/transport/host_pairing_code.hpp"
#include "backup/transport/object_store_transport.hpp"
#include "base/parallel_each.hpp"
#include "file_errors/backup_errors.hpp"
#include "json/codec.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"

namespace quillstow::backup::host_transport {

struct HostTransport::Private {};

namespace {

constexpr std::string_view kJson = "application/json";
constexpr std::string_view kOctets = "application/octet-stream";

const json::RecordCodec<HeadReply>& head_codec() {
  static const json::RecordCodec<HeadReply> c(
      "HeadReply", {
                       json::required("present", &HeadReply::present, json::boolean()),
                       json::defaulted_optional("size", &HeadReply::size, json::u64()),
                       json::defaulted_optional("sha256", &HeadReply::sha256, json::text()),
                   });
  return c;
}

const json::RecordCodec<MetaReply>& meta_codec() {
  static const json::RecordCodec<MetaReply> c(
      "MetaReply", {
                       json::required("key", &MetaReply::key, json::text()),
                       json::required("size", &MetaReply::size, json::u64()),
                       json::defaulted_optional("sha256", &MetaReply::sha256, json::text()),
                       json::defaulted_optional("modified_at", &MetaReply::modified_at, json::i64()),
                   });
  return c;
}

const json::RecordCodec<ListReply>& list_codec() {
  static const json::ListCodec<MetaReply> objects(meta_codec());
  static const json::RecordCodec<ListReply> c(
      "ListReply", {
                       json::required("objects", &ListReply::objects,
                                      static_cast<const json::Codec<std::vector<MetaReply>>&>(objects)),
                   });
  return c;
}

const json::RecordCodec<SpaceReply>& space_codec() {
  static const json::RecordCodec<SpaceReply> c(
      "SpaceReply", {
                        json::required("available", &SpaceReply::available, json::u64()),
                        json::defaulted("reserved", &SpaceReply::reserved, json::u64(), 0),
                    });
  return c;
}

struct ListRequest {
  std::string prefix;
};
const json::RecordCodec<ListRequest>& list_request_codec() {
  static const json::RecordCodec<ListRequest> c(
      "ListRequest", {
                         json::required("prefix", &ListRequest::prefix, json::text()),
                     });
  return c;
}

// Counts what reaches the caller's sink, so that the loop can tell a broken stream.
class CountingSink final : public ByteSink {
 public:
  explicit CountingSink(ByteSink& inner) : inner_(inner) {}
  std::expected<std::size_t, IoError> write(ByteSpan bytes) override {
    auto n = inner_.write(bytes);
    if (n) count += *n;
    return n;
  }
  std::expected<void, IoError> flush() override { return inner_.flush(); }
  std::uint64_t count = 0;

 private:
  ByteSink& inner_;
};

// One logical request's attempts: a fresh stamp each time, then one exchange.
class Attempts final : public RequestAttempts {
 public:
  Attempts(std::span<const std::uint8_t> secret, const std::shared_ptr<const TlsClientConfig>& config,
           HostRequest request, std::variant<std::string_view, Digest> signed_body, ByteSink* sink,
           bool idempotent)
      : secret_(secret),
        config_(config),
        request_(std::move(request)),
        signed_body_(signed_body),
        sink_(sink),
        idempotent_(idempotent) {}

  bool prepare() override {
    authorization_ =
        sign_request(secret_, SigningInput{method_word(request_.method), request_.path, signed_body_});
    request_.authorization = authorization_;
    return true;
  }

  std::expected<TransportResponse, TransportFailure> exchange(Duration timeout) override {
    if (!sink_) return host_transport::exchange(config_, request_, timeout);
    CountingSink counting(*sink_);
    auto answer = exchange_streaming(config_, request_, timeout, counting);
    delivered_ = counting.count;
    return answer;
  }

  bool sink_touched() const override { return delivered_ > 0; }
  bool idempotent_post() const override { return idempotent_; }

 private:
  std::span<const std::uint8_t> secret_;
  const std::shared_ptr<const TlsClientConfig>& config_;
  HostRequest request_;
  std::variant<std::string_view, Digest> signed_body_;
  ByteSink* sink_;
  std::string authorization_;
  std::uint64_t delivered_ = 0;
  bool idempotent_;
};

// The host answers a listing in one reply that grows with the destination (about 180 bytes an
// object), so it may hold more than other replies: 64 MiB, some 350,000 objects.
constexpr std::uint64_t kMaxListReply = 67108864;

FileServiceError unreadable(std::string_view what) { return unavailable_error(what); }

bool names_missing_object(std::string_view body) {
  auto value = json::parse(body);
  if (!value || !value->is_object()) return false;
  const json::Value* code = value->find("code");
  return code && code->is_string() && code->as_string() == "object_missing";
}

}  // namespace

RetryPolicy host_policy() {
  using namespace std::chrono_literals;
  return RetryPolicy{300s, 900s, 200ms, {503, 504}, 1048576, 3};
}

std::expected<HeadReply, json::DecodeError> read_head_reply(std::string_view body) {
  return json::decode_text(head_codec(), body);
}
std::expected<ListReply, json::DecodeError> read_list_reply(std::string_view body) {
  return json::decode_text(list_codec(), body);
}
std::expected<SpaceReply, json::DecodeError> read_space_reply(std::string_view body) {
  return json::decode_text(space_codec(), body);
}

FileServiceError map_status(const TransportResponse& response, std::optional<std::string_view> key) {
  switch (response.status) {
    case 400:
      return unavailable_error("host_rejected_request");
    case 401:
      return unavailable_error("host_refused_signature");
    case 404:
      if (key && names_missing_object(response.body)) return fse::DestinationObjectMissing{std::string(*key)};
      return unavailable_error("host_no_such_route");
    case 405:
      return unavailable_error("host_no_such_route");
    case 413:
      return fse::DestinationObjectTooLarge{0, kMaxObjectBytes};
    case 422:
      return unavailable_error("host_refused_operation");
    case 503:
      return unavailable_error("host_not_a_destination");
    case 507:
      return fse::DestinationInsufficientSpace{0, 0};
    default:
      return unavailable_error("host_failed");
  }
}

HostTransport::HostTransport(Private, std::string destination_id, std::string base,
                             std::vector<std::uint8_t> secret, std::shared_ptr<const TlsClientConfig> config,
                             RequestTimer& timer)
    : destination_id_(std::move(destination_id)),
      base_(std::move(base)),
      secret_(std::move(secret)),
      policy_(host_policy()),
      config_(std::move(config)),
      timer_(&timer) {}

HostTransport::~HostTransport() { sodium_memzero(secret_.data(), secret_.size()); }

std::expected<std::unique_ptr<HostTransport>, FileServiceError> new_transport(
    std::string destination_id, std::string_view address, std::vector<std::uint8_t>&& secret,
    std::shared_ptr<const TlsClientConfig> config, RequestTimer& timer) {
  auto base = transport::check_endpoint(address);
  if (!base) {
    sodium_memzero(secret.data(), secret.size());
    return std::unexpected(
        unavailable_error(base.error().plain_http ? "endpoint_insecure" : "endpoint_invalid"));
  }
  return std::make_unique<HostTransport>(HostTransport::Private{}, std::move(destination_id),
                                         std::move(*base), std::move(secret), std::move(config), timer);
}

std::expected<TransportResponse, FileServiceError> HostTransport::send_with_retry(
    HttpMethod method, const std::string& path, const Body& body, std::string_view content_type,
    ByteSink* sink, std::uint64_t reply_limit, std::string_view if_none_match, std::string_view if_match) {
  // The slot is read once: the loop's events and the run header carry this same id even if
  // another holder rebinds the transport meanwhile.
  auto run = binding_.bound_run(destination_id_);
  if (!run) return std::unexpected(run.error());
  RunBinding snapshot;
  snapshot.bind_run(run->run_id);
  HostRequest request{body.body,
                      base_,
                      path,
                      {},
                      {{"content-type", std::string(content_type)}, {"x-quillstow-run", run->run_id}},
                      {},
                      method,
                      reply_limit};
  if (!if_none_match.empty()) request.headers.emplace_back("if-none-match", std::string(if_none_match));
  if (!if_match.empty()) request.headers.emplace_back("if-match", std::string(if_match));
  // The host's POSTs write an object whole, delete one or list: each does the same however often
  // it arrives, and is sent again after a busy answer or a failed attempt as the object store's
  // writes are (one 503 must not fail a run's last record). A conditional create answers by what
  // it finds, which its own first attempt may have changed: it is sent once.
  Attempts attempts(secret_, config_, std::move(request), body.signed_body, sink, if_none_match.empty());
  return run_request_loop(policy_, snapshot, destination_id_, method, std::string(host()), path,
                          body_length(body.body), attempts, *timer_);
}

std::expected<std::string, FileServiceError> HostTransport::get_object(std::string_view key) {
  auto response = send_with_retry(HttpMethod::Get, "/backup/object/get/" + std::string(key), {}, kJson,
                                  nullptr, kMaxResponseBody);
  if (!response) return std::unexpected(response.error());
  if (!is_2xx(response->status)) return std::unexpected(map_status(*response, key));
  return std::move(response->body);
}

std::expected<std::string, FileServiceError> HostTransport::get_record(std::string_view key,
                                                                       std::uint64_t limit) {
  auto response = send_with_retry(HttpMethod::Get, "/backup/object/get/" + std::string(key), {}, kJson,
                                  nullptr, std::min(limit, kMaxResponseBody));
  if (!response) return std::unexpected(record_refused(response.error(), limit));
  if (!is_2xx(response->status)) return std::unexpected(map_status(*response, key));
  return std::move(response->body);
}

std::expected<void, FileServiceError> HostTransport::put_object(std::string_view key,
                                                                std::string_view bytes) {
  if (bytes.size() > kMaxObjectBytes)
    return std::unexpected(fse::DestinationObjectTooLarge{bytes.size(), kMaxObjectBytes});
  auto response = send_with_retry(HttpMethod::Post, "/backup/object/put/" + std::string(key),
                                  Body{bytes, bytes}, kOctets);
  if (!response) return std::unexpected(response.error());
  if (!is_2xx(response->status)) return std::unexpected(map_status(*response, key));
  return {};
}

std::expected<ConditionalChange, FileServiceError> HostTransport::put_object_if(std::string_view key,
                                                                                std::string_view bytes,
                                                                                std::string_view version) {
  if (!version.starts_with(kSha256Version) || version.size() == kSha256Version.size())
    return ConditionalChange::Unsupported;
  version.remove_prefix(kSha256Version.size());
  if (bytes.size() > kMaxObjectBytes)
    return std::unexpected(fse::DestinationObjectTooLarge{bytes.size(), kMaxObjectBytes});
  // Sent again after a failed attempt as a plain write is: an attempt that landed makes the
  // next one answer 412, which the caller judges by reading the object again.
  auto response = send_with_retry(HttpMethod::Post, "/backup/object/put/" + std::string(key),
                                  Body{bytes, bytes}, kOctets, nullptr, kMaxReplyBody, {}, version);
  if (!response) return std::unexpected(response.error());
  if (response->status == 412) return ConditionalChange::Changed;
  if (!is_2xx(response->status)) return std::unexpected(map_status(*response, key));
  return ConditionalChange::Done;
}

std::expected<ConditionalChange, FileServiceError> HostTransport::delete_object_if(std::string_view key,
                                                                                   std::string_view version) {
  if (!version.starts_with(kSha256Version) || version.size() == kSha256Version.size())
    return ConditionalChange::Unsupported;
  version.remove_prefix(kSha256Version.size());
  auto response = send_with_retry(HttpMethod::Post, "/backup/object/delete/" + std::string(key), {}, kJson,
                                  nullptr, kMaxReplyBody, {}, version);
  if (!response) return std::unexpected(response.error());
  if (response->status == 412) return ConditionalChange::Changed;
  if (!is_2xx(response->status)) return std::unexpected(map_status(*response, key));
  return ConditionalChange::Done;
}

std::expected<ExclusiveCreate, FileServiceError> HostTransport::create_object_exclusive(
    std::string_view key, std::string_view bytes) {
  if (bytes.size() > kMaxObjectBytes)
    return std::unexpected(fse::DestinationObjectTooLarge{bytes.size(), kMaxObjectBytes});
  const auto conditional_put = [&] {
    return send_with_retry(HttpMethod::Post, "/backup/object/put/" + std::string(key), Body{bytes, bytes},
                           kOctets, nullptr, kMaxReplyBody, "*");
  };
  // A host that keeps the condition answers 412 when the name is taken; an older one ignores it
  // and stores the object plainly, answering the same success either way.
  auto response = conditional_put();
  if (!response) return std::unexpected(response.error());
  if (response->status == 412) return ExclusiveCreate::Exists;
  if (!is_2xx(response->status)) return std::unexpected(map_status(*response, key));
  // The same create once more tells the two apart: a host that keeps the condition now finds the
  // name taken, an older one stores the same bytes again. Anything but that refusal leaves the
  // create unconfirmed, for the caller's settle and read back.
  auto again = conditional_put();
  if (again && again->status == 412) return ExclusiveCreate::Created;
  return ExclusiveCreate::Unconfirmed;
}

std::expected<void, FileServiceError> HostTransport::put_object_from_file(std::string_view key,
                                                                          ByteSource& source,
                                                                          std::uint64_t length) {
  if (length > kMaxObjectBytes)
    return std::unexpected(fse::DestinationObjectTooLarge{length, kMaxObjectBytes});
  auto spooled = destination::spool_source(source, length);
  if (!spooled) return std::unexpected(spooled.error());
  const Body body{spooled_body(*spooled), spooled->digest()};
  auto response = send_with_retry(HttpMethod::Post, "/backup/object/put/" + std::string(key), body, kOctets);
  if (!response) return std::unexpected(response.error());
  if (!is_2xx(response->status)) return std::unexpected(map_status(*response, key));
  return {};
}

std::expected<ContentWrite, FileServiceError> HostTransport::put_content_object(std::string_view key,
                                                                                ByteSource& source,
                                                                                std::uint64_t length,
                                                                                const ContentCheck& check) {
  auto upload = prepare_content_upload(*this, key, source, length, check);
  if (!upload) return std::unexpected(upload.error());
  if (!*upload) return ContentWrite::Present;
  const bool name_free = (*upload)->found == ContentFound::Absent;
  const Body body{spooled_body((*upload)->spooled), (*upload)->spooled.digest()};
  // Only a free name is created (a damaged object is replaced plainly). A host that keeps the
  // condition answers 412 when another run's object arrived since the look.
  auto response =
      send_with_retry(HttpMethod::Post, "/backup/object/put/" + std::string(key), body, kOctets, nullptr,
                      kMaxReplyBody, name_free ? std::string_view{"*"} : std::string_view{});
  if (!response) return std::unexpected(response.error());
  if (response->status == 412 && name_free) return ContentWrite::Present;
  if (!is_2xx(response->status)) return std::unexpected(map_status(*response, key));
  // Read back: an older host that does not know the condition answers "created" either way;
  // what counts is that an object of this size is there now.
  auto kept = head_object(key);
  if (!kept) return std::unexpected(kept.error());
  if (!*kept || (*kept)->size != length)
    return std::unexpected(
        fse::DestinationUnavailable{"the host did not keep the object " + std::string(key)});
  return name_free ? ContentWrite::Written : ContentWrite::Replaced;
}

std::expected<std::optional<ObjectMeta>, FileServiceError> HostTransport::head_object(std::string_view key) {
  auto response = send_with_retry(HttpMethod::Get, "/backup/object/head/" + std::string(key), {}, kJson);
  if (!response) return std::unexpected(response.error());
  if (!is_2xx(response->status)) return std::unexpected(map_status(*response, std::nullopt));
  auto reply = read_head_reply(response->body);
  if (!reply) return std::unexpected(unreadable("host_head_reply_unreadable"));
  if (!reply->present) return std::optional<ObjectMeta>{};
  if (!reply->size) return std::unexpected(unreadable("host_head_reply_has_no_size"));
  return std::optional<ObjectMeta>{
      ObjectMeta{std::string(key), *reply->size, std::move(reply->sha256), std::nullopt}};
}

std::expected<std::vector<ObjectMeta>, FileServiceError> HostTransport::list_objects(
    std::string_view prefix) {
  const std::string request = json::encode(list_request_codec(), ListRequest{std::string(prefix)});
  auto response = send_with_retry(HttpMethod::Post, "/backup/object/list", Body{request, request}, kJson,
                                  nullptr, kMaxListReply);
  if (!response) return std::unexpected(response.error());
  if (!is_2xx(response->status)) return std::unexpected(map_status(*response, std::nullopt));
  auto reply = read_list_reply(response->body);
  if (!reply) return std::unexpected(unreadable("host_list_reply_unreadable"));
  std::vector<ObjectMeta> out;
  out.reserve(reply->objects.size());
  for (auto& meta : reply->objects) {
    if (auto ok = destination::validate_listed_key(meta.key); !ok) {
      if (const auto* bad = ok.error().get_if<fse::DestinationKeyInvalid>()) note_passed_over(bad->reason);
      continue;
    }
    if (is_temporary_key(meta.key)) continue;
    out.push_back(ObjectMeta{std::move(meta.key), meta.size, std::move(meta.sha256), meta.modified_at});
  }
  return out;
}

std::expected<void, FileServiceError> HostTransport::delete_object(std::string_view key) {
  auto response = send_with_retry(HttpMethod::Post, "/backup/object/delete/" + std::string(key), {}, kJson);
  if (!response) return std::unexpected(response.error());
  if (!is_2xx(response->status)) return std::unexpected(map_status(*response, key));
  return {};
}

std::expected<std::uint64_t, FileServiceError> HostTransport::get_object_to(std::string_view key,
                                                                            ByteSink& sink) {
  auto response =
      send_with_retry(HttpMethod::Get, "/backup/object/get/" + std::string(key), {}, kJson, &sink);
  if (!response) return std::unexpected(response.error());
  if (!is_2xx(response->status)) return std::unexpected(map_status(*response, key));
  return response->streamed.value_or(0);
}

std::expected<SpaceReply, FileServiceError> query_space(HostTransport& transport) {
  auto response = transport.send_with_retry(HttpMethod::Get, "/backup/space", {}, kJson);
  if (!response) return std::unexpected(response.error());
  if (!is_2xx(response->status)) return std::unexpected(map_status(*response, std::nullopt));
  auto reply = read_space_reply(response->body);
  if (!reply) return std::unexpected(unreadable("host_space_reply_unreadable"));
  return *reply;
}

std::expected<std::optional<std::uint64_t>, FileServiceError> HostTransport::available_space() {
  auto space = query_space(*this);
  if (!space) return std::unexpected(space.error());
  return space->available;
}

void HostTransport::reservation_step() { (void)query_space(*this); }

std::size_t HostTransport::put_workers() const { return parallel::default_threads(); }

}  // namespace quillstow::backup::host_transport
