// The application settings (`app-settings.json`) and per-notebook settings (a bundle's
// `.settings/settings.json`): their records, field rules, defaults, codecs and store.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "file_errors/file_service_error.hpp"
#include "json/record.hpp"
#include "json/word_enum.hpp"

namespace quillstow {

// When a notebook was last backed up to a destination.
struct BackupHistoryEntry {
  std::string notebook_id;
  std::string destination_id;
  double last_success_at = 0;  // whole seconds since the Unix epoch, held as a double
  friend bool operator==(const BackupHistoryEntry&, const BackupHistoryEntry&) = default;
};

// Per-user preferences. A value-initialised record is the record default (used for a missing
// or empty file); each member's initial value is also its value when a payload leaves it out
// (except `theme` and `recent_bundle_paths`, which a payload must carry).
struct AppSettings {
  std::string theme = "dark";
  std::vector<std::string> recent_bundle_paths;
  bool external_reference_downloads = false;
  std::optional<std::string> backup_destination_path;
  std::optional<std::string> backup_destination_id;
  std::vector<BackupHistoryEntry> backup_history;
  std::string palette = "verdanel";
  std::string font_sans = "inter";
  std::string font_serif = "literata";
  std::string font_mono = "jetbrains-mono";
  std::uint16_t ui_scale = 110;
  std::string corner_style = "rounded";
  std::string search_mode_default = "plain";
  bool show_oncanvas_controls = false;
  bool hide_canvas_frames = false;
  bool show_true_stored_values = false;
  bool rich_text_native_scrollbar = false;
  bool check_notebook_on_open = true;
  std::uint32_t canvas_padding_px = 0;
  bool auto_layout_fits_contents = false;
  bool protect_group_sizes = true;
  std::string canvas_selection_frame = "default";
  std::string notice_duration = "normal";
  // Added after the first 23 within version 1: a reader that does not know it skips it, so the
  // file stays readable both ways; 0 is the layout's own width, and the member is written only
  // when it is set.
  std::uint32_t notebook_pane_width_px = 0;
  friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

enum class PageLayoutMode { Reflow, FixedWidth };
enum class LinkHighlightMode { Persistent, Hover };

// Per-notebook preferences; a value-initialised record is the record default.
struct BundleSettings {
  bool h1_default_enabled = true;
  PageLayoutMode page_layout_mode = PageLayoutMode::Reflow;
  bool hide_original_on_convert = false;
  bool column_clear_clears_matching_cells = true;
  bool hide_canvas_frames = false;
  LinkHighlightMode link_highlight_mode = LinkHighlightMode::Persistent;
  friend bool operator==(const BundleSettings&, const BundleSettings&) = default;
};

namespace settings_store {

namespace fs = std::filesystem;

// The field rules as codecs, shared by the settings files and the command records. Rows 7 to
// 24 of `AppSettings` and `link_highlight_mode` are lenient: a value of the wrong kind takes
// the member's default silently.
const json::RecordCodec<AppSettings>& app_settings_codec();
const json::RecordCodec<BackupHistoryEntry>& backup_history_entry_codec();
const json::RecordCodec<BundleSettings>& bundle_settings_codec();
const json::WordEnumCodec<PageLayoutMode>& page_layout_mode_codec();
const json::WordEnumCodec<LinkHighlightMode>& link_highlight_mode_codec();

// `app-settings.json` in the folder `quillstow` of the application data folder.
fs::path app_settings_path(const fs::path& app_data_dir);
// `settings.json` in the folder `.settings` of a bundle.
fs::path bundle_settings_path(const fs::path& bundle_root);

std::expected<AppSettings, FileServiceError> read_app_settings(const fs::path& app_data_dir);
std::expected<void, FileServiceError> write_app_settings(const fs::path& app_data_dir,
                                                         const AppSettings& settings);
// A read-modify-write of the application settings under their write lock, so that two updaters
// never lose each other's change: `change` gets the stored record (the default for a missing or
// empty file, none when the file cannot be read) and returns the record to store.
std::expected<void, FileServiceError> update_app_settings(
    const fs::path& app_data_dir,
    const std::function<AppSettings(std::optional<AppSettings> stored)>& change);

// Neither checks that the folder is a notebook bundle; the callers pass only the open one. The
// write refuses a `.settings` entry that is a symbolic link or not a folder (an I/O error at step
// `create_dir`): a bundle made elsewhere must not steer the write, or its folder permission
// change, outside the bundle. The read follows links.
std::expected<BundleSettings, FileServiceError> read_bundle_settings(const fs::path& bundle_root);
std::expected<void, FileServiceError> write_bundle_settings(const fs::path& bundle_root,
                                                            const BundleSettings& settings);

}  // namespace settings_store
}  // namespace quillstow
