// The front end compiled into the program: a read-only table from a file's key ("/" + its path in
// the built output folder) to one Brotli stream, decoded in full on every lookup.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillstow::app {

struct AssetEntry {
  std::string_view key;
  std::span<const std::uint8_t> stream;
  std::size_t size = 0;  // the decoded size, a hint for the buffer; decoding decides
};

class AssetTable {
 public:
  // `entries` sorted by key (the build writes them so); the table does not copy them.
  explicit AssetTable(std::span<const AssetEntry> entries) : entries_(entries) {}

  // The decoded bytes of the entry with exactly this key; none when the key is absent or its
  // stream does not decode completely.
  std::optional<std::vector<std::uint8_t>> lookup(std::string_view key) const;
  const AssetEntry* find(std::string_view key) const;
  std::span<const AssetEntry> entries() const { return entries_; }

 private:
  std::span<const AssetEntry> entries_;
};

// One whole Brotli stream decoded; none when it is damaged, truncated or followed by more bytes.
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream,
                                                       std::size_t size_hint);

// The table the build embedded in this program (the qs_shell_assets library defines it).
const AssetTable& embedded_assets();

}  // namespace quillstow::app

namespace quillstow::app {

// The pack the build writes: "QSASSET1", the entry count (u32), per entry the key's length (u32),
// the key, the stream's offset from the pack's start, its length and the decoded size (u64 each),
// then the streams; numbers little-endian, entries sorted by key.
inline constexpr std::string_view asset_pack_magic = "QSASSET1";

// The entries of a pack (viewing into it); none when the pack is damaged.
std::optional<std::vector<AssetEntry>> parse_asset_pack(std::span<const std::uint8_t> pack);

}  // namespace quillstow::app
