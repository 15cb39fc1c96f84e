/*
 * Works out the name under which an object is stored. With a keyed context, keys in the content
 * segments become HMAC-SHA-256 names below their first segment; others keep their own text, and
 * both pass `validate_key`. The HMAC key is derived from the data key by one HKDF block and
 * carried in a `NamingContext`, which wipes its copy on destruction.
 */
#include "backup/format/naming.hpp"

#include <sodium.h>

#include "backup/format/object_key.hpp"
#include "base/hmac.hpp"
#include "base/sha256.hpp"
#include "base/uuid.hpp"

namespace quillstow {

// Declaring the copies and the destructor suppresses implicit moves, so moving a context copies
// the key and each object wipes its own.
NamingContext::NamingContext(const NamingContext& other) : keyed_(other.keyed_), key_(other.key_) {}

NamingContext& NamingContext::operator=(const NamingContext& other) {
  keyed_ = other.keyed_;
  key_ = other.key_;
  return *this;
}

// Unlike a plain `memset`, `sodium_memzero` is not optimised away.
NamingContext::~NamingContext() { sodium_memzero(key_.data(), key_.size()); }

namespace naming {
namespace {

std::string_view as_text(const SecretKey32& k) { return {reinterpret_cast<const char*>(k.data()), k.size()}; }

}  // namespace

SecretKey32 hkdf_expand_first_block(std::string_view prk, std::string_view info) {
  std::string message;
  message.reserve(info.size() + 1);
  message.append(info);
  // The block counter of HKDF; one SHA-256 block already fills the 32 bytes.
  message.push_back('\x01');
  hmac::Mac mac = hmac::sha256(prk, message);
  SecretKey32 out;
  std::copy(mac.begin(), mac.end(), out.begin());
  sodium_memzero(mac.data(), mac.size());
  return out;
}

SecretKey32 derive_object_name_key(const SecretKey32& data_key) {
  return hkdf_expand_first_block(as_text(data_key), kObjectNameLabel);
}

bool is_content_segment(std::string_view first_segment) {
  return first_segment == "attachments" || first_segment == ".settings" || first_segment == "snapshots" ||
         first_segment == "blobs";
}

std::expected<std::string, FileServiceError> stored_name(const NamingContext& context, std::string_view key) {
  // The `std::string` picks the owning overload, so an empty key is reported as "key is empty".
  if (!context.is_keyed()) return destination::validate_key(std::string(key));
  const std::string_view first = key.substr(0, key.find('/'));
  if (!is_content_segment(first)) return destination::validate_key(std::string(key));
  const hmac::Mac mac = hmac::sha256(as_text(context.object_name_key()), key);
  const std::string h = to_hex(mac.data(), mac.size());
  std::string name;
  name.reserve(first.size() + 8 + h.size());
  // For `attachments` this gives 11 + 7 + 64 = 82 characters.
  name.append(first).append("/").append(h, 0, 2).append("/").append(h, 2, 2).append("/").append(h);
  return destination::validate_key(std::move(name));
}

}  // namespace naming

namespace destination {

std::string new_destination_id() { return uuid::new_v7(); }

}  // namespace destination
}  // namespace quillstow
