/*
 * Runs one backup of the open notebook from request to reply. The notebook is locked and the
 * destination opened and checked before anything is sent; then the run itself goes through
 * `run_backup`, and a failure up to that point returns at once, leaving the history untouched.
 * After a successful run the destination is asked again whether it is encrypted, the time is
 * recorded in the settings, and the outcome is turned into the reply. Neither of the first two
 * later steps can turn a finished backup into an error.
 */
#include "backup_ops/ops/back_up_now.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "backup/engine/encryption.hpp"
#include "backup/engine/run_scope.hpp"
#include "backup/format/saturating.hpp"
#include "backup_ops/session/encryption_dispatch.hpp"

namespace quillstow::backup_dispatch {
namespace {

constexpr std::size_t kHistoryLimit = 64;

void sort_and_trim(std::vector<BackupHistoryEntry>& list) {
  // Times that do not compare (NaN) count as equal, so the stable order keeps them in place.
  std::stable_sort(list.begin(), list.end(), [](const BackupHistoryEntry& a, const BackupHistoryEntry& b) {
    return a.last_success_at > b.last_success_at;
  });
  if (list.size() > kHistoryLimit) list.resize(kHistoryLimit);
}

}  // namespace

// Object counts pass through `clamp32`, while the byte count becomes a double, exact up to 2^53.
// `objects_replaced` is left out of the reply when it is zero, so its absence means nothing was
// replaced.
command_dto::BackupRunDto backup_run_dto(const BackupRunOutcome& outcome, bool encrypted) {
  return command_dto::BackupRunDto{.run_id = outcome.run_id,
                                   .destination_id = outcome.destination_id,
                                   .notebook_id = outcome.notebook_id,
                                   .objects_written = clamp32(outcome.objects_written),
                                   .objects_skipped = clamp32(outcome.objects_skipped),
                                   .bytes_written = static_cast<double>(outcome.bytes_written),
                                   .reclaimed = clamp32(outcome.reclaimed),
                                   .encrypted = encrypted,
                                   .reclaim_refused_stale_listing = outcome.reclaim_refused_stale_listing,
                                   .objects_replaced = outcome.objects_replaced > 0
                                                           ? std::optional(clamp32(outcome.objects_replaced))
                                                           : std::nullopt};
}

std::expected<bool, FileServiceError> carries_encryption_declaration(OpenedDestination& destination) {
  backup::BackupTransport* transport = destination.transport();
  // Relies on an opened destination without a transport having a failure to report, since that
  // pointer is dereferenced unchecked.
  if (!transport) return std::unexpected(*destination.failure());
  auto declaration = backup::engine::read_encryption_declaration(*transport);
  if (!declaration) return std::unexpected(declaration.error());
  // Two layers are kept apart: the outer one says whether the read worked, the inner one whether a
  // declaration was there.
  return declaration->has_value();
}

bool upsert_backup_history(AppSettings& settings, const std::string& notebook_id,
                           const std::string& destination_id, double at) {
  auto& list = settings.backup_history;
  auto found = std::find_if(list.begin(), list.end(), [&](const BackupHistoryEntry& e) {
    return e.notebook_id == notebook_id && e.destination_id == destination_id;
  });
  if (found != list.end()) {
    // For times around 1700000000 neighbouring doubles lie much further apart than epsilon, so
    // only an equal time counts as unchanged; one second later already updates the entry.
    if (std::fabs(found->last_success_at - at) < std::numeric_limits<double>::epsilon()) return false;
    found->last_success_at = at;
  } else {
    list.push_back({notebook_id, destination_id, at});
  }
  // A 65th pair brings on the sort, and the entry with the smallest time is cut. That can be the
  // pair just added, for instance when its time is 0, and the result is still true.
  if (list.size() > kHistoryLimit) sort_and_trim(list);
  return true;
}

void remember_backup_success(const std::filesystem::path& app_data_dir, const std::string& notebook_id,
                             const std::string& destination_id, double at) {
  auto settings = settings_store::read_app_settings(app_data_dir);
  // Failures end quietly here because the backup itself has already succeeded.
  if (!settings) return;
  // An unchanged list saves rewriting the settings file.
  if (!upsert_backup_history(*settings, notebook_id, destination_id, at)) return;
  (void)settings_store::write_app_settings(app_data_dir, *settings);
}

double history_seconds(const Clock& clock) {
  const std::int64_t seconds = clock.unix_seconds();
  return seconds < 0 ? 0.0 : static_cast<double>(seconds);
}

std::expected<command_dto::BackupRunDto, BackupCommandError> back_up_now(
    BackupSession& session, NotebookHandle& handle, const std::filesystem::path& app_data_dir,
    const command_dto::BackupRequest& request, const Clock& clock) {
  // `connection` is a raw pointer reached through this guard, so `active` has to stay in scope
  // until the run is over.
  ActiveGuard active = handle.lock_active();
  if (!active) return std::unexpected(refusal(BackupStep::NoActiveNotebook, "no active notebook"));
  const NotebookConnection* connection = active->database();
  if (!connection) return std::unexpected(refusal(BackupStep::Write, "the notebook database is unavailable"));
  const std::filesystem::path bundle_root = active->bundle_root();

  OpenedDestination destination =
      destination_dispatch::open_destination_for(session, request.destination, "backup");
  // Both refusals, failed and locked, must come before the transport is dereferenced below.
  if (const FileServiceError* failed = destination.failure())
    return std::unexpected(command_error_from(*failed));
  if (auto reason = destination.locked_reason())
    return std::unexpected(encryption_dispatch::locked_error(*reason));
  // Only a registered destination is required to carry the declaration, and it is checked before
  // the run so that a refusal uploads nothing. Here an unreadable declaration is an error, unlike
  // in the check after the run.
  if (std::holds_alternative<command_dto::destination_ref::Registered>(request.destination)) {
    auto declared = carries_encryption_declaration(destination);
    if (!declared) return std::unexpected(command_error_from(declared.error()));
    if (!*declared)
      return std::unexpected(refusal(BackupStep::RegisteredDestinationUnencrypted,
                                     "the destination carries no encryption declaration"));
  }

  // The objects a restore found damaged there are remembered beside this program's other files.
  auto outcome = run_backup(*connection, bundle_root, *destination.transport(),
                            BackupRunOptions{.app_data_dir = app_data_dir});
  if (!outcome) return std::unexpected(command_error_from(outcome.error()));
  bool encrypted = false;
  {
    // The run's scope emptied the transport's run slot when it ended; a remote destination
    // answers no request without a bound run, so the check after the run speaks under its id.
    auto scope = backup::engine::RunScope::bind(*destination.transport(), outcome->run_id);
    // The backup is already complete, so a failed read does not fail the call; the reply then
    // carries `encrypted` as false.
    encrypted = carries_encryption_declaration(destination).value_or(false);
  }
  // The ids come from the outcome rather than the request, so the history names the notebook and
  // destination the run reported.
  remember_backup_success(app_data_dir, outcome->notebook_id, outcome->destination_id,
                          history_seconds(clock));
  return backup_run_dto(*outcome, encrypted);
}

}  // namespace quillstow::backup_dispatch
