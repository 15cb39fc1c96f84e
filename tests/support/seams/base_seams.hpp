// What tests may change in the base module's objects that the program never changes: reached
// here, through the friend each class names, so that no shipped header carries a hook for tests.
#pragma once

#include "base/runtime.hpp"

namespace quillstow::test {

struct RuntimeSeam {
  // While set, jobs handed to the blocking pool fault (they are dropped unrun).
  static void fault_blocking(runtime::Runtime& runtime, bool fault) { runtime.fault_blocking_ = fault; }
};

}  // namespace quillstow::test
