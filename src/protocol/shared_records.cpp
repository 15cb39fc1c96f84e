/*
 * Describes the shared request records as field tables that pair a JSON key with a member and a
 * value codec. Each table is built on the first call of its function and then shared by reference
 * for the rest of the program.
 */
#include "protocol/shared_records.hpp"

namespace quillstow::command_dto {

using json::RecordCodec;
using json::required;

const RecordCodec<OpenNotebookRequest>& open_notebook_request_codec() {
  static const RecordCodec<OpenNotebookRequest> c(
      "OpenNotebookRequest", {
                                 required("path", &OpenNotebookRequest::path, json::text()),
                             });
  return c;
}

// The whole request is an object with one key, such as `{"node_id":"n1"}`, and not the bare
// string.
const RecordCodec<NodeRef>& node_ref_codec() {
  static const RecordCodec<NodeRef> c("NodeRef", {required("node_id", &NodeRef::node_id, json::text())});
  return c;
}

// The destination is nested: its own codec decides what counts as one, and this table adds only
// the key.
const RecordCodec<BackupRequest>& backup_request_codec() {
  static const RecordCodec<BackupRequest> c(
      "BackupRequest", {
                           required("destination", &BackupRequest::destination, destination_ref_codec()),
                       });
  return c;
}

const RecordCodec<GenerationRequest>& generation_request_codec() {
  static const RecordCodec<GenerationRequest> c(
      "GenerationRequest",
      {
          required("destination", &GenerationRequest::destination, destination_ref_codec()),
          required("generation_id", &GenerationRequest::generation_id, json::text()),
      });
  return c;
}

// All four flags are required, so a plan that leaves one out is refused and does not fall back to
// the member's `false`.
const RecordCodec<RepairPlanDto>& repair_plan_codec() {
  static const RecordCodec<RepairPlanDto> c(
      "RepairPlanDto",
      {
          required("recompute_refcounts", &RepairPlanDto::recompute_refcounts, json::boolean()),
          required("remove_orphan_files", &RepairPlanDto::remove_orphan_files, json::boolean()),
          required("vacuum", &RepairPlanDto::vacuum, json::boolean()),
          required("rebuild_search_index", &RepairPlanDto::rebuild_search_index, json::boolean()),
      });
  return c;
}

}  // namespace quillstow::command_dto
