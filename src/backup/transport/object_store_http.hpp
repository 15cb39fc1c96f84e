// The object store's HTTPS client on libcurl (OpenSSL): no proxy from the environment, no
// redirects, every status handed back with its body, the system's certificate authorities and
// a whole-request time-out per attempt; and one attempt's send, body reading and streaming.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backup/format/byte_stream.hpp"
#include "backup/transport/remote_request.hpp"

struct x509_store_st;  // OpenSSL's X509_STORE

namespace quillstow::backup::transport {

// The largest body an answer may carry (2 GiB): an object's.
inline constexpr std::uint64_t kMaxResponseBytes = 2147483648ULL;
// The largest body of any other answer held in memory: an error reply or a listing page (8 MiB).
// A store that sends more is refused as it sends it, so that a hostile or broken store cannot
// make the client hold gigabytes for an answer that is only read for a code or a page of keys.
inline constexpr std::uint64_t kMaxReplyBytes = 8388608ULL;

// What an agent trusts and where it finds hosts besides the system's own: one more
// certificate-authority file, and host names that resolve to 127.0.0.1 (so that virtual-hosted
// names reach a store on this machine). The program's agents take neither; a local stand-in
// store, in the tests and the benchmarks, takes both.
struct HttpAgentOptions {
  std::string extra_ca_file;
  std::vector<std::string> loopback_hosts;
};

struct TrustStoreFree {
  void operator()(x509_store_st* store) const;
};
using TrustStore = std::unique_ptr<x509_store_st, TrustStoreFree>;

// The certificate authorities a connection verifies the store against: libcurl's own (its CA
// file and CA folder), then the options' extra file. Null when a file of them cannot be read.
TrustStore trust_store(const HttpAgentOptions& options);

// Keeps idle libcurl handles (and so their open connections) for the next request, and the
// certificate authorities its connections verify against, read once for all of them (libcurl
// would read its CA file anew for every connection); any thread may take a handle.
class HttpAgent {
 public:
  explicit HttpAgent(HttpAgentOptions options);
  ~HttpAgent();
  HttpAgent(const HttpAgent&) = delete;
  HttpAgent& operator=(const HttpAgent&) = delete;

  const HttpAgentOptions& options() const { return options_; }
  void* take_handle();
  void give_back(void* handle);
  // The agent's certificate authorities, read on first use; null while they cannot be read.
  x509_store_st* trust();

 private:
  HttpAgentOptions options_;
  std::mutex mu_;
  std::vector<void*> idle_;
  TrustStore trust_;
};

std::unique_ptr<HttpAgent> http_agent(HttpAgentOptions options = {});

struct HttpRequest {
  HttpMethod method;
  std::string url;   // base URL, path and '?' query when there is one
  std::string host;  // the request host, as in the host header
  std::vector<std::pair<std::string, std::string>> headers;
  const RequestBody* body = nullptr;
  // For a streamed body: this attempt's reader, at the body's first byte; read once.
  ByteSource* reader = nullptr;
  // The most a 2xx body read into memory may hold: `kMaxResponseBytes` for an object read
  // whole. Any other status's body, and a streamed body, keep their own limits.
  std::uint64_t reply_limit = kMaxReplyBytes;
};

// An answer whose body arrived but is not checked yet.
struct PendingResponse {
  TransportResponse response;
  std::optional<std::uint64_t> declared_length;
  bool ended_early = false;  // the connection closed before the declared end
};

std::expected<PendingResponse, TransportFailure> send(HttpAgent& agent, const HttpRequest& request,
                                                      Duration timeout);

// The answer with its body checked against its declared length and the size limit.
std::expected<TransportResponse, TransportFailure> read_body(PendingResponse pending, HttpMethod method);

// Sends; a 2xx body goes to `sink` (counted in `delivered` as the sink takes it), any other
// answer is read into memory.
std::expected<TransportResponse, TransportFailure> receive_to_sink(HttpAgent& agent,
                                                                   const HttpRequest& request,
                                                                   Duration timeout, ByteSink& sink,
                                                                   std::uint64_t& delivered);

// A content-length value: unsigned decimal, one leading '+' allowed.
std::optional<std::uint64_t> parse_content_length(std::string_view text);

}  // namespace quillstow::backup::transport
