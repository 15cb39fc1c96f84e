// The body of `list_backup_generations`: what a destination holds, split by the open notebook,
// with each generation's sizes, the unreadable generations and the estimate of the next backup.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "backup/engine/generations.hpp"
#include "backup/engine/space_estimate.hpp"
#include "backup/format/manifest.hpp"
#include "backup/format/referenced_objects.hpp"
#include "backup_ops/session/backup_command_error.hpp"
#include "backup_ops/session/backup_session.hpp"
#include "dispatch/notebook_handle.hpp"
#include "protocol/backup_reply.hpp"
#include "protocol/backup_run_reply.hpp"
#include "protocol/enumerations.hpp"

namespace quillstow::backup_dispatch {

// One row; the sizes under the row's id text, 0 and 0 when there are none.
command_dto::GenerationRow generation_row(const GenerationId& id, const BackupManifest& manifest,
                                          const std::map<std::string, destination::GenerationSize>& sizes);

// The objects in the backup folders that no generation of `listing` references and that are
// not of a form this system writes (a delete and a reclaim leave them where they are), the
// records under this system's names that `listing` found someone else's (a top-level
// "manifest.json" that is no backup's manifest, a withdrawal record that does not open with the
// destination's key), and those the listing passed over for a name no object key may have:
// each named once, with why.
std::expected<std::vector<std::string>, FileServiceError> odd_objects(
    backup::BackupTransport& transport, const backup::engine::GenerationListing& listing);

// The generations `listing` passed over for a withdrawal record beside their manifest, each
// named with its record.
std::vector<std::string> withdrawn_generations(const backup::engine::GenerationListing& listing);

// Holds the `NotebookHandle` lock only while it reads the open notebook's id. Writes nothing.
std::expected<command_dto::GenerationListReply, BackupCommandError> list_backup_generations(
    BackupSession& session, NotebookHandle& handle, const command_dto::DestinationRef& destination);

}  // namespace quillstow::backup_dispatch
