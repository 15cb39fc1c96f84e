// `ValidatedBundleRegistry`: the bundle roots validated by opening them, which the per-notebook
// settings commands accept. It names at most the open notebook's root.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>

namespace quillstow {

// Its lock is always taken alone. Roots compare component by component, so doubled or trailing
// separators do not make two paths differ.
class ValidatedBundleRegistry {
 public:
  // Replaces whatever was registered with `canonical_root`.
  void register_root(const std::filesystem::path& canonical_root);
  bool contains(const std::filesystem::path& canonical_root) const;
  // Forgets every root: called whenever the open notebook is closed.
  void clear();

 private:
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> root_;
};

}  // namespace quillstow
