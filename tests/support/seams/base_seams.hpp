// What tests may change in the base module that the program never changes: reached here, through
// the doors the base module or its libraries already have, so that no shipped code carries a hook
// for tests.
#pragma once

#include <sodium.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "base/runtime.hpp"

namespace quillstow::test {

// A switch for a runtime's blocking pool: while it is on, every job handed to the pool faults (it
// is dropped unrun). The runtime is made with `options()`; the switch may outlive it.
class BlockingPoolFault {
 public:
  runtime::RuntimeOptions options() const {
    return {.blocking_hand_off = [on = on_](runtime::Job job) -> runtime::Job {
      if (!on->load()) return job;
      return [dropped = std::move(job)] { throw std::runtime_error("blocking pool faulted for testing"); };
    }};
  }
  void set(bool fault) { on_->store(fault); }

 private:
  std::shared_ptr<std::atomic<bool>> on_ = std::make_shared<std::atomic<bool>>(false);
};

using RandomFill = void (*)(void* buf, std::size_t len);

// While alive, the secure random source (libsodium's, which random_fill reads) takes its bytes
// from `fill`, so that a known-answer test can fix a random value; going away puts back the
// source that was in use. One at a time.
class ScopedRandomFill {
 public:
  explicit ScopedRandomFill(RandomFill fill) {
    if (sodium_init() < 0) std::abort();
    restore_ = std::string_view(randombytes_implementation_name()) == "internal"
                   ? &randombytes_internal_implementation
                   : &randombytes_sysrandom_implementation;
    active_fill() = fill;
    randombytes_set_implementation(&fixed_source());
  }
  ~ScopedRandomFill() {
    randombytes_set_implementation(restore_);
    active_fill() = nullptr;
  }
  ScopedRandomFill(const ScopedRandomFill&) = delete;
  ScopedRandomFill& operator=(const ScopedRandomFill&) = delete;

 private:
  static RandomFill& active_fill() {
    static RandomFill fill = nullptr;
    return fill;
  }
  static randombytes_implementation& fixed_source() {
    static randombytes_implementation source{
        .implementation_name = [] { return "fixed for a test"; },
        .random =
            [] {
              std::uint32_t v;
              active_fill()(&v, sizeof v);
              return v;
            },
        .stir = nullptr,
        .uniform = nullptr,
        .buf = [](void* const buf, const std::size_t size) { active_fill()(buf, size); },
        .close = nullptr,
    };
    return source;
  }

  randombytes_implementation* restore_;
};

}  // namespace quillstow::test
