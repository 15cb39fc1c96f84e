// What a verification found, as the verify commands answer it: the engine fills it in and the
// command records write it under this one name, so it lives with the engine that
// the records sit above.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillstow {

// A generation whose manifest cannot be read: its id ("legacy" for the root replica) and why.
struct UnreadableGenerationRecord {
  std::string id;
  std::string reason;
  friend bool operator==(const UnreadableGenerationRecord&, const UnreadableGenerationRecord&) = default;
};

struct VerifyReportDto {
  std::string notebook_id;
  std::uint32_t entries_checked = 0;
  bool snapshot_rehashed = false;
  bool every_entry_rehashed = false;
  // When the newest generation was verified: the generations beside it that cannot be read, so
  // that a sound newest generation does not hide a damaged one.
  std::vector<UnreadableGenerationRecord> unreadable;
  friend bool operator==(const VerifyReportDto&, const VerifyReportDto&) = default;
};

}  // namespace quillstow
