// What a verification found, as the verify commands answer it: the engine fills it in and the
// command records write it (as `command_dto::VerifyReportDto`), so it lives with the engine that
// the records sit above.
#pragma once

#include <cstdint>
#include <string>

namespace quillstow {

struct VerifyReportDto {
  std::string notebook_id;
  std::uint32_t entries_checked = 0;
  bool snapshot_rehashed = false;
  bool every_entry_rehashed = false;
  friend bool operator==(const VerifyReportDto&, const VerifyReportDto&) = default;
};

}  // namespace quillstow
