// The object-store destination: objects under their keys in one bucket of an S3-compatible
// store over HTTPS, every request signed and sent through the shared request loop, addressed
// path-style or virtual-hosted.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "backup/keys/credential_blobs.hpp"
#include "backup/registry/registry_entry.hpp"
#include "backup/transport/backup_transport.hpp"
#include "backup/transport/object_store_http.hpp"
#include "backup/transport/object_store_sigv4.hpp"
#include "backup/transport/object_store_xml.hpp"
#include "backup/transport/remote_request.hpp"
#include "backup/transport/run_binding.hpp"
#include "base/clock.hpp"

namespace quillstow::backup::transport {

// A listing stops with an error when the store still has more after this many pages.
inline constexpr std::uint32_t kMaxListPages = 1000;

// Why `check_endpoint` refused: plain http, or another fault with its message.
struct EndpointRefusal {
  bool plain_http = false;
  std::string message;
  friend bool operator==(const EndpointRefusal&, const EndpointRefusal&) = default;
};

// "https://" + the bare host (a port after it kept as written).
std::expected<std::string, EndpointRefusal> check_endpoint(std::string_view endpoint);
bool bucket_is_dns_safe(std::string_view bucket);
std::string_view strip_https(std::string_view endpoint);

// The error of an answer outside 2xx, from the code in its body.
FileServiceError error_from_reply(const TransportResponse& response, std::optional<std::string_view> key);
std::expected<void, FileServiceError> check_status(const TransportResponse& response, std::string_view key);

using PayloadHash = std::variant<std::string_view, sigv4::Digest>;

// The clocks a transport's requests go by: the loop's monotonic clock and sleep, the wall
// clock the signatures are dated with, and the limits an attempt and a request are timed
// against. The system's and the store's fixed ones unless the opener gives others (a test that
// skips the back-off waits, dates its requests, or gives up on an attempt sooner).
struct StoreClocks {
  RequestTimer* timer = &RequestTimer::real();
  const Clock* wall = &Clock::system();
  std::optional<RetryPolicy> policy;
};

class ObjectStoreTransport final : public BackupTransport {
 public:
  struct Private;
  ObjectStoreTransport(Private, std::string destination_id, std::string base_url, std::string path_prefix,
                       std::string region, SigningCredential credential, std::unique_ptr<HttpAgent> agent,
                       StoreClocks clocks);

  std::expected<std::string, FileServiceError> get_object(std::string_view key) override;
  std::expected<void, FileServiceError> put_object(std::string_view key, std::string_view bytes) override;
  std::expected<ContentWrite, FileServiceError> put_content_object(std::string_view key, ByteSource& source,
                                                                   std::uint64_t length,
                                                                   const ContentCheck& check) override;
  std::expected<ExclusiveCreate, FileServiceError> create_object_exclusive(std::string_view key,
                                                                           std::string_view bytes) override;
  std::expected<void, FileServiceError> put_object_from_file(std::string_view key, ByteSource& source,
                                                             std::uint64_t length) override;
  std::expected<std::optional<ObjectMeta>, FileServiceError> head_object(std::string_view key) override;
  std::expected<std::vector<ObjectMeta>, FileServiceError> list_objects(std::string_view prefix) override;
  std::expected<void, FileServiceError> delete_object(std::string_view key) override;
  std::expected<std::uint64_t, FileServiceError> get_object_to(std::string_view key, ByteSink& sink) override;
  std::expected<std::string, FileServiceError> get_record(std::string_view key, std::uint64_t limit) override;
  // The version is the store's entity tag; a store that sends none gives a record whose
  // conditional changes answer `Unsupported`.
  std::expected<VersionedRecord, FileServiceError> get_versioned_record(std::string_view key,
                                                                        std::uint64_t limit) override;
  // `If-Match` on the entity tag: 412 (or 409, or 404 for a gone object) is `Changed`, 501 a
  // store that cannot judge the condition.
  std::expected<ConditionalChange, FileServiceError> put_object_if(std::string_view key,
                                                                   std::string_view bytes,
                                                                   std::string_view version) override;
  std::expected<ConditionalChange, FileServiceError> delete_object_if(std::string_view key,
                                                                      std::string_view version) override;
  std::string destination_id() const override { return destination_id_; }
  void set_destination_id(std::string destination_id) override {
    destination_id_ = std::move(destination_id);
  }
  RunBinding* run_binding() override { return &binding_; }
  // Each request takes a connection of the agent's own for its length, so uploads may go out
  // on as many threads as a run's object work uses.
  std::size_t put_workers() const override;

  const std::string& base_url() const { return base_url_; }
  const std::string& path_prefix() const { return path_prefix_; }
  const RetryPolicy& policy() const { return policy_; }
  // The request host: the base URL without "https://".
  std::string_view host() const { return std::string_view(base_url_).substr(8); }
  std::string object_path(std::string_view key) const;
  std::string listing_path() const { return path_prefix_.empty() ? "/" : path_prefix_; }

  // One logical request through the loop; `sink` makes it a streamed download. A 2xx body read
  // into memory may hold `reply_limit` bytes.
  std::expected<TransportResponse, FileServiceError> send_with_retry(
      HttpMethod method, const std::string& path, const sigv4::Pairs& query, PayloadHash payload,
      const RequestBody& body, ByteSink* sink = nullptr, std::uint64_t reply_limit = kMaxReplyBytes,
      const sigv4::Pairs& extra_headers = {});

 private:
  std::string destination_id_;
  std::string base_url_;
  std::string path_prefix_;
  std::string region_;
  SigningCredential credential_;
  RetryPolicy policy_;
  std::unique_ptr<HttpAgent> agent_;
  RunBinding binding_;
  StoreClocks clocks_;
};

// Builds the transport (sends nothing): checks the bucket, region and endpoint for the
// addressing style, and keeps the object store's retry policy and an unbound run. Takes the
// credential over: the transport holds it, or a refusal leaves it wiped.
std::expected<std::unique_ptr<ObjectStoreTransport>, FileServiceError> new_transport(
    std::string destination_id, const StoredAddress::ObjectStore& settings, SigningCredential&& credential,
    std::unique_ptr<HttpAgent> agent, StoreClocks clocks = {});

}  // namespace quillstow::backup::transport
