/*
 * Turns operations on a bucket's objects into signed S3 requests over HTTPS, and the store's
 * answers into results or file-service errors. new_transport checks the address and builds the
 * transport. The operations then go through send_with_retry, which prepares the signing input and
 * hands an Attempts object to the request loop; that object signs anew in one step and sends in
 * the next. A refusing status can come back as an ordinary response, so each operation judges the
 * status itself, and the conditional ones look for their special statuses before the general
 * mapping.
 */
#include "backup/transport/object_store_transport.hpp"

#include "backup/format/spool.hpp"
#include "base/parallel_each.hpp"
#include "base/white_space.hpp"
#include "file_errors/backup_errors.hpp"

namespace quillstow::backup::transport {

// A key for the constructor: make_unique must be able to call it from outside the class, but a
// caller needs this complete type to do so.
struct ObjectStoreTransport::Private {};

namespace {

constexpr std::string_view kHttps = "https://";

FileServiceError unavailable(std::string_view reason) {
  return fse::DestinationUnavailable{std::string(reason)};
}

// Reads the spool from its start on every attempt.
// One logical request's attempts: a fresh signature each time, then the HTTPS exchange.
class Attempts final : public RequestAttempts {
 public:
  // Holds references and pointers to the agent, the signing input, the clock, the sink and the
  // request's body, so all of them must outlive the attempts. send_with_retry keeps its own in
  // local variables until the loop returns.
  Attempts(HttpAgent& agent, HttpRequest request, const sigv4::SigningInput& input, const Clock& wall,
           ByteSink* sink)
      : agent_(agent),
        request_(std::move(request)),
        streamed_(request_.body ? std::get_if<StreamedBody>(request_.body) : nullptr),
        input_(input),
        wall_(wall),
        sink_(sink) {}

  bool prepare() override {
    // Works on a copy, because the shared input carries no time of its own. The fresh time keeps a
    // late retry within the store's allowed clock difference. A payload given as bytes is hashed
    // again for every attempt, while a ready digest is only written out as hex.
    sigv4::SigningInput input = input_;
    input.time = wall_.now();
    auto signed_request = sigv4::sign_request(input);
    if (!signed_request) return false;
    // Replaces the whole list, so that a retry does not carry the previous attempt's date and
    // signature along with its own.
    request_.headers = {{"host", request_.host},
                        {"x-amz-content-sha256", signed_request->content_sha256},
                        {"x-amz-date", signed_request->amz_date},
                        {"authorization", signed_request->authorization}};
    // Headers beyond the host (a conditional write's) are signed and sent as they are.
    for (const auto& [name, value] : input_.headers)
      if (name != "host") request_.headers.emplace_back(name, value);
    return true;
  }

  std::expected<TransportResponse, TransportFailure> exchange(Duration timeout) override {
    // The count belongs to this attempt alone, and sink_touched reads it afterwards to tell
    // whether the sink has already taken bytes.
    delivered_ = 0;
    if (sink_) return receive_to_sink(agent_, request_, timeout, *sink_, delivered_);
    std::unique_ptr<ByteSource> reader;
    // A streamed body is opened anew for each attempt, so that a retry starts at its first byte. A
    // body held in memory needs no reader and leaves the pointer null.
    if (streamed_) {
      auto opened = streamed_->open();
      if (!opened) {
        // A body that failed to open counts as not repeatable, although the failure is reported as
        // a connection failure, a kind that by itself does not say so.
        reopenable_ = false;
        return std::unexpected(TransportFailure{TransportFailureKind::Connection,
                                                "the body could not be opened: " + opened.error()});
      }
      reader = std::move(*opened);
      // A body marked `once` can be opened for this attempt but not for another, which can_repeat
      // then reports.
      reopenable_ = !streamed_->once;
    }
    request_.reader = reader.get();
    auto pending = send(agent_, request_, timeout);
    // The reader dies when this method returns, so the request, which lives on to the next
    // attempt, must not keep pointing at it.
    request_.reader = nullptr;
    if (!pending) return std::unexpected(std::move(pending.error()));
    return read_body(std::move(*pending), request_.method);
  }

  bool sink_touched() const override { return delivered_ > 0; }
  bool can_repeat() const override { return reopenable_; }

 private:
  HttpAgent& agent_;
  HttpRequest request_;
  // Null unless the body is streamed. It is set from `request_.body` in the initialiser list, so
  // it has to stay declared after `request_`.
  const StreamedBody* streamed_;
  bool reopenable_ = true;
  // Its time is left unset; prepare fills it in on a copy.
  const sigv4::SigningInput& input_;
  const Clock& wall_;
  ByteSink* sink_;
  std::uint64_t delivered_ = 0;
};

// A 404 is settled by the status alone, before the body is parsed, so a reply without a readable
// error code still names the missing object.
std::expected<void, FileServiceError> upload_status(const TransportResponse& response, std::string_view key) {
  if (is_2xx(response.status)) return {};
  if (response.status == 404) return std::unexpected(fse::DestinationObjectMissing{std::string(key)});
  return std::unexpected(error_from_reply(response, key));
}

}  // namespace

// Accepts a host with or without the https scheme and gives it back with exactly one. Plain http
// is told apart by a flag, so that the caller can word that refusal differently. The order
// matters: the scheme is stripped before the search for "://", or a valid https endpoint would be
// refused as unsupported. A single slash at the end is refused too, as the rest must be a bare
// host.
std::expected<std::string, EndpointRefusal> check_endpoint(std::string_view endpoint) {
  if (endpoint.empty()) return std::unexpected(EndpointRefusal{false, "endpoint host is empty"});
  if (endpoint.starts_with("http://")) return std::unexpected(EndpointRefusal{true, {}});
  std::string_view rest = strip_https(endpoint);
  if (rest.find("://") != std::string_view::npos)
    return std::unexpected(EndpointRefusal{false, "endpoint carries an unsupported scheme"});
  if (rest.empty() || rest.find('/') != std::string_view::npos)
    return std::unexpected(EndpointRefusal{false, "endpoint must be a bare host"});
  return std::string(kHttps) + std::string(rest);
}

bool bucket_is_dns_safe(std::string_view bucket) {
  // 63 is the longest a DNS label may be. The length test also comes first because front() and
  // back() need a non-empty name.
  if (bucket.size() < 3 || bucket.size() > 63) return false;
  if (bucket.front() == '-' || bucket.back() == '-') return false;
  // A dot is refused along with capitals and underscores: "my-data" passes, "my.data" does not.
  // The bucket thus stays one label, which is all that a wildcard certificate covers.
  for (char c : bucket)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

// The result is a view into the argument and lives no longer than its text. Any other scheme is
// left in place for check_endpoint to find.
std::string_view strip_https(std::string_view endpoint) {
  if (endpoint.starts_with(kHttps)) endpoint.remove_prefix(kHttps.size());
  return endpoint;
}

// Only a NoSuchKey code together with a known key names a missing object. The same code without a
// key, and all other codes, become an unavailable destination with the code's word as the reason.
FileServiceError error_from_reply(const TransportResponse& response, std::optional<std::string_view> key) {
  const S3ErrorCode code = parse_error_code(response.body);
  if (code == S3ErrorCode::NoSuchKey && key) return fse::DestinationObjectMissing{std::string(*key)};
  return unavailable(error_word(code));
}

std::expected<void, FileServiceError> check_status(const TransportResponse& response, std::string_view key) {
  if (is_2xx(response.status)) return {};
  if (response.status == 404) return std::unexpected(fse::DestinationObjectMissing{std::string(key)});
  return std::unexpected(error_from_reply(response, key));
}

// Takes the parts as already checked by address. A policy given with the clocks replaces the
// object store's default one.
ObjectStoreTransport::ObjectStoreTransport(Private, std::string destination_id, std::string base_url,
                                           std::string path_prefix, std::string region,
                                           SigningCredential credential, std::unique_ptr<HttpAgent> agent,
                                           StoreClocks clocks)
    : destination_id_(std::move(destination_id)),
      base_url_(std::move(base_url)),
      path_prefix_(std::move(path_prefix)),
      region_(std::move(region)),
      credential_(std::move(credential)),
      policy_(clocks.policy.value_or(object_store_policy())),
      agent_(std::move(agent)),
      clocks_(clocks) {}

std::size_t ObjectStoreTransport::put_workers() const { return parallel::default_threads(); }

namespace {

struct Addressed {
  std::string base_url;
  std::string path_prefix;
};

// The base URL and path prefix of a bucket on an endpoint, or the refusal's reason.
std::expected<Addressed, std::string_view> address(const StoredAddress::ObjectStore& settings) {
  if (settings.bucket.empty()) return std::unexpected("bucket name is empty");
  if (settings.region.empty()) return std::unexpected("region is empty");
  constexpr std::string_view kNotBare = "destination endpoint is not a bare host";
  std::string path_prefix;
  std::expected<std::string, EndpointRefusal> base_url;
  if (settings.addressing == records::Addressing::Path) {
    path_prefix = "/" + sigv4::uri_encode(settings.bucket, true);
    base_url = check_endpoint(settings.host);
  } else {
    if (!bucket_is_dns_safe(settings.bucket))
      return std::unexpected("bucket name is not DNS-safe; use path-style addressing");
    // Without an endpoint host the composed name would be the bucket and a dot alone, which
    // names no store at all.
    const std::string_view endpoint = strip_https(settings.host);
    if (endpoint.empty()) return std::unexpected(kNotBare);
    // The scheme is stripped before the bucket is put in front, since it would otherwise end up in
    // the middle of the host; check_endpoint puts it back at the start.
    base_url = check_endpoint(settings.bucket + "." + std::string(endpoint));
  }
  if (!base_url)
    return std::unexpected(base_url.error().plain_http ? "destination endpoint is not https" : kNotBare);
  return Addressed{std::move(*base_url), std::move(path_prefix)};
}

}  // namespace

std::expected<std::unique_ptr<ObjectStoreTransport>, FileServiceError> new_transport(
    std::string destination_id, const StoredAddress::ObjectStore& settings, SigningCredential&& credential,
    std::unique_ptr<HttpAgent> agent, StoreClocks clocks) {
  auto addressed = address(settings);
  if (!addressed) {
    // The credential came by rvalue reference and has not been moved from yet, so on a refusal the
    // secret is still in the caller's object and is wiped there.
    credential.wipe();
    return std::unexpected(unavailable(addressed.error()));
  }
  return std::make_unique<ObjectStoreTransport>(
      ObjectStoreTransport::Private{}, std::move(destination_id), std::move(addressed->base_url),
      std::move(addressed->path_prefix), settings.region, std::move(credential), std::move(agent), clocks);
}

// Keeps the key's slashes as path separators and encodes the rest: "a b/c+d" becomes
// "a%20b/c%2Bd". The result is both signed and sent, so it must not be encoded a second time; the
// prefix was encoded by address.
std::string ObjectStoreTransport::object_path(std::string_view key) const {
  return path_prefix_ + "/" + sigv4::uri_encode(key, true);
}

// `path` must already be encoded, while `query` must not be. `payload` has to describe the same
// bytes as `body`, because the store checks the signed hash against what arrives. Extra headers
// are signed as well as sent.
std::expected<TransportResponse, FileServiceError> ObjectStoreTransport::send_with_retry(
    HttpMethod method, const std::string& path, const sigv4::Pairs& query, PayloadHash payload,
    const RequestBody& body, ByteSink* sink, std::uint64_t reply_limit, const sigv4::Pairs& extra_headers) {
  const std::string method_text(method_word(method));
  sigv4::Pairs headers{{"host", std::string(host())}};
  headers.insert(headers.end(), extra_headers.begin(), extra_headers.end());
  // The input holds views of and references to the locals above and the arguments, so none of them
  // may change or go away before the loop returns. The empty braces are the time, which each
  // attempt sets.
  sigv4::SigningInput input{
      method_text,
      path,
      query,
      headers,
      std::visit([](auto p) -> std::variant<std::string_view, sigv4::Digest> { return p; }, payload),
      region_,
      {},
      credential_.access_key_id(),
      credential_.secret()};
  // The signer calls the same function on the same pairs, so the query in the URL matches the
  // signed one byte for byte. An empty query leaves out the "?" too.
  const std::string query_text = sigv4::canonical_query(query);
  HttpRequest request{method,
                      base_url_ + path + (query_text.empty() ? "" : "?" + query_text),
                      std::string(host()),
                      {},
                      &body};
  request.reply_limit = reply_limit;
  Attempts attempts(*agent_, std::move(request), input, *clocks_.wall, sink);
  return run_request_loop(policy_, binding_, destination_id_, method, std::string(host()), path,
                          body_length(body), attempts, *clocks_.timer);
}

std::expected<std::string, FileServiceError> ObjectStoreTransport::get_object(std::string_view key) {
  // Asks for the large reply limit, since this body is an object read whole into memory and not a
  // short reply.
  auto response = send_with_retry(HttpMethod::Get, object_path(key), {}, std::string_view{}, RequestBody{},
                                  nullptr, kMaxResponseBytes);
  if (!response) return std::unexpected(response.error());
  if (response->status == 404) return std::unexpected(fse::DestinationObjectMissing{std::string(key)});
  if (!is_2xx(response->status)) return std::unexpected(error_from_reply(*response, key));
  return std::move(response->body);
}

std::expected<std::string, FileServiceError> ObjectStoreTransport::get_record(std::string_view key,
                                                                              std::uint64_t limit) {
  // The caller's limit can only lower the transport's own: 1 MiB stays 1048576 bytes, while 4 GiB
  // is cut to 2147483648. A failed request goes through record_refused with the caller's limit,
  // not the lowered one.
  auto response = send_with_retry(HttpMethod::Get, object_path(key), {}, std::string_view{}, RequestBody{},
                                  nullptr, std::min(limit, kMaxResponseBytes));
  if (!response) return std::unexpected(record_refused(response.error(), limit));
  if (response->status == 404) return std::unexpected(fse::DestinationObjectMissing{std::string(key)});
  if (!is_2xx(response->status)) return std::unexpected(error_from_reply(*response, key));
  return std::move(response->body);
}

std::expected<VersionedRecord, FileServiceError> ObjectStoreTransport::get_versioned_record(
    std::string_view key, std::uint64_t limit) {
  auto response = send_with_retry(HttpMethod::Get, object_path(key), {}, std::string_view{}, RequestBody{},
                                  nullptr, std::min(limit, kMaxResponseBytes));
  if (!response) return std::unexpected(record_refused(response.error(), limit));
  if (response->status == 404) return std::unexpected(fse::DestinationObjectMissing{std::string(key)});
  if (!is_2xx(response->status)) return std::unexpected(error_from_reply(*response, key));
  auto tag = response->header("etag");
  std::string version;
  // The tag keeps its quotes, because it is later sent back as it is in an if-match header.
  // Without a usable tag the version stays empty, and put_object_if and delete_object_if then
  // answer Unsupported without sending a request.
  if (tag && !trim_white_space(*tag).empty())
    version = std::string(kEtagVersion) + std::string(trim_white_space(*tag));
  return VersionedRecord{std::move(response->body), std::move(version)};
}

namespace {

// What a store answered a change made conditional on an entity tag.
std::optional<ConditionalChange> conditional_answer(std::uint16_t status) {
  if (status == 412 || status == 409 || status == 404) return ConditionalChange::Changed;
  if (status == 501) return ConditionalChange::Unsupported;
  return std::nullopt;
}

}  // namespace

std::expected<ConditionalChange, FileServiceError> ObjectStoreTransport::put_object_if(
    std::string_view key, std::string_view bytes, std::string_view version) {
  // A version of another kind, or a prefix with no tag behind it, cannot be put in an if-match
  // header, so nothing is sent. This is decided before the size check.
  if (!version.starts_with(kEtagVersion) || version.size() == kEtagVersion.size())
    return ConditionalChange::Unsupported;
  version.remove_prefix(kEtagVersion.size());
  if (bytes.size() > kMaxObjectBytes)
    return std::unexpected(fse::DestinationObjectTooLarge{bytes.size(), kMaxObjectBytes});
  auto response = send_with_retry(HttpMethod::Put, object_path(key), {}, bytes, RequestBody{bytes}, nullptr,
                                  kMaxReplyBytes, {{"if-match", std::string(version)}});
  if (!response) return std::unexpected(response.error());
  if (auto answer = conditional_answer(response->status)) return *answer;
  if (auto r = upload_status(*response, key); !r) return std::unexpected(r.error());
  return ConditionalChange::Done;
}

// Unlike delete_object, this reports Changed when the object is already gone, so the caller learns
// that the version it knew was not the one removed.
std::expected<ConditionalChange, FileServiceError> ObjectStoreTransport::delete_object_if(
    std::string_view key, std::string_view version) {
  if (!version.starts_with(kEtagVersion) || version.size() == kEtagVersion.size())
    return ConditionalChange::Unsupported;
  version.remove_prefix(kEtagVersion.size());
  auto response = send_with_retry(HttpMethod::Delete, object_path(key), {}, std::string_view{}, RequestBody{},
                                  nullptr, kMaxReplyBytes, {{"if-match", std::string(version)}});
  if (!response) return std::unexpected(response.error());
  if (auto answer = conditional_answer(response->status)) return *answer;
  if (is_2xx(response->status)) return ConditionalChange::Done;
  return std::unexpected(error_from_reply(*response, key));
}

std::expected<void, FileServiceError> ObjectStoreTransport::put_object(std::string_view key,
                                                                       std::string_view bytes) {
  // Checked before anything is hashed or sent; a body of exactly the limit is still allowed.
  if (bytes.size() > kMaxObjectBytes)
    return std::unexpected(fse::DestinationObjectTooLarge{bytes.size(), kMaxObjectBytes});
  auto response = send_with_retry(HttpMethod::Put, object_path(key), {}, bytes, RequestBody{bytes});
  if (!response) return std::unexpected(response.error());
  return upload_status(*response, key);
}

std::expected<ExclusiveCreate, FileServiceError> ObjectStoreTransport::create_object_exclusive(
    std::string_view key, std::string_view bytes) {
  if (bytes.size() > kMaxObjectBytes)
    return std::unexpected(fse::DestinationObjectTooLarge{bytes.size(), kMaxObjectBytes});
  // Each call is a whole request with its own retries and signatures, not a single attempt.
  const auto conditional_put = [&] {
    return send_with_retry(HttpMethod::Put, object_path(key), {}, bytes, RequestBody{bytes}, nullptr,
                           kMaxReplyBytes, {{"if-none-match", "*"}});
  };
  const auto refused = [](std::uint16_t status) { return status == 412 || status == 409; };
  // A store that honours the condition answers 412 when the name is taken; one that cannot
  // evaluate it says so with 501 and is then written to plainly by the caller.
  auto response = conditional_put();
  if (!response) return std::unexpected(response.error());
  if (refused(response->status)) return ExclusiveCreate::Exists;
  if (response->status == 501) return ExclusiveCreate::Unsupported;
  if (auto r = upload_status(*response, key); !r) return std::unexpected(r.error());
  // A store that ignores the condition without saying so answers success all the same: the same
  // create once more tells it apart from one that keeps the condition (which now refuses). Any
  // other answer leaves the create unconfirmed, for the caller's settle and read back.
  auto again = conditional_put();
  if (again && refused(again->status)) return ExclusiveCreate::Created;
  return ExclusiveCreate::Unconfirmed;
}

std::expected<void, FileServiceError> ObjectStoreTransport::put_object_from_file(std::string_view key,
                                                                                 ByteSource& source,
                                                                                 std::uint64_t length) {
  if (length > kMaxObjectBytes)
    return std::unexpected(fse::DestinationObjectTooLarge{length, kMaxObjectBytes});
  // The source is copied to a spool first, because the signature in the headers needs the digest
  // of the whole body before its first byte is sent. The spool also lets a retry read the bytes
  // again, and it stays in scope until the request is done.
  auto spooled = destination::spool_source(source, length);
  if (!spooled) return std::unexpected(spooled.error());
  RequestBody body{spooled_body(*spooled)};
  auto response = send_with_retry(HttpMethod::Put, object_path(key), {}, spooled->digest(), body);
  if (!response) return std::unexpected(response.error());
  return upload_status(*response, key);
}

std::expected<ContentWrite, FileServiceError> ObjectStoreTransport::put_content_object(
    std::string_view key, ByteSource& source, std::uint64_t length, const ContentCheck& check) {
  auto upload = prepare_content_upload(*this, key, source, length, check);
  if (!upload) return std::unexpected(upload.error());
  // An empty result means the object is already there and acceptable, so nothing is uploaded.
  if (!*upload) return ContentWrite::Present;
  const SpooledObject& spooled = (*upload)->spooled;
  RequestBody body{spooled_body(spooled)};
  const bool damaged = (*upload)->found == ContentFound::Damaged;
  // The condition is left out for a damaged object: its name is taken, so the store would refuse
  // the very write that is meant to replace it.
  if (!damaged) {
    // Created only while the name is free: a store that honours the condition answers 412 (or
    // 409) when another run's object arrived since the look. One that cannot evaluate it says so
    // with 501 and is written to plainly: the look above found the name free.
    auto response = send_with_retry(HttpMethod::Put, object_path(key), {}, spooled.digest(), body, nullptr,
                                    kMaxReplyBytes, {{"if-none-match", "*"}});
    if (!response) return std::unexpected(response.error());
    if (response->status == 412 || response->status == 409) return ContentWrite::Present;
    // Only a 501 falls through to the plain write below, which can read the spooled body again
    // from its start.
    if (response->status != 501) {
      if (auto r = upload_status(*response, key); !r) return std::unexpected(r.error());
      return ContentWrite::Written;
    }
  }
  // A damaged object (another size, other bytes), or a store without conditional writes.
  auto response = send_with_retry(HttpMethod::Put, object_path(key), {}, spooled.digest(), body);
  if (!response) return std::unexpected(response.error());
  if (auto r = upload_status(*response, key); !r) return std::unexpected(r.error());
  return damaged ? ContentWrite::Replaced : ContentWrite::Written;
}

std::expected<std::optional<ObjectMeta>, FileServiceError> ObjectStoreTransport::head_object(
    std::string_view key) {
  auto response = send_with_retry(HttpMethod::Head, object_path(key), {}, std::string_view{}, RequestBody{});
  if (!response) return std::unexpected(response.error());
  // A missing object is a successful answer with no value, not an error, so callers can use this
  // to ask whether a key exists.
  if (response->status == 404) return std::optional<ObjectMeta>{};
  if (!is_2xx(response->status)) return std::unexpected(error_from_reply(*response, key));
  auto length = response->header("content-length");
  auto size = length ? parse_content_length(trim_white_space(*length)) : std::nullopt;
  // A missing or unreadable length is an error and not a size of zero, which would pass for an
  // empty object.
  if (!size) return std::unexpected(unavailable("destination reported no usable object size"));
  return std::optional<ObjectMeta>{ObjectMeta{std::string(key), *size, std::nullopt, std::nullopt}};
}

std::expected<std::vector<ObjectMeta>, FileServiceError> ObjectStoreTransport::list_objects(
    std::string_view prefix) {
  std::vector<ObjectMeta> out;
  std::optional<std::string> token;
  for (std::uint32_t page_no = 1;; ++page_no) {
    // Tested before the request, so page kMaxListPages is still fetched and the one after it is
    // not. This ends a listing whose store keeps handing out tokens.
    if (page_no > kMaxListPages)
      return std::unexpected(unavailable("destination listing exceeded the page bound"));
    // The pairs are given raw and in no special order; canonical_query encodes and sorts them,
    // which puts the continuation token first.
    sigv4::Pairs query{{"list-type", "2"}, {"max-keys", "1000"}, {"prefix", std::string(prefix)}};
    if (token) query.emplace_back("continuation-token", *token);
    auto response =
        send_with_retry(HttpMethod::Get, listing_path(), query, std::string_view{}, RequestBody{});
    if (!response) return std::unexpected(response.error());
    // No single object is asked for here, so a 404 is an unavailable destination like other
    // refusals. A failure on a later page drops the keys gathered so far, and the caller does not
    // get a partial list as if it were whole.
    if (!is_2xx(response->status))
      return std::unexpected(unavailable(error_word(parse_error_code(response->body))));
    auto page = parse_list_page(response->body);
    if (!page) return std::unexpected(page.error());
    for (auto& meta : page->objects)
      if (!is_temporary_key(meta.key)) out.push_back(std::move(meta));
    for (auto& what : page->passed_over) note_passed_over(std::move(what));
    if (!page->is_truncated || !page->next_continuation_token) return out;
    token = std::move(page->next_continuation_token);
  }
}

std::expected<void, FileServiceError> ObjectStoreTransport::delete_object(std::string_view key) {
  auto response =
      send_with_retry(HttpMethod::Delete, object_path(key), {}, std::string_view{}, RequestBody{});
  if (!response) return std::unexpected(response.error());
  // An object that is already gone counts as deleted. This also lets a retry succeed when an
  // earlier attempt removed the object but its answer was lost.
  if (is_2xx(response->status) || response->status == 404) return {};
  return std::unexpected(error_from_reply(*response, key));
}

std::expected<std::uint64_t, FileServiceError> ObjectStoreTransport::get_object_to(std::string_view key,
                                                                                   ByteSink& sink) {
  auto response =
      send_with_retry(HttpMethod::Get, object_path(key), {}, std::string_view{}, RequestBody{}, &sink);
  if (!response) return std::unexpected(response.error());
  // The status comes first, because a refusal's body is read into memory and not into the sink;
  // testing `streamed` first would hide the real error. Then only the presence of a count is
  // tested, so an empty object may return 0.
  if (auto ok = check_status(*response, key); !ok) return std::unexpected(ok.error());
  if (!response->streamed) return std::unexpected(unavailable("the object store answered without a body"));
  return *response->streamed;
}

}  // namespace quillstow::backup::transport
