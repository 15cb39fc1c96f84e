// The open notebook as the process holds it: the opened bundle kept whole (root, manifest, bundle
// lock, database connection) and its state: read-write, read-only or database unavailable.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

#include "notebook/bundle.hpp"
#include "notebook/db.hpp"

namespace quillstow {

enum class NotebookAccess { ReadWrite, ReadOnly, DatabaseUnavailable };

// Going away closes the notebook: its reference to the shared connection is released (the
// connection closes with its last holder) and then the bundle lock.
class ActiveNotebook {
 public:
  explicit ActiveNotebook(OpenedBundle bundle) : bundle_(std::move(bundle)) {}
  // The bundle held without its database (the unavailable state): its connection reference is let
  // go at once.
  struct WithoutDatabase {};
  static constexpr WithoutDatabase without_database{};
  ActiveNotebook(OpenedBundle bundle, WithoutDatabase)
      : bundle_(std::move(bundle)), database_present_(false) {
    bundle_.connection = NotebookConnection{};
  }

  // Canonical and absolute, as the store returned it.
  const std::filesystem::path& bundle_root() const { return bundle_.root; }
  const std::string& notebook_id() const { return bundle_.manifest.notebook_id; }
  const OpenedBundle& bundle() const { return bundle_; }

  // The store handle every body passes on: the shared connection with its read-only flag.
  // Null when the database is unavailable.
  const NotebookConnection* database() const { return database_present_ ? &bundle_.connection : nullptr; }
  bool read_only() const { return bundle_.connection.read_only(); }
  // Tells this opening apart from every other one in the process (reopening the same bundle
  // counts anew), so work that let the `active` lock go can tell whether the notebook it started
  // on is still the one open. Never 0.
  std::uint64_t open_generation() const { return open_generation_; }
  NotebookAccess access() const {
    if (!database_present_) return NotebookAccess::DatabaseUnavailable;
    return read_only() ? NotebookAccess::ReadOnly : NotebookAccess::ReadWrite;
  }

 private:
  static std::uint64_t next_open_generation() {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
  }

  OpenedBundle bundle_;
  bool database_present_ = true;
  std::uint64_t open_generation_ = next_open_generation();
};

}  // namespace quillstow
