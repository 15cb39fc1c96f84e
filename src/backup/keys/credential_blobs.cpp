/*
 * Turns remote credentials into versioned JSON blobs and back, and prepares an access key for
 * request signing, wiping working copies of the secret on the way. Decoding checks the size, then
 * the JSON, then the version, then the values, and stops at the first failure. Object store blobs
 * end in validate_new_object_store_credential, so stored and newly typed keys meet the same rules.
 * validate_stored_secret_key then moves a key into the fixed buffer of SigningCredential.
 */
#include "backup/keys/credential_blobs.hpp"

#include <sodium.h>

#include "backup/keys/shared_secret.hpp"
#include "base/sha256.hpp"
#include "base/utf8.hpp"
#include "base/white_space.hpp"
#include "file_errors/backup_errors.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"

namespace quillstow {

// Copies at most kCapacity bytes and would cut a longer secret short; validate_stored_secret_key
// refuses such a secret before it gets here.
SigningCredential::SigningCredential(std::string access_key_id, std::string_view secret)
    : access_key_id_(std::move(access_key_id)), length_(std::min(secret.size(), kCapacity)) {
  std::copy_n(secret.data(), length_, buffer_.data());
}

SigningCredential::SigningCredential(SigningCredential&& other) noexcept
    : access_key_id_(std::move(other.access_key_id_)), buffer_(other.buffer_), length_(other.length_) {
  // Moving an array copies its bytes, so the source still holds the secret until it is wiped.
  other.wipe();
}

SigningCredential& SigningCredential::operator=(SigningCredential&& other) noexcept {
  // Without this test a self-move would wipe the only copy.
  if (this != &other) {
    access_key_id_ = std::move(other.access_key_id_);
    // The whole buffer is copied, so a 20-byte secret replacing a 40-byte one also puts zeros over
    // bytes 20 to 39.
    buffer_ = other.buffer_;
    length_ = other.length_;
    other.wipe();
  }
  return *this;
}

SigningCredential::~SigningCredential() { wipe(); }

void SigningCredential::wipe() {
  // sodium_memzero is not optimized away, as a plain memset just before destruction could be.
  sodium_memzero(buffer_.data(), buffer_.size());
  length_ = 0;
}

}  // namespace quillstow

namespace quillstow::credentials {

namespace {

FileServiceError invalid(std::string reason) { return fse::BackupCredentialInvalid{std::move(reason)}; }

// The blobs as read; their texts are wiped when the record goes.
struct HostBlob {
  std::uint32_t v = 0;
  std::string shared_secret;
  ~HostBlob() { wipe_text(shared_secret); }
};

struct ObjectStoreBlob {
  std::uint32_t v = 0;
  std::string access_key_id;
  std::string secret_access_key;
  ~ObjectStoreBlob() { wipe_text(secret_access_key); }
};

// Built once, on the first call. The quoted member names are the stored format: renaming one would
// make existing blobs unreadable.
const json::RecordCodec<HostBlob>& host_blob_codec() {
  static const json::RecordCodec<HostBlob> c(
      "HostCredentialBlob", {
                                json::required("v", &HostBlob::v, json::u32()),
                                json::required("shared_secret", &HostBlob::shared_secret, json::text()),
                            });
  return c;
}

const json::RecordCodec<ObjectStoreBlob>& object_store_blob_codec() {
  static const json::RecordCodec<ObjectStoreBlob> c(
      "CredentialBlob",
      {
          json::required("v", &ObjectStoreBlob::v, json::u32()),
          json::required("access_key_id", &ObjectStoreBlob::access_key_id, json::text()),
          json::required("secret_access_key", &ObjectStoreBlob::secret_access_key, json::text()),
      });
  return c;
}

// Compact JSON of the members, built where it can be wiped.
template <class F>
SecretBytes compact_object(F&& members) {
  json::Writer w(json::Style::Compact);
  w.begin_object();
  members(w);
  w.end_object();
  std::string text = w.take();
  // The plain string may be wiped only after `out` has been built from it.
  SecretBytes out(text);
  wipe_text(text);
  return out;
}

}  // namespace

std::expected<SecretBytes, FileServiceError> decode_host_blob(std::string_view blob) {
  // Checked before parsing, so an oversized text never reaches the JSON decoder; exactly 8192
  // bytes still pass.
  if (blob.size() > kMaxBlobBytes)
    return std::unexpected(invalid("the stored peer secret is implausibly large"));
  auto record = json::decode_text(host_blob_codec(), blob);
  if (!record) return std::unexpected(invalid("the stored peer secret could not be read"));
  // Version 1 alone is accepted here, while the object store blob also takes 0.
  if (record->v != 1)
    return std::unexpected(invalid("the stored peer secret was written by a newer version"));
  auto secret = backup::host_transport::parse_shared_secret(record->shared_secret);
  if (!secret) return std::unexpected(invalid("the stored peer secret is not usable"));
  SecretBytes out(*secret);
  // The parsed secret is a second plain copy, cleared once `out` holds the bytes.
  sodium_memzero(secret->data(), secret->size());
  return out;
}

std::expected<SecretBytes, FileServiceError> encode_host_blob(std::span<const std::uint8_t> shared_secret) {
  // Kept in a named string so that it can be wiped after the JSON is built; the lambda below only
  // refers to it.
  std::string hex = to_hex(shared_secret.data(), shared_secret.size());
  SecretBytes out = compact_object([&](json::Writer& w) {
    w.key("v");
    w.unsigned_integer(1);
    w.key("shared_secret");
    w.string(hex);
  });
  wipe_text(hex);
  return out;
}

std::expected<ObjectStoreCredential, FileServiceError> decode_object_store_blob(std::string_view blob) {
  if (blob.size() > kMaxBlobBytes)
    return std::unexpected(invalid("the stored credential is implausibly large"));
  auto record = json::decode_text(object_store_blob_codec(), blob);
  if (!record) return std::unexpected(invalid("the stored credential could not be read"));
  if (record->v > 1)
    return std::unexpected(invalid("the stored credential was written by a newer version of this app"));
  return validate_new_object_store_credential(record->access_key_id, record->secret_access_key);
}

std::expected<SecretBytes, FileServiceError> encode_object_store_blob(
    const ObjectStoreCredential& credential) {
  // JSON text has to be valid Unicode, so a secret with other bytes is refused before anything is
  // written.
  if (!utf8::is_valid(credential.secret_access_key.view()))
    return std::unexpected(invalid("the secret access key is not valid UTF-8"));
  return compact_object([&](json::Writer& w) {
    w.key("v");
    w.unsigned_integer(1);
    w.key("access_key_id");
    w.string(credential.access_key_id);
    w.key("secret_access_key");
    w.string(credential.secret_access_key.view());
  });
}

std::expected<ObjectStoreCredential, FileServiceError> validate_new_object_store_credential(
    std::string_view access_key_id, std::string_view secret_access_key) {
  // Only the ID is trimmed: " AK1 " becomes "AK1", while a secret keeps its spaces, and one made
  // only of spaces passes.
  const std::string_view id = trim_white_space(access_key_id);
  if (id.empty()) return std::unexpected(invalid("the access key ID is empty"));
  if (secret_access_key.empty()) return std::unexpected(invalid("the secret access key is empty"));
  return ObjectStoreCredential{std::string(id), SecretBytes(secret_access_key)};
}

std::expected<SigningCredential, FileServiceError> validate_stored_secret_key(
    ObjectStoreCredential credential) {
  // This view points into `credential`, so the secret there must stay in place until
  // SigningCredential has copied it; the return moves only the ID.
  const std::string_view secret = credential.secret_access_key.view();
  if (!utf8::is_valid(secret))
    return std::unexpected(invalid("the stored secret access key is not valid UTF-8"));
  if (secret.empty()) return std::unexpected(invalid("the stored secret access key is empty"));
  // The limit counts bytes, not characters: 100 two-byte characters are 200 bytes and are refused.
  if (secret.size() > SigningCredential::kCapacity)
    return std::unexpected(invalid("the stored secret access key is not a usable length"));
  return SigningCredential(std::move(credential.access_key_id), secret);
}

}  // namespace quillstow::credentials
