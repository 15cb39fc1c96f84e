// TLS client configurations for a paired host: TLS 1.3 and 1.2 with a fixed set of suites,
// groups and signature schemes, whose certificate check is the pin (or, while pairing, the
// capture of the one certificate the host presents) instead of a chain to an authority.
#pragma once

#include <openssl/ssl.h>

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "backup/format/fingerprint.hpp"
#include "file_errors/file_service_error.hpp"

namespace quillstow {

// The fingerprint of the latest certificate a capturing configuration's handshakes saw.
class CaptureSlot {
 public:
  std::optional<Fingerprint> get() const;
  void store(const Fingerprint& fp);

 private:
  mutable std::mutex mu_;
  std::optional<Fingerprint> captured_;
};

// Decides on the server's certificates in place of chain validation. OpenSSL still checks the
// handshake signature against the accepted certificate's key, so the host must hold the key.
class CertificateVerifier {
 public:
  virtual ~CertificateVerifier() = default;
  virtual std::string debug() const = 0;
  // `chain`: every certificate the server sent, end-entity first.
  virtual bool verify_server_certificate(std::span<X509* const> chain) const = 0;
};

// Accepts exactly one certificate whose DER SHA-256 equals the pin.
class PinnedCertificateVerifier final : public CertificateVerifier {
 public:
  explicit PinnedCertificateVerifier(const Fingerprint& expected) : expected_(expected) {}
  std::string debug() const override;
  bool verify_server_certificate(std::span<X509* const> chain) const override;

 private:
  Fingerprint expected_;
};

// Accepts exactly one certificate of any kind and records its fingerprint in the slot.
class CapturingCertificateVerifier final : public CertificateVerifier {
 public:
  explicit CapturingCertificateVerifier(std::shared_ptr<CaptureSlot> captured)
      : captured_(std::move(captured)) {}
  std::string debug() const override;
  bool verify_server_certificate(std::span<X509* const> chain) const override;

 private:
  std::shared_ptr<CaptureSlot> captured_;
};

// An OpenSSL client context with its verifier; immutable once built and shared by every
// connection made from it, on any thread.
class TlsClientConfig {
 public:
  TlsClientConfig(TlsClientConfig&&) noexcept = default;
  TlsClientConfig& operator=(TlsClientConfig&&) noexcept = default;

  SSL_CTX* ctx() const { return ctx_.get(); }
  const CertificateVerifier& verifier() const { return *verifier_; }

  // Builds the context around `verifier`; DestinationUnavailable "no usable TLS protocol
  // version" when OpenSSL refuses the versions, suites, groups or signature schemes.
  static std::expected<TlsClientConfig, FileServiceError> build(
      std::shared_ptr<const CertificateVerifier> verifier);

 private:
  struct CtxFree {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
  };
  TlsClientConfig(std::unique_ptr<SSL_CTX, CtxFree> ctx, std::shared_ptr<const CertificateVerifier> verifier)
      : ctx_(std::move(ctx)), verifier_(std::move(verifier)) {}
  std::unique_ptr<SSL_CTX, CtxFree> ctx_;
  std::shared_ptr<const CertificateVerifier> verifier_;  // the context's callback points at it
};

struct CapturingTlsConfig {
  TlsClientConfig config;
  std::shared_ptr<CaptureSlot> slot;
};

}  // namespace quillstow

namespace quillstow::backup::host_transport {

std::expected<TlsClientConfig, FileServiceError> tls_config_pinned(const Fingerprint& pin);
std::expected<std::shared_ptr<const TlsClientConfig>, FileServiceError> shared_tls_config_pinned(
    const Fingerprint& pin);
// For the first request of a pairing, when no pin exists yet: the slot, empty until a
// handshake has seen the host's certificate.
std::expected<CapturingTlsConfig, FileServiceError> tls_config_capturing();

}  // namespace quillstow::backup::host_transport
