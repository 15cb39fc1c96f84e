// The body of `delete_backup_generation`: one generation removed from a destination under its
// lease, the reclaim watermark lowered, and the objects nothing references any more deleted.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "backup/format/layout.hpp"
#include "backup/transport/backup_transport.hpp"
#include "backup_ops/session/backup_command_error.hpp"
#include "backup_ops/session/backup_session.hpp"
#include "base/clock.hpp"
#include "protocol/backup_run_reply.hpp"
#include "protocol/shared_records.hpp"

namespace quillstow::backup_dispatch {

// The steps after the opening, over the transport a body works through (the encrypting view
// on an encrypted destination). Unless the opening has just read the encryption declaration and
// chosen the view by it (`declaration_settled`), the declaration is read here and must agree
// with the view. `clock` stamps the delete's lease and its renewals.
std::expected<command_dto::DeleteGenerationReply, BackupCommandError> delete_opened_generation(
    backup::BackupTransport& transport, const GenerationId& id, bool declaration_settled = false,
    const Clock& clock = Clock::system());

// Refuses the last readable generation of its notebook. Takes no notebook lock.
std::expected<command_dto::DeleteGenerationReply, BackupCommandError> delete_backup_generation(
    BackupSession& session, const command_dto::GenerationRequest& request);

}  // namespace quillstow::backup_dispatch
