// The body of `backup_staleness`: whether the open notebook has changes no backup holds yet and
// whether that has lasted long enough to warn, from a named folder's generations or from the
// success history cached in the application settings.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "backup/format/staleness.hpp"
#include "backup_ops/session/backup_command_error.hpp"
#include "backup_ops/session/backup_session.hpp"
#include "base/clock.hpp"
#include "dispatch/notebook_handle.hpp"
#include "protocol/backup_run_reply.hpp"

namespace quillstow::backup_dispatch {

// A cached success time in whole seconds: the fraction dropped, the signed 64-bit range's
// nearest limit beyond it, 0 for NaN.
std::int64_t cached_seconds(double at);

// Holds the `NotebookHandle` lock for the whole call and the connection's lock, taken second,
// while it evaluates. A named folder is only read: nothing is created or changed there, and a
// folder that is missing or holds no readable identity marker leaves the answer to the cache.
std::expected<command_dto::BackupStalenessDto, BackupCommandError> backup_staleness(
    NotebookHandle& handle, const std::filesystem::path& app_data_dir,
    const std::optional<std::filesystem::path>& folder, const Clock& clock = Clock::system());

// The same, where an encrypted folder's generations are read through its data key whenever this
// computer has it (unlocked or remembered): such a folder answers `locked` only without a key.
std::expected<command_dto::BackupStalenessDto, BackupCommandError> backup_staleness(
    BackupSession& session, NotebookHandle& handle, const std::filesystem::path& app_data_dir,
    const std::optional<std::filesystem::path>& folder, const Clock& clock = Clock::system());

}  // namespace quillstow::backup_dispatch
