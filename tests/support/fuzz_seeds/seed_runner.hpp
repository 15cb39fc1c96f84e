// The fuzz targets built into one program for the tests: each entry point by its target's name.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillstow::test {

struct FuzzTarget {
  const char* name;
  int (*one_input)(const std::uint8_t* data, std::size_t size);
};

extern const FuzzTarget fuzz_targets[];
extern const std::size_t fuzz_target_count;

}  // namespace quillstow::test
