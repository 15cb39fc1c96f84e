// The program keeps no decoded copy: every lookup decodes again, which halves what it carries.
#include "shell/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace quillstow::app {

// Serves files kept as brotli streams inside one pack of bytes. `parse_asset_pack` validates the
// layout and builds entries whose keys and streams point into the pack, so the pack must outlive
// them. `AssetTable` finds an entry by binary search, which depends on the key order the parser
// enforces, and decodes its stream on request.
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream,
                                                       std::size_t size_hint) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  // The size is only a hint. The floor of 64 lets doubling work from a hint of 0: 300 bytes then
  // take buffers of 64, 128, 256 and 512 before the final trim.
  std::vector<std::uint8_t> out(std::max<std::size_t>(size_hint, 64));
  std::size_t in_left = stream.size();
  const std::uint8_t* in = stream.data();
  std::size_t written = 0;
  for (;;) {
    std::size_t out_left = out.size() - written;
    // Worked out anew on each pass, since growing the vector may move its storage; the input
    // position carries over.
    std::uint8_t* next_out = out.data() + written;
    const BrotliDecoderResult r =
        BrotliDecoderDecompressStream(state.get(), &in_left, &in, &out_left, &next_out, nullptr);
    written = out.size() - out_left;
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      if (in_left != 0) return std::nullopt;  // bytes after the stream's end: not the stream we wrote
      out.resize(written);
      return out;
    }
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      out.resize(out.size() * 2);
      continue;
    }
    return std::nullopt;  // an error, or the stream ends early
  }
}

const AssetEntry* AssetTable::find(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  // The search gives the first key not less than the wanted one, so equality still has to be
  // checked.
  return it != entries_.end() && it->key == key ? &*it : nullptr;
}

// An unknown key and a stream that fails to decode look the same to the caller.
std::optional<std::vector<std::uint8_t>> AssetTable::lookup(std::string_view key) const {
  const AssetEntry* e = find(key);
  if (!e) return std::nullopt;
  return brotli_decode(e->stream, e->size);
}

}  // namespace quillstow::app

namespace quillstow::app {
namespace {

template <typename T>
bool read_le(std::span<const std::uint8_t> pack, std::size_t& at, T& value) {
  // The first test keeps the subtraction from wrapping. `at` advances only on success.
  if (at > pack.size() || pack.size() - at < sizeof(T)) return false;
  value = 0;
  // Lowest byte first whatever the host's byte order: 2C 01 00 00 gives 44 + 256 = 300.
  for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(pack[at + i]) << (8 * i);
  at += sizeof(T);
  return true;
}

}  // namespace

std::optional<std::vector<AssetEntry>> parse_asset_pack(std::span<const std::uint8_t> pack) {
  if (pack.size() < asset_pack_magic.size() ||
      !std::equal(asset_pack_magic.begin(), asset_pack_magic.end(), pack.begin())) {
    return std::nullopt;
  }
  std::size_t at = asset_pack_magic.size();
  std::uint32_t count = 0;
  if (!read_le(pack, at, count)) return std::nullopt;
  std::vector<AssetEntry> entries;
  // Nothing is reserved from `count`, so an overlarge one simply runs out of bytes and fails.
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t key_length = 0;
    if (!read_le(pack, at, key_length) || pack.size() - at < key_length) return std::nullopt;
    const std::string_view key(reinterpret_cast<const char*>(pack.data() + at), key_length);
    at += key_length;
    std::uint64_t offset = 0, length = 0, size = 0;
    if (!read_le(pack, at, offset) || !read_le(pack, at, length) || !read_le(pack, at, size))
      return std::nullopt;
    // Comparing with the remainder avoids overflow in `offset + length`: in a pack of 100 bytes,
    // offset 90 with length 20 fails as 20 > 10.
    if (offset > pack.size() || length > pack.size() - offset) return std::nullopt;
    // The order is strict, so a duplicate key is refused too.
    if (!entries.empty() && !(entries.back().key < key)) return std::nullopt;  // lookup needs the order
    entries.push_back({key, pack.subspan(offset, length), static_cast<std::size_t>(size)});
  }
  return entries;
}

}  // namespace quillstow::app
