// The test seams of leases and runs: what this process says about where it runs, how long an
// acquire settles, and a step after a backup's uploads. Defined beside the code that reads
// them, declared only here.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "backup/transport/run_journal.hpp"

namespace quillstow::backup::run_journal {
// Facts this process reports in place of the system's (machine id, host name, boot id, PID
// namespace); nothing restores the system's.
void set_host_facts_for_testing(std::optional<HostFacts> facts);
}  // namespace quillstow::backup::run_journal

namespace quillstow::backup {
// How long an acquire that could not create exclusively waits before it reads its lease back.
void set_lease_settle_for_testing(std::chrono::milliseconds settle);
}  // namespace quillstow::backup

namespace quillstow::backup_dispatch {
// Called by every backup run once its objects are sent, before its manifest is written.
void set_after_uploads_for_testing(std::function<void(std::string_view run_id)> step);
}  // namespace quillstow::backup_dispatch
