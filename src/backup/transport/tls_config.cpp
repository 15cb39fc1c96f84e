/*
 * Builds OpenSSL client contexts that leave the judgement of the server's certificate to a
 * verifier object. The functions at the end choose a pinned or capturing verifier and hand it to
 * the build, which registers a raw pointer to it with OpenSSL. During a handshake OpenSSL calls
 * back with the certificates sent, and the verifier accepts only a lone one, identified by the
 * SHA-256 of its DER form. The capturing verifier writes that digest to a mutex-guarded slot,
 * which the caller reads once a handshake has run.
 */
#include "backup/transport/tls_config.hpp"

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <vector>

#include "file_errors/backup_errors.hpp"

namespace quillstow {

namespace {

constexpr const char* kTls13Suites =
    "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";
constexpr const char* kTls12Suites =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305";
constexpr const char* kGroups = "X25519:P-256:P-384";
// TLS 1.3 does not allow the rsa_pkcs1 schemes for handshake signatures, so those entries serve
// TLS 1.2 hosts.
constexpr const char* kSignatureSchemes =
    "ecdsa_secp384r1_sha384:ecdsa_secp256r1_sha256:ed25519:rsa_pss_rsae_sha512:rsa_pss_rsae_sha384:"
    "rsa_pss_rsae_sha256:rsa_pkcs1_sha512:rsa_pkcs1_sha384:rsa_pkcs1_sha256";

// The SHA-256 of the certificate's DER bytes exactly as they came in the handshake.
std::optional<Fingerprint> fingerprint_of(X509* cert) {
  // A null `der` makes i2d_X509 allocate the buffer, which then belongs to this function.
  unsigned char* der = nullptr;
  const int len = i2d_X509(cert, &der);
  if (len <= 0) return std::nullopt;
  Fingerprint fp;
  unsigned int out_len = 0;
  // The result is kept in `ok` so that the buffer is freed on both outcomes; the digest must fill
  // the whole array.
  const bool ok =
      EVP_Digest(der, static_cast<std::size_t>(len), fp.bytes.data(), &out_len, EVP_sha256(), nullptr) == 1 &&
      out_len == fp.bytes.size();
  OPENSSL_free(der);
  if (!ok) return std::nullopt;
  return fp;
}

// Only the end-entity certificate may come: a chain would let a pinned key vouch for others.
std::optional<Fingerprint> single_certificate(std::span<X509* const> chain) {
  if (chain.size() != 1) return std::nullopt;
  return fingerprint_of(chain[0]);
}

// Replaces OpenSSL's chain validation: what the peer sent goes to the verifier alone.
int verify_callback(X509_STORE_CTX* store, void* arg) {
  // This is the raw pointer registered in `build`, so a TlsClientConfig must outlive the
  // handshakes made from its context.
  const auto* verifier = static_cast<const CertificateVerifier*>(arg);
  // The get0 calls lend their certificates: the pointers gathered here are good only for this
  // callback and must not be freed.
  STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(store);
  std::vector<X509*> chain;
  if (sent) {
    for (int i = 0; i < sk_X509_num(sent); ++i) chain.push_back(sk_X509_value(sent, i));
  } else if (X509* leaf = X509_STORE_CTX_get0_cert(store)) {
    chain.push_back(leaf);
  }
  if (verifier->verify_server_certificate(chain)) {
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
  }
  X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
  return 0;
}

}  // namespace

std::optional<Fingerprint> CaptureSlot::get() const {
  std::lock_guard lock(mu_);
  return captured_;
}

void CaptureSlot::store(const Fingerprint& fp) {
  std::lock_guard lock(mu_);
  captured_ = fp;
}

std::string PinnedCertificateVerifier::debug() const {
  return "PinnedCertificateVerifier { expected: " + expected_.debug() + ", provider: OpenSSL }";
}

bool PinnedCertificateVerifier::verify_server_certificate(std::span<X509* const> chain) const {
  const auto fp = single_certificate(chain);
  return fp && *fp == expected_;
}

std::string CapturingCertificateVerifier::debug() const {
  const auto fp = captured_->get();
  return "CapturingCertificateVerifier { captured: " +
         (fp ? "Some(" + fp->debug() + ")" : std::string("None")) + ", provider: OpenSSL }";
}

bool CapturingCertificateVerifier::verify_server_certificate(std::span<X509* const> chain) const {
  const auto fp = single_certificate(chain);
  if (!fp) return false;
  // This runs before the host has proved it holds the key, so a filled slot shows what was
  // presented, not that the handshake completed.
  captured_->store(*fp);
  return true;
}

std::expected<TlsClientConfig, FileServiceError> TlsClientConfig::build(
    std::shared_ptr<const CertificateVerifier> verifier) {
  const auto refused = [] {
    return std::unexpected(FileServiceError(fse::DestinationUnavailable{"no usable TLS protocol version"}));
  };
  std::unique_ptr<SSL_CTX, CtxFree> ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return refused();
  SSL_CTX* c = ctx.get();
  if (SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(c, TLS1_3_VERSION) != 1 ||
      SSL_CTX_set_ciphersuites(c, kTls13Suites) != 1 || SSL_CTX_set_cipher_list(c, kTls12Suites) != 1 ||
      SSL_CTX_set1_groups_list(c, kGroups) != 1 || SSL_CTX_set1_sigalgs_list(c, kSignatureSchemes) != 1)
    return refused();
  // A resumed session sends no certificate again and would pass the verifier by, hence tickets and
  // the session cache are turned off.
  SSL_CTX_set_options(c, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION | SSL_OP_NO_TICKET);
  SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_OFF);
  // Without SSL_VERIFY_PEER a client handshake would go on even when the callback returns 0.
  SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(c, verify_callback, const_cast<CertificateVerifier*>(verifier.get()));
  // Moving the shared_ptr leaves the verifier at the same address, so the pointer just registered
  // stays valid.
  return TlsClientConfig(std::move(ctx), std::move(verifier));
}

}  // namespace quillstow

namespace quillstow::backup::host_transport {

std::expected<TlsClientConfig, FileServiceError> tls_config_pinned(const Fingerprint& pin) {
  return TlsClientConfig::build(std::make_shared<const PinnedCertificateVerifier>(pin));
}

std::expected<std::shared_ptr<const TlsClientConfig>, FileServiceError> shared_tls_config_pinned(
    const Fingerprint& pin) {
  auto config = tls_config_pinned(pin);
  if (!config) return std::unexpected(config.error());
  return std::make_shared<const TlsClientConfig>(std::move(*config));
}

std::expected<CapturingTlsConfig, FileServiceError> tls_config_capturing() {
  // The verifier and the returned struct share this slot, so it is copied into the verifier first
  // and moved out only at the end.
  auto slot = std::make_shared<CaptureSlot>();
  auto config = TlsClientConfig::build(std::make_shared<const CapturingCertificateVerifier>(slot));
  if (!config) return std::unexpected(config.error());
  return CapturingTlsConfig{std::move(*config), std::move(slot)};
}

}  // namespace quillstow::backup::host_transport
