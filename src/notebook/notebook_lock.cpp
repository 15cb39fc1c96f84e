#include "notebook/notebook_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "audit/event.hpp"
#include "base/debug_text.hpp"
#include "base/io_error.hpp"
#include "notebook/bundle_path.hpp"

namespace quillstow {
namespace {

constexpr std::string_view kTarget = "quillstow_svc_file::lock";

}  // namespace

NotebookLock::NotebookLock(std::string basename, UniqueFd file)
    : basename_(std::move(basename)),
      acquired_at_(std::chrono::steady_clock::now()),
      file_(std::move(file)) {}

NotebookLock& NotebookLock::operator=(NotebookLock&& other) noexcept {
  if (this != &other) {
    release();
    basename_ = std::move(other.basename_);
    notebook_id_ = std::move(other.notebook_id_);
    acquired_at_ = other.acquired_at_;
    file_ = std::move(other.file_);
  }
  return *this;
}

void NotebookLock::release() noexcept {
  if (!file_) return;
  if (::flock(file_.get(), LOCK_UN) != 0) {
    const IoError error = IoError::last();
    audit::event(
        audit::Level::Warn, kTarget,
        {{"event", "notebook_lock_unlock_failed"}, {"basename", basename_}, {"error", error.to_string()}});
  }
  const auto held = std::chrono::steady_clock::now() - acquired_at_;
  const auto held_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(held).count());
  const std::string id = notebook_id_ ? "Some(" + debug_quote(*notebook_id_) + ")" : "None";
  audit::event(audit::Level::Info, kTarget,
               {{"event", "notebook_lock_released"},
                {"basename", basename_},
                {"notebook_id", audit::Value::display(id)},
                {"held_ms", held_ms}});
  // Closing also frees the lock when the explicit unlock above failed.
  file_.reset();
}

namespace lock {

std::expected<NotebookLock, FileServiceError> acquire(const std::filesystem::path& bundle) {
  const std::filesystem::path file = bundle / kLockFileName;
  // A NUL would cut the path short and make open() create a file somewhere else.
  if (file.native().find('\0') != std::string::npos)
    return std::unexpected(fse::NotebookIo{
        "open_lock_file", IoError::custom("InvalidInput", "file name contained an unexpected NUL byte")});
  // Never through a link: a planted `.quillstow.lock` link would make this open create or lock a
  // file wherever it points. O_NONBLOCK keeps a device or FIFO left in its place from stalling
  // the open; such a file is then refused as not being a lock file.
  UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!fd) return std::unexpected(fse::NotebookIo{"open_lock_file", IoError::last()});
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(fse::NotebookIo{"open_lock_file", IoError::last()});
  if (!S_ISREG(st.st_mode))
    return std::unexpected(
        fse::NotebookIo{"open_lock_file", IoError::custom("InvalidInput", "not a regular file")});
  int rc;
  do {
    rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    if (errno == EWOULDBLOCK) return std::unexpected(fse::NotebookLocked{std::nullopt});
    return std::unexpected(fse::NotebookIo{"try_lock_exclusive", IoError::last()});
  }
  std::string name = bundle::basename(bundle);
  if (name.empty()) name = "<unnamed>";
  audit::event(audit::Level::Info, kTarget, {{"event", "notebook_lock_acquired"}, {"basename", name}});
  return NotebookLock(std::move(name), std::move(fd));
}

}  // namespace lock
}  // namespace quillstow
