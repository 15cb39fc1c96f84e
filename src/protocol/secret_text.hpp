// Text the user typed as a secret (passphrases, recovery codes, access keys), held by a decoded
// request in its own buffer that is overwritten with zeros before it is released. The buffer comes
// from the memory resource that is the default when the text is made, and goes back to that one.
#pragma once

#include <cstddef>
#include <memory_resource>
#include <string>
#include <string_view>

#include "json/codec.hpp"
#include "json/value.hpp"
#include "protocol/decoded.hpp"

namespace quillstow::command_dto {

class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string_view text);
  SecretText(const SecretText& other) : SecretText(other.view()) {}
  SecretText(SecretText&& other) noexcept;
  SecretText& operator=(const SecretText& other);
  SecretText& operator=(SecretText&& other) noexcept;
  ~SecretText() { release(); }

  std::string_view view() const { return {data_, size_}; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  friend bool operator==(const SecretText& a, const SecretText& b) { return a.view() == b.view(); }

 private:
  void release();
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::pmr::memory_resource* resource_ = nullptr;  // set with `data_`
};

// A JSON string into a `SecretText` ("invalid type: ..., expected a string"); the copy that
// reading from text makes on the way is zeroed as well. Written as a plain string.
const json::Codec<SecretText>& secret_text();

// A plain secret argument (`confirm_backup_encryption`'s `passphrase`).
Decoded<SecretText> decode_secret_text(const json::Value& value);

// The same decoder with the contents of every string withheld from its messages, so that a
// secret sent in the wrong place (a whole `req` as a string, fields in the wrong order) does
// not come back in the error text.
template <class Decoder>
auto withholding_strings(Decoder decode) {
  return [decode](const json::Value& value) {
    json::WithheldStrings withheld;
    return decode(value);
  };
}

}  // namespace quillstow::command_dto
