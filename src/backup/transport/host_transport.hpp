// The paired-host destination: every object operation is one signed request under "/backup/"
// of the host's HTTP/1.1-over-pinned-TLS service, sent through the shared request loop, each
// attempt signed afresh with the pairing's shared secret.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backup/transport/backup_transport.hpp"
#include "backup/transport/host_exchange.hpp"
#include "backup/transport/remote_request.hpp"
#include "backup/transport/request_signing.hpp"
#include "backup/transport/run_binding.hpp"
#include "backup/transport/tls_config.hpp"
#include "json/decode_error.hpp"

namespace quillstow::backup::host_transport {

// 300 s an attempt, 900 s a request, 0.2 s first back-off, 503 and 504 retried, one extra
// second per MiB of body, 3 attempts.
RetryPolicy host_policy();

// The host's reply records. Each reader skips unknown members, refuses a repeated member and
// anything after the value, and also takes the record as an array of its members in order.
struct HeadReply {
  bool present = false;
  std::optional<std::uint64_t> size;
  std::optional<std::string> sha256;
  friend bool operator==(const HeadReply&, const HeadReply&) = default;
};
struct MetaReply {
  std::string key;
  std::uint64_t size = 0;
  std::optional<std::string> sha256;
  std::optional<std::int64_t> modified_at;  // Unix seconds, from a host that tells it
  friend bool operator==(const MetaReply&, const MetaReply&) = default;
};
struct ListReply {
  std::vector<MetaReply> objects;
  friend bool operator==(const ListReply&, const ListReply&) = default;
};
struct SpaceReply {
  std::uint64_t available = 0;
  std::uint64_t reserved = 0;  // 0 when the host leaves it out
  friend bool operator==(const SpaceReply&, const SpaceReply&) = default;
};

std::expected<HeadReply, json::DecodeError> read_head_reply(std::string_view body);
std::expected<ListReply, json::DecodeError> read_list_reply(std::string_view body);
std::expected<SpaceReply, json::DecodeError> read_space_reply(std::string_view body);

// The error for an answer outside 2xx. `key` is given by the operations that name one object;
// only they turn a 404 with `code` "object_missing" into a missing object.
FileServiceError map_status(const TransportResponse& response, std::optional<std::string_view> key);

class HostTransport final : public BackupTransport {
 public:
  struct Private;
  HostTransport(Private, std::string destination_id, std::string base, std::vector<std::uint8_t> secret,
                std::shared_ptr<const TlsClientConfig> config, RequestTimer& timer);
  ~HostTransport() override;
  HostTransport(const HostTransport&) = delete;
  HostTransport& operator=(const HostTransport&) = delete;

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
  // The version is the SHA-256 of the bytes read; a conditional change sends it as `If-Match`,
  // which a host that keeps the condition answers 412 when the object changed or went. An older
  // host ignores the header and makes the change plainly (answered `Done`).
  std::expected<ConditionalChange, FileServiceError> put_object_if(std::string_view key,
                                                                   std::string_view bytes,
                                                                   std::string_view version) override;
  std::expected<ConditionalChange, FileServiceError> delete_object_if(std::string_view key,
                                                                      std::string_view version) override;
  std::string destination_id() const override { return destination_id_; }
  RunBinding* run_binding() override { return &binding_; }
  // `available` of the host's space reply; the reservation step asks again.
  std::expected<std::optional<std::uint64_t>, FileServiceError> available_space() override;
  void reservation_step() override;
  // Every request is an exchange on a connection of its own that shares nothing with another
  // but the read-only TLS configuration, so uploads may go out on as many threads as a run's
  // object work uses.
  std::size_t put_workers() const override;

  // The opener replaces a provisional id with the one in the destination's identity marker.
  void set_destination_id(std::string id) override { destination_id_ = std::move(id); }
  const std::string& base() const { return base_; }
  const RetryPolicy& policy() const { return policy_; }
  // The host address: `base` without "https://".
  std::string_view host() const { return std::string_view(base_).substr(8); }

  // The body a request sends, and what its signature covers: the body bytes, or a digest
  // computed beforehand for a body streamed from a spool.
  struct Body {
    RequestBody body;
    std::variant<std::string_view, Digest> signed_body;
  };
  // One logical request through the loop; `sink` makes it a streamed download. A 2xx body read
  // into memory may hold `reply_limit` bytes.
  std::expected<TransportResponse, FileServiceError> send_with_retry(
      HttpMethod method, const std::string& path, const Body& body, std::string_view content_type,
      ByteSink* sink = nullptr, std::uint64_t reply_limit = kMaxReplyBody,
      std::string_view if_none_match = {}, std::string_view if_match = {});

  // Replaces the retry policy the transport was built with.
  void set_policy(RetryPolicy policy) { policy_ = std::move(policy); }

 private:
  std::string destination_id_;
  std::string base_;
  std::vector<std::uint8_t> secret_;
  RetryPolicy policy_;
  std::shared_ptr<const TlsClientConfig> config_;
  RunBinding binding_;
  // The loop's monotonic clock and sleep.
  RequestTimer* timer_;
};

// Builds the transport (sends nothing). The address may be written after "https://"; one
// beginning with "http://" is refused as "endpoint_insecure", an empty one, one with another
// scheme or with a "/" as "endpoint_invalid". On a refusal the secret's bytes are overwritten
// with zeros where they lie; on success the transport takes them. The request loop waits by
// `timer`: the system's clock unless the opener gives another (a test that skips the back-off).
std::expected<std::unique_ptr<HostTransport>, FileServiceError> new_transport(
    std::string destination_id, std::string_view address, std::vector<std::uint8_t>&& secret,
    std::shared_ptr<const TlsClientConfig> config, RequestTimer& timer = RequestTimer::real());

// GET "/backup/space": (available, reserved). The transport must have a bound run.
std::expected<SpaceReply, FileServiceError> query_space(HostTransport& transport);

}  // namespace quillstow::backup::host_transport
