/*
 * Keeps a secret in one owned buffer and wipes it whenever the object lets go of it. The codec
 * fills such objects from JSON, while copying, moving and destruction all rely on `release()` and
 * on the three members being set and cleared together.
 */
#include "protocol/secret_text.hpp"

#include <sodium.h>

#include <cstring>
#include <utility>

namespace quillstow::command_dto {

namespace {

class SecretTextCodec final : public json::Codec<SecretText> {
 public:
  std::string_view expecting() const override { return json::text().expecting(); }
  std::expected<SecretText, json::DecodeError> read(json::Reader& in) const override {
    auto plain = json::text().read(in);
    if (!plain) return std::unexpected(std::move(plain.error()));
    SecretText secret(*plain);
    // Wiped after the copy is made and before the temporary string is freed with the secret in it.
    sodium_memzero(plain->data(), plain->size());
    return secret;
  }
  std::expected<SecretText, json::DecodeError> decode(const json::Value& v) const override {
    if (v.is_string()) return SecretText(v.as_string());
    return std::unexpected(json::msg::invalid_type(json::describe(v), expecting()));
  }
  void write(json::Writer& out, const SecretText& v) const override { out.string(v.view()); }
  void typescript(std::string& out) const override { out += "string"; }
};

}  // namespace

SecretText::SecretText(std::string_view text) {
  // Empty text takes no buffer, and the null `data_` makes `release()` do nothing.
  if (text.empty()) return;
  resource_ = std::pmr::get_default_resource();
  data_ = static_cast<char*>(resource_->allocate(text.size(), 1));
  size_ = text.size();
  std::memcpy(data_, text.data(), size_);
}

// The source is left empty, so its destructor neither wipes nor frees the buffer that moved here.
SecretText::SecretText(SecretText&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      resource_(std::exchange(other.resource_, nullptr)) {}

SecretText& SecretText::operator=(const SecretText& other) {
  // The copy is made first: if its allocation throws, the old secret is still intact.
  if (this != &other) *this = SecretText(other);
  return *this;
}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  // Without this test a self-move would release the buffer it is about to take over.
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    resource_ = std::exchange(other.resource_, nullptr);
  }
  return *this;
}

void SecretText::release() {
  if (!data_) return;
  // Must come before the deallocation; unlike a plain memset, this call is not optimized away.
  sodium_memzero(data_, size_);
  // Size and alignment must match those given to `allocate`.
  resource_->deallocate(data_, size_, 1);
  data_ = nullptr;
  size_ = 0;
  resource_ = nullptr;
}

const json::Codec<SecretText>& secret_text() {
  static const SecretTextCodec c;
  return c;
}

Decoded<SecretText> decode_secret_text(const json::Value& v) { return decode_with(secret_text(), v); }

}  // namespace quillstow::command_dto
