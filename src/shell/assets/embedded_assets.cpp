// The pack is linked into the program with .incbin; the stamp (the pack's digest) is part of this
// file's preprocessed text, so a compiler cache sees a new pack as a new source.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "asset_pack_stamp.hpp"
#include "shell/asset_table.hpp"

extern "C" const std::uint8_t qs_asset_pack_begin[];
extern "C" const std::uint8_t qs_asset_pack_end[];

__asm__(
    ".section .rodata.qs_asset_pack,\"a\",@progbits\n"
    ".balign 16\n"
    ".global qs_asset_pack_begin\n"
    "qs_asset_pack_begin:\n"
    ".incbin \"" QS_ASSET_PACK
    "\"\n"
    ".global qs_asset_pack_end\n"
    "qs_asset_pack_end:\n"
    ".byte 0\n"
    ".previous\n");

namespace quillstow::app {

const AssetTable& embedded_assets() {
  static_assert(sizeof(QS_ASSET_PACK_STAMP) > 1);
  static const std::vector<AssetEntry> entries = [] {
    auto parsed = parse_asset_pack(
        {qs_asset_pack_begin, static_cast<std::size_t>(qs_asset_pack_end - qs_asset_pack_begin)});
    if (!parsed) {
      // The build wrote this pack; a damaged one is a broken build, not a run-time condition.
      std::fputs("[quillstow] the embedded front end is damaged\n", stderr);
      std::abort();
    }
    return std::move(*parsed);
  }();
  static const AssetTable table(entries);
  return table;
}

}  // namespace quillstow::app
