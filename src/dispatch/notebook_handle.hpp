// `NotebookHandle`: the one open notebook of the process behind its `active` lock, the slot of
// the search maintenance thread, and the lock that serialises opening and shutdown.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "dispatch/active_notebook.hpp"
#include "dispatch/search_maintenance.hpp"

namespace quillstow::test {
struct NotebookHandleSeam;
}

namespace quillstow {

class ValidatedBundleRegistry;
class NotebookHandle;

// Holds the `active` lock while alive and gives access to the optional open notebook.
class ActiveGuard {
 public:
  ActiveGuard(ActiveGuard&&) noexcept = default;
  ActiveGuard& operator=(ActiveGuard&&) = delete;
  ActiveGuard(const ActiveGuard&) = delete;
  ActiveGuard& operator=(const ActiveGuard&) = delete;

  explicit operator bool() const { return slot_->has_value(); }
  ActiveNotebook* get() const { return slot_->has_value() ? &**slot_ : nullptr; }
  ActiveNotebook* operator->() const { return get(); }
  ActiveNotebook& operator*() const { return **slot_; }
  // The slot itself, for the operations that install or take out a notebook.
  std::optional<ActiveNotebook>& slot() const { return *slot_; }

 private:
  friend class NotebookHandle;
  ActiveGuard(std::unique_lock<std::mutex> lock, std::optional<ActiveNotebook>& slot)
      : lock_(std::move(lock)), slot_(&slot) {}
  std::unique_lock<std::mutex> lock_;
  std::optional<ActiveNotebook>* slot_;
};

// Managed state, one per process, created empty before any command runs and never replaced.
// Lock order: the open lock, then `active`, then a notebook's connection lock; the maintenance
// slot's lock and the registry's lock are each taken alone.
class NotebookHandle {
 public:
  NotebookHandle();
  // With the registry the shell creates beside it: closing the notebook at shutdown clears it.
  // The registry must outlive the handle.
  explicit NotebookHandle(ValidatedBundleRegistry& registry);
  // Stops the search maintenance thread (cancel, then join) and closes the open notebook, so no
  // thread outlives the handle or keeps writing to a bundle whose lock is gone.
  ~NotebookHandle();
  NotebookHandle(const NotebookHandle&) = delete;
  NotebookHandle& operator=(const NotebookHandle&) = delete;

  // The `active` lock; see `notebook_state::lock_active`.
  ActiveGuard lock_active();

  SearchMaintenance& maintenance() const { return *maintenance_; }
  // The slot as the background thread shares it.
  const std::shared_ptr<SearchMaintenance>& maintenance_slot() const { return maintenance_; }

  // The registry given at construction, or null.
  ValidatedBundleRegistry* registry() const { return registry_; }

  // Serialises every open (with its inline maintenance) and every shutdown record: two of them
  // never interleave, so no notebook is installed, or maintained, after another one replaced it.
  std::unique_lock<std::mutex> lock_open_sequence() { return std::unique_lock(open_mutex_); }

  // Tells the open step hook that the open sequence reached `step`: "closed" once the previous
  // notebook is closed, "installed" once the new one is in place, without any lock of this handle
  // held. Only the test support library sets a hook.
  void open_step_reached(std::string_view step) const {
    if (open_step_hook_) open_step_hook_(step);
  }

 private:
  friend struct test::NotebookHandleSeam;
  using OpenStepHook = std::function<void(std::string_view step)>;

  std::shared_ptr<SearchMaintenance> maintenance_;
  std::mutex active_mutex_;
  std::optional<ActiveNotebook> active_;
  std::mutex open_mutex_;
  ValidatedBundleRegistry* registry_ = nullptr;
  OpenStepHook open_step_hook_;
};

}  // namespace quillstow
