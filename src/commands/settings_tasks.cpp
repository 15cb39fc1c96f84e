/*
 * Reads and writes the application's settings and those of a notebook bundle. A write is measured
 * against the byte cap first, then stored, and its change event is emitted once the store has
 * succeeded. Application settings are merged with the stored backup history and brought within
 * bounds on the way; bundle settings are stored as received, under a root that has passed the
 * scope check.
 */
#include "commands/settings_tasks.hpp"

#include <algorithm>
#include <array>

#include "appdata/settings.hpp"
#include "audit/audit_emit.hpp"
#include "commands/frame_steps.hpp"
#include "dispatch/notebook_state.hpp"
#include "protocol/notebook_requests.hpp"
#include "protocol/settings_records.hpp"

namespace quillstow::commands {
namespace {

constexpr std::string_view settings_stream = "quillstow.settings_mutation";
constexpr std::size_t settings_cap_bytes = 1'048'576;
constexpr std::size_t recent_paths_kept = 10;
constexpr std::uint16_t ui_scale_min = 90;
constexpr std::uint16_t ui_scale_max = 160;
constexpr std::size_t history_kept = 64;
constexpr std::string_view bundle_scope_label = "bundle_settings";

// The cap on the compact payload text, checked before anything else is looked at; the refusal is
// recorded with the observed size.
std::expected<void, std::string> check_payload_size(std::string_view scope, std::size_t observed) {
  // A payload of exactly 1,048,576 bytes passes; one byte more is refused.
  if (observed <= settings_cap_bytes) return {};
  audit_emit::emit_failed(
      settings_stream, "settings_payload_too_large",
      {{"scope", scope}, {"observed_bytes", observed}, {"cap_bytes", settings_cap_bytes}});
  return std::unexpected("settings payload exceeds " + std::to_string(settings_cap_bytes) + " byte cap");
}

// The payload texts are counted, not kept: the settings writers cannot fail on a decoded record.
std::size_t app_payload_size(const AppSettings& settings) {
  // The literal stands for the 13 bytes of wrapping around the record, so the sum is the size of
  // the whole compact payload without building it.
  return std::string_view(R"({"settings":})").size() + command_dto::serialize_app_settings(settings).size();
}

std::size_t bundle_payload_size(const command_dto::SetBundleSettingsRequest& req) {
  json::Writer root;
  // The root goes through the JSON writer because its quotes and escapes count too: the three
  // characters a"b take 6 bytes. The wrapping below adds 28.
  root.string(req.bundle_root);
  return std::string_view(R"({"bundle_root":,"settings":})").size() + root.text().size() +
         command_dto::serialize_bundle_settings(req.settings).size();
}

void apply_bounds(AppSettings& s) {
  auto& recent = s.recent_bundle_paths;
  // The front of the list is dropped and the last ten paths stay: of 13, the first three go. The
  // size test keeps the iterator from reaching before the start.
  if (recent.size() > recent_paths_kept) recent.erase(recent.begin(), recent.end() - recent_paths_kept);
  // A scale of 80 becomes 90 and one of 200 becomes 160; out-of-range values are corrected, not
  // refused.
  s.ui_scale = std::clamp(s.ui_scale, ui_scale_min, ui_scale_max);
  auto& history = s.backup_history;
  if (history.size() > history_kept) {
    // Sorting puts the largest last_success_at first, so cutting the tail of 70 entries drops the
    // six smallest; equal ones keep their order. A list of 64 or fewer is left in the order it
    // had.
    std::ranges::stable_sort(history, std::ranges::greater{}, &BackupHistoryEntry::last_success_at);
    history.resize(history_kept);
  }
}

void changed(std::string_view op, std::string_view scope) {
  audit_emit::emit(settings_stream, op, {{"scope", scope}, {"schema_version", 1}});
}

std::expected<AppSettings, std::string> get_app_settings(commands::Application& app) {
  auto dir = require_app_data_dir(app);
  if (!dir) return std::unexpected(dir.error());
  auto settings = settings_store::read_app_settings(*dir);
  if (!settings) return std::unexpected(settings.error().message());
  return std::move(*settings);
}

// The request is not const because its settings are moved into the stored record.
std::expected<void, std::string> set_app_settings(commands::Application& app,
                                                  command_dto::SetAppSettingsRequest& req) {
  auto dir = require_app_data_dir(app);
  if (!dir) return std::unexpected(dir.error());
  // The size must be taken before the update below, which empties req.settings by moving it. It
  // includes the history the request carries, even when the stored one replaces that.
  if (auto size = check_payload_size("app", app_payload_size(req.settings)); !size) return size;
  // The page never edits the backup history; a backup may have recorded a run since the page
  // read the settings, so the stored list is kept (the request's only when nothing readable is
  // stored).
  auto stored = settings_store::update_app_settings(*dir, [&](std::optional<AppSettings> now) {
    AppSettings next = std::move(req.settings);
    if (now) next.backup_history = std::move(now->backup_history);
    // The bounds come after the history is swapped in, so the kept history is trimmed as well.
    apply_bounds(next);
    return next;
  });
  if (!stored) return std::unexpected(stored.error().message());
  // Reached only when the store succeeded, so a failed write emits no change event.
  changed("settings_changed_app", "app");
  return {};
}

std::expected<BundleSettings, std::string> get_bundle_settings(ValidatedBundleRegistry& registry,
                                                               const command_dto::BundlePathRequest& req) {
  // The read uses the root this check returns, not the text in the request; a refused scope ends
  // here before any settings are read.
  auto root = notebook_state::check_bundle_scope(registry, bundle_scope_label, req.bundle_root);
  if (!root) return std::unexpected(root.error());
  auto settings = settings_store::read_bundle_settings(*root);
  if (!settings) return std::unexpected(settings.error().message());
  return std::move(*settings);
}

std::expected<void, std::string> set_bundle_settings(ValidatedBundleRegistry& registry,
                                                     const command_dto::SetBundleSettingsRequest& req) {
  // An oversized payload is refused before the root is checked, so its answer is the size text
  // even when the root would be refused too.
  if (auto size = check_payload_size("bundle", bundle_payload_size(req)); !size) return size;
  auto root = notebook_state::check_bundle_scope(registry, bundle_scope_label, req.bundle_root);
  if (!root) return std::unexpected(root.error());
  // The record is written whole, with no merge and no bounds applied.
  if (auto stored = settings_store::write_bundle_settings(*root, req.settings); !stored) {
    return std::unexpected(stored.error().message());
  }
  changed("settings_changed_bundle", "bundle");
  return {};
}

using enum Arg;
namespace dto = command_dto;

constexpr std::array<Command, 4> settings_task_table{{
    // The settings are answered as the settings files' own codecs write them.
    {"get_app_settings",
     on_worker<Takes<app>, no_record, get_app_settings, settings_store::app_settings_codec>},
    {"set_app_settings", on_worker<Takes<app, req>, dto::set_app_settings_request_codec, set_app_settings>},
    {"get_bundle_settings", on_worker<Takes<registry, req>, dto::bundle_path_request_codec,
                                      get_bundle_settings, settings_store::bundle_settings_codec>},
    {"set_bundle_settings",
     on_worker<Takes<registry, req>, dto::set_bundle_settings_request_codec, set_bundle_settings>},
}};

}  // namespace

// The table is static, so the span does not dangle.
std::span<const Command> settings_tasks() { return settings_task_table; }

}  // namespace quillstow::commands
