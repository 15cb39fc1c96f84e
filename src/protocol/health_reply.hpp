// The health replies: `HealthReport` with its findings, which carry whether the repair command
// can fix them, and the member `remaining` of the repair reply.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json/codec.hpp"
#include "json/writer.hpp"
#include "notebook/health.hpp"

namespace quillstow::command_dto {

struct HealthReport {
  // One finding as the reply carries it (the store's `HealthFinding` and `repairable`).
  struct Finding {
    std::string check;
    Severity severity = Severity::Warning;
    std::string detail;
    bool repairable = false;
    friend bool operator==(const Finding&, const Finding&) = default;
  };
  std::vector<Finding> findings;  // in the order the checks produced them
  bool has_critical = false;
  friend bool operator==(const HealthReport&, const HealthReport&) = default;
};

// {"findings":[{"check":…,"severity":"warning"|"critical","detail":…,"repairable":…}],"has_critical":…}
const json::Codec<HealthReport>& health_report_reply();

// What a repair answers. Counts are reals on the wire; `required_bytes` and `available_bytes` are
// set only for an insufficient-space refusal.
struct RepairReply {
  std::optional<std::string> refused;  // "integrity_failure", "backup_failed", "insufficient_space"
  std::string detail;
  double backup_bytes = 0;
  double refcounts_corrected = 0;
  double orphan_files_removed = 0;
  bool vacuumed = false;
  bool search_index_rebuilt = false;
  std::optional<double> required_bytes;
  std::optional<double> available_bytes;
  HealthReport remaining;
};

// `RepairReply`: counts and sizes as reals, the refusal word or null, the byte counts only with
// an insufficient-space refusal (null otherwise).
const json::Codec<RepairReply>& repair_reply();
// `{"status":"ok","echo":…}`.
const json::Codec<std::string>& health_check_reply();

}  // namespace quillstow::command_dto
