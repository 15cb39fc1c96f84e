/*
 * Finds a state by its type under a shared lock, so lookups can overlap.
 */
#include "shell/state_registry.hpp"

#include <mutex>

namespace quillstow::app {

void* StateRegistry::find(std::type_index type) const {
  std::shared_lock lock(mutex_);
  auto it = states_.find(type);
  return it == states_.end() ? nullptr : it->second.get();
}

}  // namespace quillstow::app
