// The health replies: `HealthReport` with its findings, which carry whether the repair command
// can fix them, and the member `remaining` of the repair reply.
#pragma once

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

}  // namespace quillstow::command_dto
