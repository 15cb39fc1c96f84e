// Object names on encrypted destinations: the object-name key derived from the data key, the
// naming context the key builders pass content keys through, and the keyed stored names.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "file_errors/file_service_error.hpp"

namespace quillstow {

using SecretKey32 = std::array<std::uint8_t, 32>;

// Plain (a destination without encryption: every key is its own name) or keyed with the
// object-name key. The key is wiped when the context goes away.
class NamingContext {
 public:
  static NamingContext plain() { return NamingContext(); }
  static NamingContext keyed(const SecretKey32& object_name_key) { return NamingContext(object_name_key); }

  NamingContext(const NamingContext& other);
  NamingContext& operator=(const NamingContext& other);
  ~NamingContext();

  bool is_keyed() const { return keyed_; }
  const SecretKey32& object_name_key() const { return key_; }

 private:
  NamingContext() = default;
  explicit NamingContext(const SecretKey32& key) : keyed_(true), key_(key) {}
  bool keyed_ = false;
  SecretKey32 key_{};
};

namespace naming {

// Mixed into the object-name key. Every keyed name at every encrypted destination depends on
// these 35 bytes: changing them makes all existing keyed objects unfindable.
inline constexpr std::string_view kObjectNameLabel = "quillstow-object-name-key-form-ii-1";
static_assert(kObjectNameLabel.size() == 35);

// The first 32-byte block of HKDF-Expand with SHA-256: HMAC(prk, info || 0x01).
SecretKey32 hkdf_expand_first_block(std::string_view prk, std::string_view info);

// The object-name key of a data key: the first expand block with the label as info.
SecretKey32 derive_object_name_key(const SecretKey32& data_key);

// Whether a key's first segment is one whose objects are keyed on an encrypted destination.
bool is_content_segment(std::string_view first_segment);

// The name under which `key` is stored: the key itself on a plain context or outside the
// content segments; else "<first segment>/<h0h1>/<h2h3>/<h>" with h the lower-case hex
// HMAC of the whole key. The result passes the key rules or the rules' failure is answered.
std::expected<std::string, FileServiceError> stored_name(const NamingContext& context, std::string_view key);

}  // namespace naming

namespace destination {

// A new destination id: a version-7 UUID in lower-case hyphenated text.
std::string new_destination_id();

}  // namespace destination
}  // namespace quillstow
