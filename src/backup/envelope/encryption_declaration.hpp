// The encryption declaration an encrypted destination keeps at its top level: the record, its
// JSON form, the version rules every reader applies, the check before its cipher parameters are
// trusted, and the public summary that generation manifests carry.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "file_errors/file_service_error.hpp"
#include "json/decode_error.hpp"
#include "json/value.hpp"

namespace quillstow {

struct KdfDeclaration {
  std::string id;       // "argon2id"
  std::string version;  // "0x13"
  std::uint32_t m_cost_kib = 0;
  std::uint32_t t_cost = 0;
  std::uint32_t p_cost = 0;
  std::string salt;  // base64 of 16 random bytes

  static std::expected<KdfDeclaration, json::DecodeError> deserialize(std::string_view bytes);
  friend bool operator==(const KdfDeclaration&, const KdfDeclaration&) = default;
};

struct AeadDeclaration {
  std::string id;  // "xchacha20poly1305"
  std::uint64_t nonce_len = 0;
  std::uint64_t tag_len = 0;
  std::uint64_t overhead = 0;
  std::optional<std::uint32_t> chunk_bytes;  // none: left out of the written form

  static std::expected<AeadDeclaration, json::DecodeError> deserialize(std::string_view bytes);
  friend bool operator==(const AeadDeclaration&, const AeadDeclaration&) = default;
};

struct KeyNamingDeclaration {
  std::string scheme;

  static std::expected<KeyNamingDeclaration, json::DecodeError> deserialize(std::string_view bytes);
  friend bool operator==(const KeyNamingDeclaration&, const KeyNamingDeclaration&) = default;
};

struct EncryptionDeclaration {
  std::uint32_t declaration_version = 0;
  KdfDeclaration kdf;
  AeadDeclaration aead;
  std::string nonce_scheme;
  KeyNamingDeclaration key_naming;
  std::string wrapped_dek;  // base64 of the 72-byte wrapped data key

  // Pretty JSON, two blanks per level, members in declared order, no final line break.
  std::string serialize() const;
  // One JSON object; unknown members skipped, repeated members and trailing text refused.
  static std::expected<EncryptionDeclaration, json::DecodeError> deserialize(std::string_view bytes);
  friend bool operator==(const EncryptionDeclaration&, const EncryptionDeclaration&) = default;
};

}  // namespace quillstow

namespace quillstow::envelope {

inline constexpr std::uint32_t kDeclarationVersion = 2;
inline constexpr std::string_view kKdfId = "argon2id";
inline constexpr std::string_view kKdfVersion = "0x13";
inline constexpr std::string_view kAeadId = "xchacha20poly1305";
inline constexpr std::uint64_t kNoncePrefixBytes = 19;
inline constexpr std::uint64_t kSealOverhead = 35;
inline constexpr std::string_view kNonceScheme = "stream-chunk-counter";
inline constexpr std::string_view kKeyNamingScheme = "form-ii-hmac-sha256-content-leaves";
inline constexpr std::uint32_t kEstablishedChunkBytes = 1048576;
inline constexpr std::uint32_t kEstablishedMCostKib = 19456;
inline constexpr std::uint32_t kEstablishedTCost = 2;
inline constexpr std::uint32_t kEstablishedPCost = 1;

// A declaration with the values of a newly established destination; `salt` and `wrapped_dek`
// stay empty until the data key is wrapped into it (`wrap_data_key`).
EncryptionDeclaration established_declaration();

// The version rules, run by every reader of a declaration fetched from a destination before
// it is used: versions 0 and 1 are retired, versions above 2 are newer than this build, and a
// version 2 declaration must name our key-naming scheme.
std::expected<void, FileServiceError> check_declaration_version(const EncryptionDeclaration& d);

// The reason refused naming schemes carry (shared with the unwrap).
std::string key_naming_reason(std::string_view declared);
// The reason a key derivation other than Argon2id 0x13 is refused with (unwrap and rewrap).
std::string unsupported_kdf_reason(std::string_view id, std::string_view version);

// The test before the cipher parameters are trusted; answers the chunk size of sealed objects.
std::expected<std::uint32_t, FileServiceError> check_declaration(const EncryptionDeclaration& d);

// The summary generation manifests carry: every member but `salt` and `wrapped_dek`, with
// `chunk_bytes` null when the declaration has none.
json::Value describe_encryption(const EncryptionDeclaration& d);

}  // namespace quillstow::envelope
