// Restoring one generation of a destination as a new notebook bundle folder: the body of
// `restore_backup_generation` with its checks (generation id, folder name, parent folder, and
// the two places a restore may not go), and the engine that takes the destination's lease,
// fetches every file and the database through the restore spool, checks the database and
// records the restore's events.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "backup/format/layout.hpp"
#include "backup/format/manifest.hpp"
#include "backup/transport/backup_transport.hpp"
#include "backup_ops/session/backup_command_error.hpp"
#include "backup_ops/session/backup_session.hpp"
#include "dispatch/notebook_handle.hpp"
#include "protocol/backup_requests.hpp"
#include "protocol/backup_run_reply.hpp"

namespace quillstow::backup_dispatch {

// Refuses with `restore_target_space` when the file system of `parent` has fewer bytes
// available than the snapshot and every entry need together; statistics that cannot be read
// let the restore go on.
std::expected<void, BackupCommandError> check_restore_space(const std::filesystem::path& parent,
                                                            const BackupManifest& manifest);

// The places a manifest may put files: `format.json` and files under `blobs/`, `attachments/`
// and `.settings/`, the snapshot at `notebook.db`; no path twice and none a folder of another.
// A manifest read from a destination is not trusted to name the files of the new bundle.
// Refused with `BackupGenerationUnreadable` naming the offending path.
std::expected<void, FileServiceError> check_restore_paths(const GenerationId& generation,
                                                          const BackupManifest& manifest);

// Called by the checks of the body, with the canonical parent folder and the trimmed name.
std::expected<command_dto::RestoreReply, BackupCommandError> restore_generation_into(
    BackupSession& session, const command_dto::RestoreRequest& request, const GenerationId& generation,
    const std::filesystem::path& parent, const std::string& folder_name);

// The engine from the listing on, over a destination already opened (plain or through the
// encrypting view): what `restore_generation_into` runs once the opening succeeded, with the
// session's hooks. An object it finds damaged is remembered for the destination in
// `app_data_dir` (none when empty), and the answer names its file and says that the next
// backup to the destination of a notebook that holds that file repairs it.
std::expected<command_dto::RestoreReply, BackupCommandError> restore_opened(
    backup::BackupTransport& transport, const command_dto::RestoreRequest& request,
    const GenerationId& generation, const std::filesystem::path& parent, const std::string& folder_name,
    const RestoreHooks& hooks = {}, const std::filesystem::path& app_data_dir = {});

// Holds the `NotebookHandle` lock only while it compares the parent folder with the open
// notebook, never while the engine runs.
std::expected<command_dto::RestoreReply, BackupCommandError> restore_backup_generation(
    BackupSession& session, NotebookHandle& handle, const command_dto::RestoreRequest& request);

}  // namespace quillstow::backup_dispatch
