// Readers and writers that pass bytes through to another source or sink and feed exactly the
// bytes that passed into SHA-256, and the digest text they give.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "backup/format/byte_stream.hpp"
#include "base/sha256.hpp"

namespace quillstow {

// The finished SHA-256 of a stream and the number of bytes it had.
struct HashedStream {
  std::array<std::uint8_t, 32> digest{};
  std::uint64_t count = 0;
};

// A borrowed source read through: every byte read is hashed and counted.
class HashingReader final : public ByteSource {
 public:
  explicit HashingReader(ByteSource& inner) : inner_(inner) {}
  std::expected<std::size_t, IoError> read(MutableByteSpan buf) override;
  // Finishes the hash; call once, after the last read.
  HashedStream finish();

 private:
  ByteSource& inner_;
  Sha256 sha_;
  std::uint64_t count_ = 0;
};

// A borrowed sink written through: exactly the bytes the sink took are hashed and counted.
class HashingWriter final : public ByteSink {
 public:
  explicit HashingWriter(ByteSink& inner) : inner_(inner) {}
  std::expected<std::size_t, IoError> write(ByteSpan bytes) override;
  std::expected<void, IoError> flush() override { return inner_.flush(); }
  // Finishes the hash; call once, after the last write.
  HashedStream finish();

 private:
  ByteSink& inner_;
  Sha256 sha_;
  std::uint64_t count_ = 0;
};

// Reads `source` to its end only to hash it.
std::expected<HashedStream, IoError> hash_to_end(ByteSource& source);

namespace hex {

struct DigestText {
  std::string sha256;  // 64 lower-case hexadecimal digits
  std::uint64_t count = 0;
};

// The digest as text, the byte count passed through.
DigestText encode_digest(const HashedStream& hashed);

}  // namespace hex
}  // namespace quillstow
