#include "dispatch/notebook_handle.hpp"

#include "dispatch/open_maintenance.hpp"

namespace quillstow {

NotebookHandle::NotebookHandle() : maintenance_(std::make_shared<SearchMaintenance>()) {}

NotebookHandle::NotebookHandle(ValidatedBundleRegistry& registry, NotebookHandleOptions options)
    : NotebookHandle() {
  registry_ = &registry;
  options_ = std::move(options);
}

NotebookHandle::~NotebookHandle() {
  auto sequence = lock_open_sequence();
  std::optional<ActiveNotebook> closing;
  {
    auto active = lock_active();
    closing = std::move(active.slot());
    active.slot().reset();
  }
  // The thread first: it writes through its own connection reference, which must not outlive
  // the bundle lock that `closing` releases.
  open_maintenance::cancel_and_stop(*maintenance_);
  closing.reset();
}

ActiveGuard NotebookHandle::lock_active() { return ActiveGuard(std::unique_lock(active_mutex_), active_); }

}  // namespace quillstow
