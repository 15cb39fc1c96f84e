// A valid 1-bit grey PNG of any size, written by python3 row by row, so that a huge picture costs
// little to make (ImageMagick refuses to make one wider than its policy allows).
#pragma once

#include <filesystem>
#include <string>

#include "test_support.hpp"

namespace quillstow::test {

inline constexpr const char* png_writer_script = R"PY(
import struct, sys, zlib
out, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
def chunk(t, d):
    return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
z = zlib.compressobj(1)
row = b'\0' + b'\0' * ((w + 7) // 8)
data = z.compress(row * h) + z.flush()
with open(out, 'wb') as f:
    f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 1, 0, 0, 0, 0)) +
            chunk(b'IDAT', data) + chunk(b'IEND', b''))
)PY";

// Writes the picture to `file`; the result of the python3 run.
inline CommandResult write_png_of_size(const std::filesystem::path& file, unsigned width, unsigned height) {
  return run("/usr/bin/python3 - " + shell_quote(file.string()) + " " + std::to_string(width) + " " +
                 std::to_string(height) + " 2>&1",
             png_writer_script);
}

}  // namespace quillstow::test
