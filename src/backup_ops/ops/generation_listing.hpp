// The body of `list_backup_generations`: what a destination holds, split by the open notebook,
// with each generation's sizes, the unreadable generations and the estimate of the next backup.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "backup/engine/space_estimate.hpp"
#include "backup/format/manifest.hpp"
#include "backup/format/referenced_objects.hpp"
#include "backup_ops/ops/backup_command_error.hpp"
#include "backup_ops/session/backup_session.hpp"
#include "dispatch/notebook_handle.hpp"
#include "json/codec.hpp"
#include "protocol/backup_reply.hpp"
#include "protocol/enumerations.hpp"

namespace quillstow::backup_dispatch {

using command_dto::GenerationRow;
using UnreadableGenerationRow = command_dto::UnreadableGeneration;

struct OtherNotebooksSummary {
  std::vector<GenerationRow> generations;
  std::uint32_t generation_count = 0;  // capped at 4,294,967,295
  double disk_size = 0;                // distinct objects, each once
  friend bool operator==(const OtherNotebooksSummary&, const OtherNotebooksSummary&) = default;
};

struct GenerationListReply {
  std::vector<GenerationRow> generations;
  OtherNotebooksSummary other_notebooks;
  bool scoped_to_open_notebook = false;
  std::optional<backup::engine::SpaceEstimate> space;
  std::vector<UnreadableGenerationRow> unreadable;
  bool encrypted = false;
  friend bool operator==(const GenerationListReply&, const GenerationListReply&) = default;
};

// The reply's JSON object; byte counts and times written as floating-point numbers.
const json::Codec<GenerationListReply>& generation_list_reply();

// One row; the sizes under the row's id text, 0 and 0 when there are none.
GenerationRow generation_row(const GenerationId& id, const BackupManifest& manifest,
                             const std::map<std::string, destination::GenerationSize>& sizes);

// Holds the `NotebookHandle` lock only while it reads the open notebook's id. Writes nothing.
std::expected<GenerationListReply, BackupCommandError> list_backup_generations(
    BackupSession& session, NotebookHandle& handle, const command_dto::DestinationRef& destination);

}  // namespace quillstow::backup_dispatch
