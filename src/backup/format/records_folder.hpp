// A folder inside the application data folder where this computer keeps bookkeeping of its
// own backup runs: set by the program when it starts (and by tests), read from any thread.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>

namespace quillstow::backup {

class RecordsFolder {
 public:
  void set(std::filesystem::path folder) {
    std::lock_guard lock(mutex_);
    folder_ = std::move(folder);
  }
  // Empty until one is set.
  std::filesystem::path get() const {
    std::lock_guard lock(mutex_);
    return folder_;
  }
  // The folder, when records may be written there: only inside an application data folder
  // that exists, so that one removed since is not made again.
  std::optional<std::filesystem::path> writable() const {
    const std::filesystem::path dir = get();
    std::error_code ec;
    if (dir.empty() || !std::filesystem::is_directory(dir.parent_path(), ec)) return std::nullopt;
    return dir;
  }

 private:
  mutable std::mutex mutex_;
  std::filesystem::path folder_;
};

}  // namespace quillstow::backup
