// The credentials of remote destinations as the Secret Service keeps them: the compact JSON
// blobs of a paired host's shared secret and of an object store's access key pair, their
// checks, and the fixed-size form that request signing takes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "backup/keys/secret_bytes.hpp"
#include "file_errors/file_service_error.hpp"

namespace quillstow {

struct HostCredential {
  SecretBytes shared_secret;  // at least 16 bytes
  friend bool operator==(const HostCredential&, const HostCredential&) = default;
};

struct ObjectStoreCredential {
  std::string access_key_id;      // trimmed
  SecretBytes secret_access_key;  // as typed
  friend bool operator==(const ObjectStoreCredential&, const ObjectStoreCredential&) = default;
};

// An access key pair for signing: the secret in a 128-byte buffer, zero past its length. It is
// never copied: moving it takes the secret and leaves the source wiped.
class SigningCredential {
 public:
  static constexpr std::size_t kCapacity = 128;
  SigningCredential(std::string access_key_id, std::string_view secret);
  SigningCredential(SigningCredential&& other) noexcept;
  SigningCredential& operator=(SigningCredential&& other) noexcept;
  SigningCredential(const SigningCredential&) = delete;
  SigningCredential& operator=(const SigningCredential&) = delete;
  ~SigningCredential();

  const std::string& access_key_id() const { return access_key_id_; }
  std::string_view secret() const { return {reinterpret_cast<const char*>(buffer_.data()), length_}; }
  // Overwrites the buffer with zeros and sets the length to 0.
  void wipe();
  // The whole buffer, wiped or not (for checks that nothing of the secret is left).
  const std::array<std::uint8_t, kCapacity>& buffer() const { return buffer_; }

 private:
  std::string access_key_id_;
  std::array<std::uint8_t, kCapacity> buffer_{};
  std::size_t length_ = 0;  // 1 to 128
};

}  // namespace quillstow

namespace quillstow::credentials {

inline constexpr std::size_t kMaxBlobBytes = 8192;

std::expected<SecretBytes, FileServiceError> decode_host_blob(std::string_view blob);
std::expected<SecretBytes, FileServiceError> encode_host_blob(std::span<const std::uint8_t> shared_secret);
std::expected<ObjectStoreCredential, FileServiceError> decode_object_store_blob(std::string_view blob);
std::expected<SecretBytes, FileServiceError> encode_object_store_blob(
    const ObjectStoreCredential& credential);

// The ID trimmed of white space and not blank; the secret not empty and kept as typed.
std::expected<ObjectStoreCredential, FileServiceError> validate_new_object_store_credential(
    std::string_view access_key_id, std::string_view secret_access_key);
// UTF-8, 1 to 128 bytes; the credential handed in is wiped in every case.
std::expected<SigningCredential, FileServiceError> validate_stored_secret_key(
    ObjectStoreCredential credential);

}  // namespace quillstow::credentials
