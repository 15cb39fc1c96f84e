#include "backup/transport/object_store_http.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <climits>
#include <mutex>

#include "base/white_space.hpp"

namespace quillstow::backup::transport {

namespace {

bool is_3xx(std::uint16_t s) { return s >= 300 && s < 400; }

struct Transfer {
  HttpMethod method;
  ByteSink* sink = nullptr;  // where a 2xx body goes; memory otherwise
  std::uint64_t* delivered = nullptr;
  ByteSource* upload = nullptr;
  std::uint64_t reply_limit = kMaxReplyBytes;  // a 2xx body held in memory

  std::uint16_t status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::uint64_t> declared;
  std::string body;
  std::uint64_t received = 0;
  bool head_done = false;
  bool too_large = false;
  bool redirect = false;
  bool sink_failed = false;
  bool upload_failed = false;
};

// The most the body of the answer under way may hold: an object streamed to the sink or asked
// for whole keeps the object limit; error replies and other answers are small.
std::uint64_t body_limit(const Transfer& t) {
  if (!is_2xx(t.status)) return kMaxReplyBytes;
  return t.sink ? kMaxResponseBytes : t.reply_limit;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    auto sp = line.find(' ');
    t.status = 0;
    if (sp != std::string_view::npos && line.size() >= sp + 4) {
      unsigned v = 0;
      for (std::size_t i = sp + 1; i < sp + 4; ++i) v = v * 10 + static_cast<unsigned>(line[i] - '0');
      t.status = static_cast<std::uint16_t>(v);
    }
    t.headers.clear();
    t.declared.reset();
    return n;
  }
  if (line.empty()) {
    if (t.status < 200) return n;  // an interim answer; the final one follows
    t.head_done = true;
    if (is_3xx(t.status)) {
      t.redirect = true;
      return 0;
    }
    if (t.method != HttpMethod::Head && t.declared && *t.declared > body_limit(t)) {
      t.too_large = true;
      return 0;
    }
    return n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  std::string name(trim_white_space(line.substr(0, colon)));
  std::string value(trim_white_space(line.substr(colon + 1)));
  if (ascii_iequals(name, "content-length") && !t.declared) t.declared = parse_content_length(value);
  t.headers.emplace_back(std::move(name), std::move(value));
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t.received + n > body_limit(t)) {
    t.too_large = true;
    return 0;
  }
  t.received += n;
  if (t.sink && is_2xx(t.status)) {
    if (!write_all(*t.sink, ByteSpan(reinterpret_cast<const std::uint8_t*>(data), n))) {
      t.sink_failed = true;
      return 0;
    }
    *t.delivered += n;
  } else {
    t.body.append(data, n);
  }
  return n;
}

std::size_t on_upload(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  auto got = read_full(*t.upload, MutableByteSpan(reinterpret_cast<std::uint8_t*>(buffer), size * count));
  if (!got) {
    t.upload_failed = true;
    return CURL_READFUNC_ABORT;
  }
  return *got;
}

// Gives the connection the agent's certificate authorities, in place of the empty store libcurl
// made without a CA file or folder of its own.
CURLcode use_trust(CURL*, void* ssl_ctx, void* trust) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(trust));
  return CURLE_OK;
}

// "name:port:127.0.0.1" for a request host the agent resolves to the loopback address.
std::optional<std::string> loopback_entry(const HttpAgentOptions& options, std::string_view host) {
  std::string_view name = host;
  std::string_view port = "443";
  if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    port = host.substr(colon + 1);
  }
  if (std::find(options.loopback_hosts.begin(), options.loopback_hosts.end(), name) ==
      options.loopback_hosts.end())
    return std::nullopt;
  return std::string(name) + ':' + std::string(port) + ":127.0.0.1";
}

// Lends a handle of the agent for one transfer and gives it back afterwards.
class Lease {
 public:
  explicit Lease(HttpAgent& agent) : agent_(agent), handle_(static_cast<CURL*>(agent.take_handle())) {}
  ~Lease() { agent_.give_back(handle_); }
  CURL* get() const { return handle_; }

 private:
  HttpAgent& agent_;
  CURL* handle_;
};

std::expected<Transfer, TransportFailure> perform(HttpAgent& agent, const HttpRequest& request,
                                                  Duration timeout, ByteSink* sink,
                                                  std::uint64_t* delivered) {
  if (request.method == HttpMethod::Post)
    return std::unexpected(TransportFailure{TransportFailureKind::MethodUnsupported, {}});
  Transfer t;
  t.method = request.method;
  t.sink = sink;
  t.delivered = delivered;
  t.reply_limit = request.reply_limit;

  std::optional<SpanSource> in_memory;
  std::optional<std::uint64_t> upload_length;
  if (request.method == HttpMethod::Put && request.body) {
    if (const auto* bytes = std::get_if<std::string_view>(request.body)) {
      in_memory.emplace(*bytes);
      t.upload = &*in_memory;
      upload_length = bytes->size();
    } else if (const auto* body = std::get_if<StreamedBody>(request.body)) {
      if (!request.reader)
        return std::unexpected(TransportFailure{TransportFailureKind::Connection, "no reader for the body"});
      t.upload = request.reader;
      upload_length = body->length;
    }
  }

  Lease lease(agent);
  CURL* curl = lease.get();
  if (!curl) return std::unexpected(TransportFailure{TransportFailureKind::Connection, "no_client"});
  X509_STORE* trust = agent.trust();
  if (!trust)
    return std::unexpected(
        TransportFailure{TransportFailureKind::Connection, curl_easy_strerror(CURLE_SSL_CACERT_BADFILE)});
  curl_easy_reset(curl);
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(std::clamp<long long>(ms, 1, LONG_MAX)));
  curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, use_trust);
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, trust);
  curl_slist* resolve = nullptr;
  if (auto entry = loopback_entry(agent.options(), request.host)) {
    resolve = curl_slist_append(resolve, entry->c_str());
    curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve);
  }
  curl_slist* headers = nullptr;
  for (const auto& [n, v] : request.headers) headers = curl_slist_append(headers, (n + ": " + v).c_str());
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  switch (request.method) {
    case HttpMethod::Get:
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
      break;
    case HttpMethod::Head:
      curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
      break;
    case HttpMethod::Delete:
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE");
      break;
    case HttpMethod::Put:
      curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(curl, CURLOPT_READFUNCTION, on_upload);
      curl_easy_setopt(curl, CURLOPT_READDATA, &t);
      curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(upload_length.value_or(0)));
      if (!t.upload) {
        in_memory.emplace(std::string_view{});
        t.upload = &*in_memory;
      }
      break;
    case HttpMethod::Post:
      break;
  }
  const CURLcode rc = curl_easy_perform(curl);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_RESOLVE, nullptr);
  curl_slist_free_all(headers);
  curl_slist_free_all(resolve);

  if (t.redirect) return std::unexpected(TransportFailure{TransportFailureKind::RedirectRefused, {}});
  if (t.too_large) return std::unexpected(TransportFailure{TransportFailureKind::ResponseTooLarge, {}});
  if (t.sink_failed)
    return std::unexpected(TransportFailure{TransportFailureKind::Connection, "sink_write_failed"});
  if (t.upload_failed)
    return std::unexpected(TransportFailure{TransportFailureKind::Connection, "body_read_failed"});
  if (rc == CURLE_OPERATION_TIMEDOUT)
    return std::unexpected(TransportFailure{TransportFailureKind::Timeout, {}});
  // The body ended before its declared length (with or without a clean TLS close): an answer
  // whose reader finds it short.
  if (t.head_done && t.declared && t.received < *t.declared &&
      (rc == CURLE_PARTIAL_FILE || rc == CURLE_RECV_ERROR || rc == CURLE_GOT_NOTHING))
    return t;
  if (rc != CURLE_OK)
    return std::unexpected(TransportFailure{TransportFailureKind::Connection, curl_easy_strerror(rc)});
  return t;
}

void init_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

PendingResponse pending_of(Transfer t, bool ended_early) {
  PendingResponse p;
  p.response.status = t.status;
  p.response.headers = std::move(t.headers);
  p.response.body = std::move(t.body);
  p.declared_length = t.declared;
  p.ended_early = ended_early;
  return p;
}

}  // namespace

std::optional<std::uint64_t> parse_content_length(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, c - '0', &v)) return std::nullopt;
  }
  return v;
}

void TrustStoreFree::operator()(x509_store_st* store) const { X509_STORE_free(store); }

TrustStore trust_store(const HttpAgentOptions& options) {
  init_curl();
  // libcurl's built-in CA file and folder, as a connection of its own would read them.
  const char* ca_file = nullptr;
  const char* ca_folder = nullptr;
  if (CURL* curl = curl_easy_init()) {
    curl_easy_getinfo(curl, CURLINFO_CAINFO, &ca_file);
    curl_easy_getinfo(curl, CURLINFO_CAPATH, &ca_folder);
    curl_easy_cleanup(curl);
  }
  TrustStore store(X509_STORE_new());
  if (!store) return nullptr;
  if (ca_file && X509_STORE_load_file(store.get(), ca_file) != 1) return nullptr;
  if (ca_folder && X509_STORE_load_path(store.get(), ca_folder) != 1) return nullptr;
  if (!options.extra_ca_file.empty() && X509_STORE_load_file(store.get(), options.extra_ca_file.c_str()) != 1)
    return nullptr;
  // What libcurl sets on a store of its own: a certificate of the store ends the chain.
  X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  return store;
}

X509_STORE* HttpAgent::trust() {
  std::lock_guard lock(mu_);
  if (!trust_) trust_ = trust_store(options_);
  return trust_.get();
}

HttpAgent::HttpAgent(HttpAgentOptions options) : options_(std::move(options)) { init_curl(); }

HttpAgent::~HttpAgent() {
  for (void* h : idle_) curl_easy_cleanup(static_cast<CURL*>(h));
}

void* HttpAgent::take_handle() {
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      void* h = idle_.back();
      idle_.pop_back();
      return h;
    }
  }
  return curl_easy_init();
}

void HttpAgent::give_back(void* handle) {
  if (!handle) return;
  std::lock_guard lock(mu_);
  idle_.push_back(handle);
}

std::unique_ptr<HttpAgent> http_agent(HttpAgentOptions options) {
  return std::make_unique<HttpAgent>(std::move(options));
}

std::expected<PendingResponse, TransportFailure> send(HttpAgent& agent, const HttpRequest& request,
                                                      Duration timeout) {
  auto t = perform(agent, request, timeout, nullptr, nullptr);
  if (!t) return std::unexpected(std::move(t.error()));
  const bool early = t->declared && t->received < *t->declared;
  return pending_of(std::move(*t), early);
}

std::expected<TransportResponse, TransportFailure> read_body(PendingResponse pending, HttpMethod method) {
  if (is_3xx(pending.response.status))
    return std::unexpected(TransportFailure{TransportFailureKind::RedirectRefused, {}});
  if (method == HttpMethod::Head) return std::move(pending.response);
  if (pending.declared_length && *pending.declared_length > kMaxResponseBytes)
    return std::unexpected(TransportFailure{TransportFailureKind::ResponseTooLarge, {}});
  if (pending.response.body.size() > kMaxResponseBytes)
    return std::unexpected(TransportFailure{TransportFailureKind::ResponseTooLarge, {}});
  if (pending.ended_early ||
      (pending.declared_length && pending.response.body.size() < *pending.declared_length))
    return std::unexpected(TransportFailure{TransportFailureKind::ShortRead, {}});
  return std::move(pending.response);
}

std::expected<TransportResponse, TransportFailure> receive_to_sink(HttpAgent& agent,
                                                                   const HttpRequest& request,
                                                                   Duration timeout, ByteSink& sink,
                                                                   std::uint64_t& delivered) {
  auto t = perform(agent, request, timeout, &sink, &delivered);
  if (!t) return std::unexpected(std::move(t.error()));
  if (!is_2xx(t->status)) {
    const bool early = t->declared && t->received < *t->declared;
    return read_body(pending_of(std::move(*t), early), request.method);
  }
  if (!sink.flush())
    return std::unexpected(TransportFailure{TransportFailureKind::Connection, "sink_write_failed"});
  if (t->declared && t->received < *t->declared)
    return std::unexpected(TransportFailure{TransportFailureKind::ShortRead, {}});
  TransportResponse response;
  response.status = t->status;
  response.headers = std::move(t->headers);
  response.streamed = delivered;
  return response;
}

}  // namespace quillstow::backup::transport
