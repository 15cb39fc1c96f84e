// The run on whose behalf a remote transport's requests go out: one optional run id behind a
// lock of its own, embedded by the object-store and paired-host transports.
#pragma once

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "file_errors/file_service_error.hpp"

namespace quillstow::backup {

struct BoundRun {
  std::string run_id;
  std::string destination_id;
  friend bool operator==(const BoundRun&, const BoundRun&) = default;
};

// Starts empty. Every call holds the lock only while it copies text in or out, never around a
// request.
class RunBinding {
 public:
  RunBinding() = default;
  RunBinding(const RunBinding&) = delete;
  RunBinding& operator=(const RunBinding&) = delete;

  // Replaces whatever was bound.
  void bind_run(std::string_view run_id);
  void unbind_run();
  // In one step: the id already bound (`adopted` true), or `run_id` bound now.
  struct Adoption {
    std::string run_id;
    bool adopted = false;
  };
  Adoption adopt_or_bind(std::string_view run_id);
  // Empties the slot only while it still holds `run_id`, so that an operation that ends late
  // cannot wipe the run of a newer one; answers whether it did.
  bool unbind_run_if(std::string_view run_id);
  std::optional<std::string> current_run() const;
  // The bound run with the transport's destination id, or `DestinationUnavailable` "no backup
  // run is bound to this destination".
  std::expected<BoundRun, FileServiceError> bound_run(std::string_view destination_id) const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> run_id_;
};

}  // namespace quillstow::backup
