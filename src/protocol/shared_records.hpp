// The request records that several commands take: `OpenNotebookRequest`, `NodeRef`,
// `BackupRequest`, `GenerationRequest` and `RepairPlanDto`.
#pragma once

#include <string>

#include "json/record.hpp"
#include "json/value.hpp"
#include "protocol/decoded.hpp"
#include "protocol/enumerations.hpp"

namespace quillstow::command_dto {

// Compared member by member, like the other records here, so two requests are equal when their
// fields are.
struct OpenNotebookRequest {
  std::string path;  // the bundle folder to open or create
  friend bool operator==(const OpenNotebookRequest&, const OpenNotebookRequest&) = default;
};

// Holds only the id as text; decoding one does not show that such a node exists.
struct NodeRef {
  std::string node_id;
  friend bool operator==(const NodeRef&, const NodeRef&) = default;
};

// Holds the destination alone; a command that also has to name one generation takes
// `GenerationRequest`.
struct BackupRequest {
  DestinationRef destination;
  friend bool operator==(const BackupRequest&, const BackupRequest&) = default;
};

// The two fields belong together: the generation is named by its id along with the destination it
// is looked for in.
struct GenerationRequest {
  DestinationRef destination;
  std::string generation_id;
  friend bool operator==(const GenerationRequest&, const GenerationRequest&) = default;
};

// Which repairs to run.
struct RepairPlanDto {
  // Each flag starts as false, so a plan built in code asks for nothing until a repair is switched
  // on.
  bool recompute_refcounts = false;
  bool remove_orphan_files = false;
  bool vacuum = false;
  bool rebuild_search_index = false;
  friend bool operator==(const RepairPlanDto&, const RepairPlanDto&) = default;
};

// Each function returns a reference to one static codec, which callers may keep but do not own.
const json::RecordCodec<OpenNotebookRequest>& open_notebook_request_codec();
const json::RecordCodec<NodeRef>& node_ref_codec();
const json::RecordCodec<BackupRequest>& backup_request_codec();
const json::RecordCodec<GenerationRequest>& generation_request_codec();
const json::RecordCodec<RepairPlanDto>& repair_plan_codec();

}  // namespace quillstow::command_dto
