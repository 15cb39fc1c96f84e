// The one run id of one engine operation on one transport: adopted from the transport's opener
// or bound by the operation, carried by every request, transport event and lease of the
// operation, and cleared at its end only while it is still the transport's.
#pragma once

#include <string>

#include "backup/transport/backup_transport.hpp"
#include "backup/transport/run_binding.hpp"

namespace quillstow::backup::engine {

// Made once at the start of an operation, before its first request, and kept until its last
// one has finished. Code called inside the operation runs under the operation's scope and
// makes none of its own. A folder transport has no run slot: the scope then only carries the
// id. The transport must outlive the scope.
class RunScope {
 public:
  // The id the transport's opener bound, when there is one; otherwise `own_run_id`, bound here.
  // The backup run and the delete of a generation start this way.
  static RunScope adopt_or_bind(BackupTransport& transport, std::string own_run_id);
  // `run_id` bound in place of whatever the slot held: for an operation that forms its own id.
  static RunScope bind(BackupTransport& transport, std::string run_id);

  RunScope(RunScope&& other) noexcept;
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;
  RunScope& operator=(RunScope&&) = delete;
  // Empties the slot when it still holds this scope's id; a newer operation's id stays.
  ~RunScope();

  // The operation's run id: its requests' `x-quillstow-run`, its events' `run_id`, its lease's.
  const std::string& run_id() const { return run_id_; }
  // Whether the id came from the transport's opener.
  bool adopted() const { return adopted_; }

 private:
  RunScope(RunBinding* slot, std::string run_id, bool adopted)
      : slot_(slot), run_id_(std::move(run_id)), adopted_(adopted) {}

  RunBinding* slot_;  // null for a folder, and once moved from
  std::string run_id_;
  bool adopted_;
};

}  // namespace quillstow::backup::engine
