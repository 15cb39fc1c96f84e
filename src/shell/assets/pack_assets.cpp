// qs_pack_assets <folder> <pack> <stamp header>: compresses every regular file under <folder> into
// one Brotli stream each and writes the pack the program embeds (layout in shell/asset_table.hpp),
// plus a header holding the pack's digest, so that a compiler cache never reuses an object that
// embeds an older pack. Writes only when the bytes change.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "shell/asset_table.hpp"

namespace fs = std::filesystem;

namespace {

// Appends the low `bytes` bytes of `value`, least significant first, and drops higher bits: 258 in
// four bytes becomes 02 01 00 00.
void put_le(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

bool read_file(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// The new bytes go to a sibling ".tmp" file that is then renamed over the target, so a failed
// write leaves the old file whole. Equal bytes return early and keep the file's modification time.
bool write_if_changed(const fs::path& path, const std::string& bytes) {
  std::string old;
  if (read_file(path, old) && old == bytes) return true;
  const fs::path temp = path.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The flush brings out write errors still held in the buffer; the stream closes at the end of
    // this block, before the rename.
    if (!out.flush()) return false;
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  return !ec;
}

std::uint64_t fnv1a(const std::string& bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  // The byte must be unsigned: a signed one from 0x80 up would be sign-extended and flip the upper
  // bits of `h` too. The product wraps modulo 2^64.
  for (unsigned char c : bytes) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: qs_pack_assets <folder> <pack> <stamp header>\n");
    return 2;
  }
  const fs::path root = argv[1];
  std::vector<std::pair<std::string, fs::path>> files;
  std::error_code ec;
  // On an error `increment` sets `ec` and ends the walk, so the check after the loop tells a
  // failed walk from a finished one.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    // For the folder "dist", the file "dist/js/a.js" gets the key "/js/a.js".
    files.emplace_back("/" + it->path().lexically_relative(root).generic_string(), it->path());
  }
  if (ec) {
    std::fprintf(stderr, "qs_pack_assets: cannot read %s: %s\n", root.c_str(), ec.message().c_str());
    return 1;
  }
  // Directory order is unspecified; sorting by key gives the order the table requires and the same
  // pack for the same files.
  std::sort(files.begin(), files.end());

  std::string index(quillstow::app::asset_pack_magic);
  put_le(index, files.size(), 4);
  std::size_t index_size = index.size();
  // Offsets count from the pack's start, so the whole index is measured before its first entry is
  // written. A single file "/a" gives 12 + 4 + 2 + 24 = 42, where its stream begins.
  for (const auto& f : files) index_size += 4 + f.first.size() + 24;
  std::string streams;
  for (const auto& [key, path] : files) {
    std::string bytes;
    if (!read_file(path, bytes)) {
      std::fprintf(stderr, "qs_pack_assets: cannot read %s\n", path.c_str());
      return 1;
    }
    std::vector<std::uint8_t> stream(BrotliEncoderMaxCompressedSize(bytes.size()) + 16);
    // Goes in as the room available and comes back as the bytes written; only that many are
    // appended.
    std::size_t stream_size = stream.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                               reinterpret_cast<const std::uint8_t*>(bytes.data()), &stream_size,
                               stream.data())) {
      std::fprintf(stderr, "qs_pack_assets: cannot compress %s\n", path.c_str());
      return 1;
    }
    put_le(index, key.size(), 4);
    index += key;
    // Taken before this stream is appended, so `streams.size()` is still where it will start.
    put_le(index, index_size + streams.size(), 8);
    put_le(index, stream_size, 8);
    put_le(index, bytes.size(), 8);
    streams.append(reinterpret_cast<const char*>(stream.data()), stream_size);
  }
  const std::string pack = index + streams;
  char stamp[128];
  std::snprintf(stamp, sizeof stamp, "#define QS_ASSET_PACK_STAMP \"%016llx-%zu\"\n",
                static_cast<unsigned long long>(fnv1a(pack)), pack.size());
  // The pack goes first; if it cannot be written, the stamp stays untouched.
  if (!write_if_changed(argv[2], pack) || !write_if_changed(argv[3], stamp)) {
    std::fprintf(stderr, "qs_pack_assets: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
