// The bodies of `verify_backup` (the newest generation at a destination) and
// `verify_backup_generation` (one named generation): the destination opened for "verify", its
// verification with events, and the reply or the backup error. No notebook is needed and no
// lease is taken.
#pragma once

#include <expected>

#include "backup_ops/session/backup_command_error.hpp"
#include "backup_ops/session/backup_session.hpp"
#include "protocol/backup_reply.hpp"
#include "protocol/shared_records.hpp"

namespace quillstow::backup_dispatch {

std::expected<VerifyReportDto, BackupCommandError> verify_backup(BackupSession& session,
                                                                 const command_dto::BackupRequest& request);

// The id is parsed before the destination is opened: an id that is neither "legacy" nor a UUID
// is answered without reaching the destination.
std::expected<VerifyReportDto, BackupCommandError> verify_backup_generation(
    BackupSession& session, const command_dto::GenerationRequest& request);

}  // namespace quillstow::backup_dispatch
