/*
 * Judges whether the open notebook's changes have gone too long without a backup, from the time of
 * its last known backup. Both public overloads lead to one body that asks the named folder first
 * and turns to the cached history when the folder gives no answer. A folder with manifests that
 * stay unreadable even through the data key ends the call as locked, before the database is
 * consulted. Otherwise the time found is evaluated against the database under the connection's
 * lock, and only afterwards is the result audited or the time remembered.
 */
#include "backup_ops/ops/backup_staleness.hpp"

#include <cmath>
#include <limits>

#include "appdata/settings.hpp"
#include "audit/audit_emit.hpp"
#include "backup/engine/generations.hpp"
#include "backup/format/snapshot.hpp"
#include "backup/transport/filesystem_transport.hpp"
#include "backup_ops/ops/back_up_now.hpp"
#include "backup_ops/session/open_destination.hpp"
#include "dispatch/active_notebook.hpp"
#include "notebook/db.hpp"

namespace quillstow::backup_dispatch {

namespace {

// Takes one of three shapes: a folder's answer with time and destination, a locked folder with
// neither, or a cached answer whose time may be missing.
struct LastBackup {
  std::optional<std::int64_t> at;  // found when set
  std::optional<std::string> destination_id;
  bool from_cache = false;
  bool locked = false;
};

// The folder's own answer, or none when the cache must decide (a folder that is missing, has no
// readable marker, cannot be listed or holds nothing of this notebook).
// The newest creation time among the listing's manifests of the notebook.
std::optional<std::int64_t> newest_of(const backup::engine::GenerationListing& listing,
                                      const std::string& notebook_id) {
  std::optional<std::int64_t> newest;
  // The first match is taken whatever its value, so a time of zero or below still counts; on equal
  // times the earlier entry stays.
  for (const auto& [id, manifest] : listing.manifests)
    if (manifest.notebook_id == notebook_id && (!newest || manifest.created_at > *newest))
      newest = manifest.created_at;
  return newest;
}

// An encrypted folder read through its data key, when this computer has one; nothing when it
// has none or the folder cannot be read that way.
std::optional<backup::engine::GenerationListing> listed_with_key(BackupSession* session,
                                                                 const std::filesystem::path& folder) {
  if (!session) return std::nullopt;
  OpenedDestination opened = destination_dispatch::open_destination_for(
      *session, command_dto::destination_ref::Path{folder.string()}, "list");
  // A destination that is not encrypted is turned away too: the caller's plain listing has already
  // read all that a key could not add to.
  if (opened.failure() || opened.locked_reason() || !opened.encrypted()) return std::nullopt;
  auto listing = backup::engine::list_generations(*opened.transport());
  if (!listing) return std::nullopt;
  return std::move(*listing);
}

// Tries the plain listing first and the data key only when that shows nothing of this notebook but
// does hold unreadable manifests. None sends the caller to the cache, while a locked answer stops
// it from going there.
std::optional<LastBackup> from_folder(BackupSession* session, const std::filesystem::path& folder,
                                      const std::string& notebook_id) {
  auto transport = backup::filesystem::open_destination_read_only(folder);
  if (!transport || transport->destination_id().empty()) return std::nullopt;
  auto listing = backup::engine::list_generations(*transport);
  if (!listing) return std::nullopt;
  if (auto newest = newest_of(*listing, notebook_id))
    return LastBackup{.at = newest, .destination_id = transport->destination_id()};
  // With every manifest readable and none of this notebook, the folder has nothing to tell.
  if (listing->unreadable.empty()) return std::nullopt;
  // Every manifest of an encrypted folder is sealed: only its data key tells their times.
  if (auto keyed = listed_with_key(session, folder)) {
    if (auto newest = newest_of(*keyed, notebook_id))
      return LastBackup{.at = newest, .destination_id = transport->destination_id()};
    // The key opened everything and the notebook is still not there, so the cache decides. If some
    // manifests stay unreadable, one of them could be this notebook's, and the answer below is
    // locked.
    if (keyed->unreadable.empty()) return std::nullopt;
  }
  return LastBackup{.locked = true};
}

LastBackup from_cache(const AppSettings& settings, const std::string& notebook_id) {
  LastBackup out{.destination_id = settings.backup_destination_id, .from_cache = true};
  // Without a remembered destination no history entry can match; the answer is still marked as
  // cached, with no time.
  if (!out.destination_id) return out;
  for (const auto& entry : settings.backup_history) {
    // Both ids must match, so a success at another destination does not count for the current one.
    if (entry.notebook_id == notebook_id && entry.destination_id == *out.destination_id) {
      out.at = cached_seconds(entry.last_success_at);
      break;
    }
  }
  return out;
}

command_dto::BackupStalenessDto dto_of(const StalenessReport& report) {
  command_dto::BackupStalenessDto out{.state = report.state,
                                      .oldest_unbacked_change_days = report.oldest_unbacked_change_days,
                                      .from_cache = report.from_cache,
                                      .signal = report.signal,
                                      .threshold_days = report.threshold_days};
  if (report.last_backup_at) out.last_backup_at = static_cast<double>(*report.last_backup_at);
  return out;
}

}  // namespace

std::int64_t cached_seconds(double at) {
  // NaN fails both range checks below and would reach the cast, which is undefined for it.
  if (std::isnan(at)) return 0;
  const double whole = std::trunc(at);
  // As a double this literal rounds up to 2^63, one past the largest 64-bit value, so equality
  // must be caught as well. For example, 1e300 gives the maximum, while -1.9 is cut to -1 and
  // passes through.
  if (whole >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (whole <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(whole);
}

namespace {

std::expected<command_dto::BackupStalenessDto, BackupCommandError> staleness_with(
    BackupSession* session, NotebookHandle& handle, const std::filesystem::path& app_data_dir,
    const std::optional<std::filesystem::path>& folder, const Clock& clock) {
  // Settings that cannot be read count as defaults, so the call goes on with no cached history
  // instead of failing.
  const AppSettings settings = settings_store::read_app_settings(app_data_dir).value_or(AppSettings{});

  ActiveGuard active = handle.lock_active();
  if (!active) return std::unexpected(refusal(BackupStep::NoActiveNotebook, "no active notebook"));
  auto notebook_id = snapshot::read_format_manifest(active->bundle_root());
  if (!notebook_id) return std::unexpected(command_error_from(notebook_id.error()));
  const NotebookConnection* connection = active->database();
  if (!connection) return std::unexpected(refusal(BackupStep::Write, "the notebook database is unavailable"));

  std::optional<LastBackup> last;
  if (folder) last = from_folder(session, *folder, *notebook_id);
  // Leaves before the evaluation, so a locked folder always signals, and nothing is audited or
  // remembered for it.
  if (last && last->locked)
    return command_dto::BackupStalenessDto{.state = StalenessState::Locked, .signal = true};
  if (!last) last = from_cache(settings, *notebook_id);
  // Naming a folder counts as having a destination, even when the settings hold none and the
  // folder gave no answer.
  const bool configured = settings.backup_destination_path.has_value() || folder.has_value();

  // The lambda bounds the connection's lock: it is released before the audit event and the
  // remembering below, while the notebook's lock stays held.
  std::expected<StalenessReport, FileServiceError> report =
      [&]() -> std::expected<StalenessReport, FileServiceError> {
    auto guard = db::lock_connection(*connection);
    if (!guard) return std::unexpected(guard.error());
    return staleness::evaluate(guard->database(), configured, last->at, last->from_cache,
                               snapshot::now(clock));
  }();
  if (!report) return std::unexpected(command_error_from(report.error()));

  if (last->from_cache && configured) {
    audit_emit::emit("quillstow.bundle_lifecycle", "backup_staleness_cached",
                     {{"state", std::string(staleness_display_name(report->state))}});
  } else if (last->at && last->destination_id) {
    // A time read from the folder is passed on so that a later call without the folder can answer
    // from the history.
    remember_backup_success(app_data_dir, *notebook_id, *last->destination_id,
                            static_cast<double>(*last->at));
  }
  return dto_of(*report);
}

}  // namespace

std::expected<command_dto::BackupStalenessDto, BackupCommandError> backup_staleness(
    NotebookHandle& handle, const std::filesystem::path& app_data_dir,
    const std::optional<std::filesystem::path>& folder, const Clock& clock) {
  // With no session the data key is never tried, so an encrypted folder whose manifests are all
  // sealed answers locked.
  return staleness_with(nullptr, handle, app_data_dir, folder, clock);
}

std::expected<command_dto::BackupStalenessDto, BackupCommandError> backup_staleness(
    BackupSession& session, NotebookHandle& handle, const std::filesystem::path& app_data_dir,
    const std::optional<std::filesystem::path>& folder, const Clock& clock) {
  return staleness_with(&session, handle, app_data_dir, folder, clock);
}

}  // namespace quillstow::backup_dispatch
