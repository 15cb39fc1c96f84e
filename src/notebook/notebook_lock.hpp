// The bundle's lock file `.quillstow.lock`: an exclusive, non-blocking `flock` that keeps every
// other process (and every other open of the same bundle in this one) out while a notebook is open.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "base/unique_fd.hpp"
#include "file_errors/file_service_error.hpp"

namespace quillstow {

inline constexpr const char* kLockFileName = ".quillstow.lock";

class NotebookLock;

namespace lock {
// Opens (creating when missing, mode 0666 less the umask) the lock file in `bundle` and takes
// the exclusive lock without waiting. `NotebookLocked` when another open file description holds
// it; `NotebookIo` "open_lock_file" (also for a lock file that is a symbolic link or not a
// regular file) or "try_lock_exclusive" otherwise. Records
// `notebook_lock_acquired`; a refusal records nothing.
std::expected<NotebookLock, FileServiceError> acquire(const std::filesystem::path& bundle);
}  // namespace lock

// The held lock. Going away releases it (recording `notebook_lock_released`) and closes its
// descriptor; a moved-from guard holds nothing. The lock file is never written, truncated or
// deleted, so it stays in the folder after the notebook is closed.
class NotebookLock {
 public:
  NotebookLock(NotebookLock&& other) noexcept = default;
  NotebookLock& operator=(NotebookLock&& other) noexcept;
  NotebookLock(const NotebookLock&) = delete;
  NotebookLock& operator=(const NotebookLock&) = delete;
  ~NotebookLock() { release(); }

  // The last component of the bundle path as it was passed in, or "<unnamed>".
  const std::string& basename() const { return basename_; }
  // Absent until the bundle's manifest is known; the release event reports it.
  const std::optional<std::string>& notebook_id() const { return notebook_id_; }
  void set_notebook_id(std::string id) { notebook_id_ = std::move(id); }
  std::chrono::steady_clock::time_point acquired_at() const { return acquired_at_; }
  // The descriptor that carries the lock; -1 once moved from.
  int fd() const { return file_.get(); }

 private:
  friend std::expected<NotebookLock, FileServiceError> lock::acquire(const std::filesystem::path&);
  NotebookLock(std::string basename, UniqueFd file);
  void release() noexcept;

  std::string basename_;
  std::optional<std::string> notebook_id_;
  std::chrono::steady_clock::time_point acquired_at_;
  UniqueFd file_;
};

}  // namespace quillstow
