// `app::StateRegistry`: the managed state of the application, one value per type, created before
// the shell runs and never replaced; tasks find it by type.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <typeindex>

namespace quillstow::app {

class StateRegistry {
 public:
  // Takes `value` as the state of its type; false (and `value` dropped) when that type already has one.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::unique_lock lock(mutex_);
    return states_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value))).second;
  }
  // The state of that type, or null.
  void* find(std::type_index type) const;
  template <class T>
  T* get() const {
    return static_cast<T*>(find(std::type_index(typeid(T))));
  }

 private:
  mutable std::shared_mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace quillstow::app
