// The body of `reconcile_reclaim_mark`: the reclaim watermark of a destination rebuilt from
// the generations it lists now, once the user has confirmed that listing is complete.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "backup_ops/session/backup_command_error.hpp"
#include "backup_ops/session/backup_session.hpp"
#include "protocol/backup_requests.hpp"
#include "protocol/backup_run_reply.hpp"

namespace quillstow::backup_dispatch {

// The refusal without the user's confirmation (two words apart by a run of 23 spaces).
inline constexpr std::string_view kReconcileUnconfirmed =
    "the reclaim mark can only be rebuilt from an enumeration you have                       confirmed is "
    "complete";

// Holds the destination's lease from before the first read of the watermark to after its
// write, so that no run commits a generation the rebuilt numbers would leave out.
std::expected<command_dto::ReclaimMarkRebuildDto, BackupCommandError> reconcile_reclaim_mark(
    BackupSession& session, const command_dto::ReconcileReclaimRequest& request);

}  // namespace quillstow::backup_dispatch
