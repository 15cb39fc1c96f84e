/*
 * Keeps one optional run id under a mutex: each change is a single locked step, and readers get a
 * copy that a later rebind cannot alter.
 */
#include "backup/transport/run_binding.hpp"

#include "file_errors/backup_errors.hpp"

namespace quillstow::backup {

void RunBinding::bind_run(std::string_view run_id) {
  // Copied before locking, so the allocation does not lengthen the time the lock is held.
  std::string copy(run_id);
  std::lock_guard lock(mutex_);
  run_id_ = std::move(copy);
}

void RunBinding::unbind_run() {
  std::lock_guard lock(mutex_);
  run_id_.reset();
}

RunBinding::Adoption RunBinding::adopt_or_bind(std::string_view run_id) {
  std::string copy(run_id);
  std::lock_guard lock(mutex_);
  if (run_id_) return {*run_id_, true};
  run_id_ = copy;
  return {std::move(copy), false};
}

bool RunBinding::unbind_run_if(std::string_view run_id) {
  std::lock_guard lock(mutex_);
  if (!run_id_ || *run_id_ != run_id) return false;
  run_id_.reset();
  return true;
}

std::optional<std::string> RunBinding::current_run() const {
  std::lock_guard lock(mutex_);
  return run_id_;
}

std::expected<BoundRun, FileServiceError> RunBinding::bound_run(std::string_view destination_id) const {
  // current_run takes the lock itself, so it must not be held here: std::mutex is not recursive.
  auto run = current_run();
  if (!run) return std::unexpected(fse::DestinationUnavailable{"no backup run is bound to this destination"});
  return BoundRun{std::move(*run), std::string(destination_id)};
}

}  // namespace quillstow::backup
