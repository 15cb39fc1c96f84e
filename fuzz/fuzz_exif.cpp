// The EXIF reader on arbitrary bytes: it must answer for every input without reading outside
// the buffer, and the value rules must cope with whatever fields it finds.
#include <cstddef>
#include <cstdint>

#include "tags/exif.hpp"
#include "tags/exif_values.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillstow;
  auto read = exif::read({data, size});
  if (read) {
    exif::Values v = exif::extract_values(*read);
    if (v.camera && v.camera->empty()) __builtin_trap();
    if (v.capture_time && v.capture_time->epoch_secs <= 0) __builtin_trap();
    if (v.geo && !(v.geo->lat >= -90 && v.geo->lat <= 90 && v.geo->lon >= -180 && v.geo->lon <= 180)) {
      __builtin_trap();
    }
  }
  // The bare-block entry as well, so the fuzzer reaches the directory code without a container.
  auto block = exif::read_tiff({data, size});
  if (block) (void)exif::extract_values(*block);
  return 0;
}
