// What tests may change in the base module that the program never changes: reached here, through
// the friend each class names or a setting defined beside the code that reads it, so that no
// shipped header carries a hook for tests.
#pragma once

#include <cstddef>

#include "base/runtime.hpp"

namespace quillstow {
// While a fill function is set, random_fill takes its bytes from it instead of the system source,
// so that a known-answer test can fix a random value; nullptr restores the source. Defined beside
// the source (base/random.cpp).
using RandomFillOverride = void (*)(void* buf, std::size_t len);
void set_random_fill_for_testing(RandomFillOverride fill);
}  // namespace quillstow

namespace quillstow::test {

struct RuntimeSeam {
  // While set, jobs handed to the blocking pool fault (they are dropped unrun).
  static void fault_blocking(runtime::Runtime& runtime, bool fault) { runtime.fault_blocking_ = fault; }
};

}  // namespace quillstow::test
