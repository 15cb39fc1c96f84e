/*
 * Keeps one optional root under a mutex: registering overwrites it, clearing empties it, and a
 * lookup with nothing registered answers false before paths are compared.
 */
#include "dispatch/bundle_registry.hpp"

#include "dispatch/notebook_paths.hpp"

namespace quillstow {

void ValidatedBundleRegistry::register_root(const std::filesystem::path& canonical_root) {
  std::lock_guard lock(mutex_);
  root_ = canonical_root;
}

bool ValidatedBundleRegistry::contains(const std::filesystem::path& canonical_root) const {
  std::lock_guard lock(mutex_);
  return root_ && notebook_state::same_path(*root_, canonical_root);
}

void ValidatedBundleRegistry::clear() {
  std::lock_guard lock(mutex_);
  root_.reset();
}

}  // namespace quillstow
