// The body of `delete_backup_generation`: one generation removed from a destination under its
// lease, the reclaim watermark lowered, and the objects nothing references any more deleted.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "backup/format/layout.hpp"
#include "backup/transport/backup_transport.hpp"
#include "backup_ops/ops/backup_command_error.hpp"
#include "backup_ops/session/backup_session.hpp"
#include "json/codec.hpp"
#include "protocol/shared_records.hpp"

namespace quillstow::backup_dispatch {

struct DeleteGenerationReply {
  std::uint32_t objects_removed = 0;  // the manifest and what the reclaim deleted, capped
  double bytes_reclaimed = 0;
  std::uint32_t objects_unmeasured = 0;
  bool reclaim_refused_stale_listing = false;
  friend bool operator==(const DeleteGenerationReply&, const DeleteGenerationReply&) = default;
};

const json::Codec<DeleteGenerationReply>& delete_generation_reply();

// The steps after the opening, over the transport a body works through (the encrypting view
// on an encrypted destination).
std::expected<DeleteGenerationReply, BackupCommandError> delete_opened_generation(
    backup::BackupTransport& transport, const GenerationId& id);

// Refuses the last readable generation of its notebook. Takes no notebook lock.
std::expected<DeleteGenerationReply, BackupCommandError> delete_backup_generation(
    BackupSession& session, const command_dto::GenerationRequest& request);

}  // namespace quillstow::backup_dispatch
