// What tests may change in the shell module's managed state that the program never changes.
#pragma once

#include <mutex>
#include <typeindex>

#include "shell/state_registry.hpp"

namespace quillstow::test {

struct StateRegistrySeam {
  // Leaves a type unmanaged, as if it had never been registered.
  static void forget(app::StateRegistry& registry, std::type_index type) {
    std::unique_lock lock(registry.mutex_);
    registry.states_.erase(type);
  }
};

}  // namespace quillstow::test
