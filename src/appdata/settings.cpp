/*
 * Defines how application and bundle settings map to JSON, and reads and writes their two files
 * through the shared envelope functions. The codecs set how strict each member is: required,
 * defaulted when missing, or lenient. Each kind of settings has its own mutex and both report the
 * settings errors. Plain writes lock inside on_disk::write, while update_app_settings holds the
 * lock itself from its read to its replacement. Reads take no lock.
 */
#include "appdata/settings.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>

#include "appdata/on_disk.hpp"
#include "json/containers.hpp"

namespace quillstow::settings_store {

using json::defaulted;
using json::defaulted_optional;
using json::lenient;
using json::required;

const json::RecordCodec<BackupHistoryEntry>& backup_history_entry_codec() {
  static const json::RecordCodec<BackupHistoryEntry> c(
      "BackupHistoryEntry",
      {
          required("notebook_id", &BackupHistoryEntry::notebook_id, json::text()),
          required("destination_id", &BackupHistoryEntry::destination_id, json::text()),
          required("last_success_at", &BackupHistoryEntry::last_success_at, json::f64()),
      });
  return c;
}

// Fallback values come from a fresh AppSettings, so a default is changed in the struct and not
// here. A payload without theme fails the whole read as malformed, while one with "ui_scale": true
// still loads and gets 110. A notebook_pane_width_px of 0 is left out of the text and reads back
// as 0.
const json::RecordCodec<AppSettings>& app_settings_codec() {
  static const json::ListCodec<std::string> paths(json::text());
  static const json::ListCodec<BackupHistoryEntry> history(backup_history_entry_codec());
  const AppSettings d;
  static const json::RecordCodec<AppSettings> c(
      "AppSettings",
      {
          required("theme", &AppSettings::theme, json::text()),
          required("recent_bundle_paths", &AppSettings::recent_bundle_paths, paths),
          defaulted("external_reference_downloads", &AppSettings::external_reference_downloads,
                    json::boolean(), d.external_reference_downloads),
          defaulted_optional("backup_destination_path", &AppSettings::backup_destination_path, json::text()),
          defaulted_optional("backup_destination_id", &AppSettings::backup_destination_id, json::text()),
          defaulted("backup_history", &AppSettings::backup_history, history),
          lenient("palette", &AppSettings::palette, json::text(), d.palette),
          lenient("font_sans", &AppSettings::font_sans, json::text(), d.font_sans),
          lenient("font_serif", &AppSettings::font_serif, json::text(), d.font_serif),
          lenient("font_mono", &AppSettings::font_mono, json::text(), d.font_mono),
          lenient("ui_scale", &AppSettings::ui_scale, json::u16(), d.ui_scale),
          lenient("corner_style", &AppSettings::corner_style, json::text(), d.corner_style),
          lenient("search_mode_default", &AppSettings::search_mode_default, json::text(),
                  d.search_mode_default),
          lenient("show_oncanvas_controls", &AppSettings::show_oncanvas_controls, json::boolean(),
                  d.show_oncanvas_controls),
          lenient("hide_canvas_frames", &AppSettings::hide_canvas_frames, json::boolean(),
                  d.hide_canvas_frames),
          lenient("show_true_stored_values", &AppSettings::show_true_stored_values, json::boolean(),
                  d.show_true_stored_values),
          lenient("rich_text_native_scrollbar", &AppSettings::rich_text_native_scrollbar, json::boolean(),
                  d.rich_text_native_scrollbar),
          lenient("check_notebook_on_open", &AppSettings::check_notebook_on_open, json::boolean(),
                  d.check_notebook_on_open),
          lenient("canvas_padding_px", &AppSettings::canvas_padding_px, json::u32(), d.canvas_padding_px),
          lenient("auto_layout_fits_contents", &AppSettings::auto_layout_fits_contents, json::boolean(),
                  d.auto_layout_fits_contents),
          lenient("protect_group_sizes", &AppSettings::protect_group_sizes, json::boolean(),
                  d.protect_group_sizes),
          lenient("canvas_selection_frame", &AppSettings::canvas_selection_frame, json::text(),
                  d.canvas_selection_frame),
          lenient("notice_duration", &AppSettings::notice_duration, json::text(), d.notice_duration),
          lenient("notebook_pane_width_px", &AppSettings::notebook_pane_width_px, json::u32(),
                  d.notebook_pane_width_px)
              .skip_when_default(),
      });
  return c;
}

// These words are the stored form, so renaming one breaks reading of files already written. The
// bundle codec requires this member: a number in its place fails the read.
const json::WordEnumCodec<PageLayoutMode>& page_layout_mode_codec() {
  static const json::WordEnumCodec<PageLayoutMode> c({
      {"reflow", PageLayoutMode::Reflow},
      {"fixed_width", PageLayoutMode::FixedWidth},
  });
  return c;
}

// Unlike the page layout mode, the bundle codec reads this one leniently: a number in its place
// gives Persistent and the rest of the record still loads.
const json::WordEnumCodec<LinkHighlightMode>& link_highlight_mode_codec() {
  static const json::WordEnumCodec<LinkHighlightMode> c({
      {"persistent", LinkHighlightMode::Persistent},
      {"hover", LinkHighlightMode::Hover},
  });
  return c;
}

// An empty file gives the default record, but a payload of {} is malformed, because
// h1_default_enabled and page_layout_mode must be present. The other members may be missing and
// then take the values of a fresh BundleSettings.
const json::RecordCodec<BundleSettings>& bundle_settings_codec() {
  const BundleSettings d;
  static const json::RecordCodec<BundleSettings> c(
      "BundleSettings",
      {
          required("h1_default_enabled", &BundleSettings::h1_default_enabled, json::boolean()),
          required("page_layout_mode", &BundleSettings::page_layout_mode, page_layout_mode_codec()),
          defaulted("hide_original_on_convert", &BundleSettings::hide_original_on_convert, json::boolean(),
                    d.hide_original_on_convert),
          defaulted("column_clear_clears_matching_cells", &BundleSettings::column_clear_clears_matching_cells,
                    json::boolean(), d.column_clear_clears_matching_cells),
          defaulted("hide_canvas_frames", &BundleSettings::hide_canvas_frames, json::boolean(),
                    d.hide_canvas_frames),
          lenient("link_highlight_mode", &BundleSettings::link_highlight_mode, link_highlight_mode_codec(),
                  d.link_highlight_mode),
      });
  return c;
}

namespace {

// One write lock for the application settings file, and one shared by the settings files of
// all bundles.
std::mutex app_settings_lock;
// Writes to two different bundles wait for each other here, but never for a write of the
// application settings.
std::mutex bundle_settings_lock;

const on_disk::Kind<AppSettings>& app_kind() {
  static const on_disk::Kind<AppSettings> k{app_settings_codec(), [] { return AppSettings{}; },
                                            on_disk::kSettingsErrors, app_settings_lock};
  return k;
}

const on_disk::Kind<BundleSettings>& bundle_kind() {
  static const on_disk::Kind<BundleSettings> k{bundle_settings_codec(), [] { return BundleSettings{}; },
                                               on_disk::kSettingsErrors, bundle_settings_lock};
  return k;
}

// Folder and file name are kept apart because the write needs the folder alone, to create it and
// set its mode; the path functions join the same constants, so reads and writes meet at one file.
constexpr const char* kAppFolder = "quillstow";
constexpr const char* kAppFile = "app-settings.json";
constexpr const char* kBundleFolder = ".settings";
constexpr const char* kBundleFile = "settings.json";

}  // namespace

fs::path app_settings_path(const fs::path& app_data_dir) { return app_data_dir / kAppFolder / kAppFile; }
fs::path bundle_settings_path(const fs::path& bundle_root) {
  return bundle_root / kBundleFolder / kBundleFile;
}

std::expected<AppSettings, FileServiceError> read_app_settings(const fs::path& app_data_dir) {
  return on_disk::read(app_settings_path(app_data_dir), app_kind());
}

// Stores the record as given, without looking at the file. A change stored by someone else since
// the caller's read is lost; update_app_settings avoids that.
std::expected<void, FileServiceError> write_app_settings(const fs::path& app_data_dir,
                                                         const AppSettings& settings) {
  return on_disk::write(app_data_dir / kAppFolder, kAppFile, app_kind(), settings);
}

// The lock covers the read, the callback and the replacement. So `change` must not call
// write_app_settings or update_app_settings, which would lock the same non-recursive mutex again.
// If it throws, the lock is released and the file stays as it was.
std::expected<void, FileServiceError> update_app_settings(
    const fs::path& app_data_dir,
    const std::function<AppSettings(std::optional<AppSettings> stored)>& change) {
  const auto& kind = app_kind();
  std::lock_guard lock(kind.write_lock);
  // Reading under the lock is possible because on_disk::read does not take it.
  auto stored = on_disk::read(app_settings_path(app_data_dir), kind);
  // A read error does not stop the update. For a file with schema_version 2, `change` gets
  // nullopt, and the record it returns replaces that file as version 1.
  const AppSettings next = change(stored ? std::optional(std::move(*stored)) : std::nullopt);
  // Calls replace_file directly, since on_disk::write would lock the mutex already held here.
  return on_disk::detail::replace_file(app_data_dir / kAppFolder, kAppFile,
                                       on_disk::envelope_text(kind.codec, next), kind.errors);
}

// For a bundle without a settings file this returns the defaults and creates neither the folder
// nor the file.
std::expected<BundleSettings, FileServiceError> read_bundle_settings(const fs::path& bundle_root) {
  return on_disk::read(bundle_settings_path(bundle_root), bundle_kind());
}

std::expected<void, FileServiceError> write_bundle_settings(const fs::path& bundle_root,
                                                            const BundleSettings& settings) {
  const fs::path folder = bundle_root / kBundleFolder;
  struct stat st {};
  // lstat looks at the entry itself, where stat would follow a link and report its target. This
  // must come before on_disk::write, whose chmod and open of the folder follow links. When lstat
  // fails, as it does for a folder not made yet, the write goes on and creates the folder or
  // reports its own error.
  if (::lstat(folder.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode))
      return std::unexpected(on_disk::kSettingsErrors.io("create_dir", IoError::from_errno(ELOOP)));
    // A regular file named .settings ends here with ENOTDIR, before any attempt to create the
    // folder or change a mode.
    if (!S_ISDIR(st.st_mode))
      return std::unexpected(on_disk::kSettingsErrors.io("create_dir", IoError::from_errno(ENOTDIR)));
  }
  return on_disk::write(folder, kBundleFile, bundle_kind(), settings);
}

}  // namespace quillstow::settings_store
