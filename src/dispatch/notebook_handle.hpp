// `NotebookHandle`: the one open notebook of the process behind its `active` lock, the slot of
// the search maintenance thread, and the lock that serialises opening and shutdown.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "dispatch/active_notebook.hpp"
#include "dispatch/open_maintenance.hpp"
#include "dispatch/search_maintenance.hpp"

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

// What a handle is given besides its registry; the shell gives neither, so every open runs
// unobserved and the background fill runs on a plain std::thread.
struct NotebookHandleOptions {
  // Called by the open sequence with "closed" once the previous notebook is closed and with
  // "installed" once the new one is in place, without any lock of the handle held; empty for none.
  std::function<void(std::string_view step)> open_step_hook;
  // How the search maintenance starts its background thread.
  open_maintenance::ThreadStarter thread_starter;
};

// Managed state, one per process, created empty before any command runs and never replaced.
// Lock order: the open lock, then `active`, then a notebook's connection lock; the maintenance
// slot's lock and the registry's lock are each taken alone.
class NotebookHandle {
 public:
  NotebookHandle();
  // With the registry the shell creates beside it: closing the notebook at shutdown clears it.
  // The registry must outlive the handle.
  explicit NotebookHandle(ValidatedBundleRegistry& registry, NotebookHandleOptions options = {});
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

  // Tells the open step hook of the options that the open sequence reached `step`.
  void open_step_reached(std::string_view step) const {
    if (options_.open_step_hook) options_.open_step_hook(step);
  }
  // How the open's search maintenance starts its background thread.
  const open_maintenance::ThreadStarter& thread_starter() const { return options_.thread_starter; }

 private:
  std::shared_ptr<SearchMaintenance> maintenance_;
  std::mutex active_mutex_;
  std::optional<ActiveNotebook> active_;
  std::mutex open_mutex_;
  ValidatedBundleRegistry* registry_ = nullptr;
  NotebookHandleOptions options_;
};

}  // namespace quillstow
