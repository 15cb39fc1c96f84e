#include "shell/state_registry.hpp"

#include <mutex>

namespace quillstow::app {

void* StateRegistry::find(std::type_index type) const {
  std::shared_lock lock(mutex_);
  auto it = states_.find(type);
  return it == states_.end() ? nullptr : it->second.get();
}

void StateRegistry::forget_for_testing(std::type_index type) {
  std::unique_lock lock(mutex_);
  states_.erase(type);
}

}  // namespace quillstow::app
