/*
 * Keeps one process-wide list of named types behind a mutex, and supplies a codec that writes a
 * string's bytes as numbers but refuses to read.
 */
#include "json/shape.hpp"

#include <mutex>

namespace quillstow::json {

namespace {

struct NamedTypes {
  std::mutex lock;
  // Borrowed pointers, so a registered type must outlive every use of the list.
  std::vector<const NamedType*> made;
};

NamedTypes& registry() {
  // Built on first call, so shapes made during static initialisation can already register.
  static NamedTypes types;
  return types;
}

}  // namespace

std::vector<const NamedType*> named_types() {
  NamedTypes& r = registry();
  std::lock_guard guard(r.lock);
  // Copied under the lock, so callers iterate without holding it.
  return r.made;
}

void add_named_type(const NamedType& type) {
  NamedTypes& r = registry();
  std::lock_guard guard(r.lock);
  r.made.push_back(&type);
}

namespace {

class ByteNumbersCodec final : public Codec<std::string> {
 public:
  std::string_view expecting() const override { return "a list of byte values"; }
  std::expected<std::string, DecodeError> read(Reader&) const override { return refused(); }
  std::expected<std::string, DecodeError> decode(const Value&) const override { return refused(); }
  void write(Writer& out, const std::string& bytes) const override { out.byte_list(bytes); }
  // Borrows only the list's type text; `codec_of` has no branch for `std::uint8_t`.
  void typescript(std::string& out) const override { codec_of<std::vector<std::uint16_t>>().typescript(out); }

 private:
  static std::expected<std::string, DecodeError> refused() {
    return std::unexpected(DecodeError{"a reply shape is written, never read"});
  }
};

}  // namespace

const Codec<std::string>& byte_numbers() {
  static const ByteNumbersCodec codec;
  return codec;
}

}  // namespace quillstow::json
