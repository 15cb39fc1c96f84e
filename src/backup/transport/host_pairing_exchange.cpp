#include "backup/transport/host_pairing_exchange.hpp"

#include <sodium.h>

#include "backup/format/hex_text.hpp"
#include "backup/transport/host_exchange.hpp"
#include "backup/transport/host_pairing_crypto.hpp"
#include "backup/transport/object_store_transport.hpp"
#include "base/sha256.hpp"
#include "base/utf8.hpp"
#include "json/codec.hpp"
#include "json/record.hpp"

namespace quillstow::backup::host_pairing_short {

namespace {

struct HelloRequest {
  std::string client_msg;
};
struct HelloResponse {
  std::string host_msg;
  std::string session_id;
};
struct ConfirmRequest {
  std::string session_id;
  std::string client_confirmation;
};
struct ConfirmResponse {
  std::string host_confirmation;
  std::string sealed_bundle;
};

const json::RecordCodec<HelloRequest>& hello_request_codec() {
  static const json::RecordCodec<HelloRequest> c(
      "HelloRequest", {
                          json::required("client_msg", &HelloRequest::client_msg, json::text()),
                      });
  return c;
}
const json::RecordCodec<HelloResponse>& hello_response_codec() {
  static const json::RecordCodec<HelloResponse> c(
      "HelloResponse", {
                           json::required("host_msg", &HelloResponse::host_msg, json::text()),
                           json::required("session_id", &HelloResponse::session_id, json::text()),
                       });
  return c;
}
const json::RecordCodec<ConfirmRequest>& confirm_request_codec() {
  static const json::RecordCodec<ConfirmRequest> c(
      "ConfirmRequest",
      {
          json::required("session_id", &ConfirmRequest::session_id, json::text()),
          json::required("client_confirmation", &ConfirmRequest::client_confirmation, json::text()),
      });
  return c;
}
const json::RecordCodec<ConfirmResponse>& confirm_response_codec() {
  static const json::RecordCodec<ConfirmResponse> c(
      "ConfirmResponse",
      {
          json::required("host_confirmation", &ConfirmResponse::host_confirmation, json::text()),
          json::required("sealed_bundle", &ConfirmResponse::sealed_bundle, json::text()),
      });
  return c;
}

std::string hex(std::span<const std::uint8_t> bytes) { return to_hex(bytes.data(), bytes.size()); }

// Wipes a byte buffer that held key material when it goes.
struct Wiped {
  std::vector<std::uint8_t>& bytes;
  ~Wiped() { sodium_memzero(bytes.data(), bytes.size()); }
};

}  // namespace

std::string_view failure_name(PairingFailure failure) {
  switch (failure) {
    case PairingFailure::CodeUnreadable:
      return "CodeUnreadable";
    case PairingFailure::HostUnreachable:
      return "HostUnreachable";
    case PairingFailure::SecureChannelFailed:
      return "SecureChannelFailed";
    case PairingFailure::HostRefused:
      return "HostRefused";
    case PairingFailure::ReplyNotUnderstood:
      return "ReplyNotUnderstood";
    case PairingFailure::AuthenticationFailed:
      return "AuthenticationFailed";
  }
  return "ReplyNotUnderstood";
}

std::expected<std::string, PairingFailure> post(const std::shared_ptr<const TlsClientConfig>& config,
                                                std::string_view address, std::string_view path,
                                                std::string_view body, Duration allowance) {
  const host_transport::HostRequest request{
      body, address, path, {}, {}, {}, HttpMethod::Post, host_transport::kMaxReplyBody};
  auto answer = host_transport::exchange(config, request, allowance);
  if (!answer) return std::unexpected(PairingFailure::HostUnreachable);
  if (answer->status == 200) return std::move(answer->body);
  if (answer->status == 401 || answer->status == 403 || answer->status == 404)
    return std::unexpected(PairingFailure::HostRefused);
  return std::unexpected(PairingFailure::ReplyNotUnderstood);
}

std::expected<PairingTransport::Hello, PairingFailure> PairingTransport::hello(std::string_view body) const {
  auto capturing = host_transport::tls_config_capturing();
  if (!capturing) return std::unexpected(PairingFailure::HostUnreachable);
  const auto slot = capturing->slot;
  const auto config = std::make_shared<const TlsClientConfig>(std::move(capturing->config));
  auto reply = post(config, address_, "/pair/hello", body, allowance_);
  if (!reply) return std::unexpected(reply.error());
  const auto fingerprint = slot->get();
  if (!fingerprint) return std::unexpected(PairingFailure::HostUnreachable);
  return Hello{std::move(*reply), *fingerprint};
}

std::expected<std::string, PairingFailure> PairingTransport::confirm(const Fingerprint& pin,
                                                                     std::string_view body) const {
  auto pinned = host_transport::shared_tls_config_pinned(pin);
  if (!pinned) return std::unexpected(PairingFailure::HostUnreachable);
  auto reply = post(*pinned, address_, "/pair/confirm", body, allowance_);
  if (!reply && reply.error() == PairingFailure::HostUnreachable)
    return std::unexpected(PairingFailure::SecureChannelFailed);
  return reply;
}

std::expected<LongPairingCode, PairingFailure> pair(const PairingTransport& transport,
                                                    const ShortSecret& secret) {
  using host_pairing::derive_keys;
  auto start = host_pairing::start_spake2(secret);
  const auto& client_msg = start.message;

  auto hello = transport.hello(json::encode(hello_request_codec(), HelloRequest{hex(client_msg)}));
  if (!hello) return std::unexpected(hello.error());
  auto hello_reply = json::decode_text(hello_response_codec(), hello->body);
  if (!hello_reply) return std::unexpected(PairingFailure::ReplyNotUnderstood);
  auto host_msg = hex_text::decode(hello_reply->host_msg);
  if (!host_msg) return std::unexpected(PairingFailure::ReplyNotUnderstood);

  auto shared = host_pairing::finish_spake2(start.state, *host_msg);
  if (!shared) return std::unexpected(PairingFailure::ReplyNotUnderstood);
  const auto tt = host_pairing::transcript(hello->fingerprint, client_msg, *host_msg);
  host_pairing::PairingKeys keys;
  derive_keys(*shared, tt, keys);
  sodium_memzero(shared->data(), shared->size());

  auto confirmed =
      transport.confirm(hello->fingerprint,
                        json::encode(confirm_request_codec(),
                                     ConfirmRequest{hello_reply->session_id, hex(keys.client_confirmation)}));
  if (!confirmed) return std::unexpected(confirmed.error());
  auto confirm_reply = json::decode_text(confirm_response_codec(), *confirmed);
  if (!confirm_reply) return std::unexpected(PairingFailure::ReplyNotUnderstood);
  auto host_confirmation = hex_text::decode(confirm_reply->host_confirmation);
  if (!host_confirmation) return std::unexpected(PairingFailure::ReplyNotUnderstood);
  if (!host_pairing::confirmation(keys.host_confirmation, *host_confirmation))
    return std::unexpected(PairingFailure::AuthenticationFailed);

  auto sealed = hex_text::decode(confirm_reply->sealed_bundle);
  if (!sealed) return std::unexpected(PairingFailure::ReplyNotUnderstood);
  auto opened = host_pairing::open_sealed_bundle(keys, tt, *sealed);
  if (!opened) return std::unexpected(PairingFailure::AuthenticationFailed);
  Wiped wipe_opened{*opened};
  const std::string_view text(reinterpret_cast<const char*>(opened->data()), opened->size());
  if (!utf8::is_valid(text)) return std::unexpected(PairingFailure::ReplyNotUnderstood);
  auto code = host_pairing::parse_long_code(text);
  if (!code) return std::unexpected(PairingFailure::ReplyNotUnderstood);
  return std::move(*code);
}

std::expected<LongPairingCode, PairingFailure> pair_with_code(std::string_view address,
                                                              std::string_view short_code) {
  auto secret = parse_short_code(short_code);
  if (!secret) return std::unexpected(PairingFailure::CodeUnreadable);
  auto endpoint = transport::check_endpoint(address);
  if (!endpoint) {
    sodium_memzero(secret->data(), secret->size());
    return std::unexpected(PairingFailure::HostUnreachable);
  }
  auto result = pair(PairingTransport(std::move(*endpoint)), *secret);
  sodium_memzero(secret->data(), secret->size());
  return result;
}

}  // namespace quillstow::backup::host_pairing_short
