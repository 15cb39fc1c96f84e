/*
 * Passes reads and writes through to a borrowed stream and feeds the same bytes to a SHA-256 and a
 * counter, so that digest and count describe the same data. A failed call returns before either
 * changes.
 */
#include "backup/format/hashing_stream.hpp"

#include <algorithm>
#include <vector>

namespace quillstow {

std::expected<std::size_t, IoError> HashingReader::read(MutableByteSpan buf) {
  auto n = inner_.read(buf);
  if (!n) return n;
  // The clamp keeps the hash within `buf` even if the source reports more.
  const std::size_t got = std::min(*n, buf.size());
  sha_.update(buf.data(), got);
  count_ += got;
  return got;
}

HashedStream HashingReader::finish() { return {sha_.digest(), count_}; }

std::expected<std::size_t, IoError> HashingWriter::write(ByteSpan bytes) {
  auto n = inner_.write(bytes);
  if (!n) return n;
  const std::size_t took = std::min(*n, bytes.size());
  // After a short write, say 6 of 10 bytes, only those 6 are hashed; the rest counts once it is
  // written again.
  sha_.update(bytes.data(), took);
  count_ += took;
  return took;
}

HashedStream HashingWriter::finish() { return {sha_.digest(), count_}; }

std::expected<HashedStream, IoError> hash_to_end(ByteSource& source) {
  HashingReader reader(source);
  std::vector<std::uint8_t> buf(std::size_t{1} << 20);
  for (;;) {
    auto n = reader.read(buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return reader.finish();
  }
}

namespace hex {

DigestText encode_digest(const HashedStream& hashed) {
  return {to_hex(hashed.digest.data(), hashed.digest.size()), hashed.count};
}

}  // namespace hex
}  // namespace quillstow
