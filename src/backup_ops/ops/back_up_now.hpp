// The body of `back_up_now`: the open notebook backed up to the requested destination as one
// run, the success recorded in the backup history of the application settings, and the reply.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "appdata/settings.hpp"
#include "backup_ops/ops/backup_run.hpp"
#include "backup_ops/session/backup_command_error.hpp"
#include "backup_ops/session/backup_session.hpp"
#include "backup_ops/session/open_destination.hpp"
#include "base/clock.hpp"
#include "dispatch/notebook_handle.hpp"
#include "protocol/backup_run_reply.hpp"
#include "protocol/shared_records.hpp"

namespace quillstow::backup_dispatch {

// The reply built from a run's outcome and the declaration check made after it.
command_dto::BackupRunDto backup_run_dto(const BackupRunOutcome& outcome, bool encrypted);

// Whether the destination holds an encryption declaration. A declaration that cannot be read
// (an unreachable destination among the causes) is an error of its own, not an absence.
std::expected<bool, FileServiceError> carries_encryption_declaration(OpenedDestination& destination);

// Records the pair's last success; true when the list changed. Beyond 64 pairs the list is
// sorted newest first and cut to 64; until then it keeps the order pairs were first recorded.
bool upsert_backup_history(AppSettings& settings, const std::string& notebook_id,
                           const std::string& destination_id, double at);

// Reads, updates and writes the application settings; any failure leaves them as they were.
void remember_backup_success(const std::filesystem::path& app_data_dir, const std::string& notebook_id,
                             const std::string& destination_id, double at);

// Whole seconds since the epoch as the history records them: 0 for a clock before 1970.
double history_seconds(const Clock& clock);

// Holds the `NotebookHandle` lock for the whole call and the connection's lock for the run.
std::expected<command_dto::BackupRunDto, BackupCommandError> back_up_now(
    BackupSession& session, NotebookHandle& handle, const std::filesystem::path& app_data_dir,
    const command_dto::BackupRequest& request, const Clock& clock = Clock::system());

}  // namespace quillstow::backup_dispatch
