/*
 * Ties an operation's run id to the transport's run slot: a factory binds or adopts the id, and
 * the destructor empties the slot only if it still holds that id.
 */
#include "backup/engine/run_scope.hpp"

#include <utility>

namespace quillstow::backup::engine {

RunScope RunScope::adopt_or_bind(BackupTransport& transport, std::string own_run_id) {
  RunBinding* slot = transport.run_binding();
  if (!slot) return RunScope(nullptr, std::move(own_run_id), false);
  auto adoption = slot->adopt_or_bind(own_run_id);
  return RunScope(slot, std::move(adoption.run_id), adoption.adopted);
}

RunScope RunScope::bind(BackupTransport& transport, std::string run_id) {
  RunBinding* slot = transport.run_binding();
  if (slot) slot->bind_run(run_id);
  return RunScope(slot, std::move(run_id), false);
}

// The moved-from scope loses its slot, so its destructor unbinds nothing.
RunScope::RunScope(RunScope&& other) noexcept
    : slot_(std::exchange(other.slot_, nullptr)),
      run_id_(std::move(other.run_id_)),
      adopted_(other.adopted_) {}

RunScope::~RunScope() {
  if (slot_) slot_->unbind_run_if(run_id_);
}

}  // namespace quillstow::backup::engine
