// The application settings record as `get_app_settings` answers it and `set_app_settings` takes it.
// It sits beside the command map, which names it; the settings store re-exports it.

/** The stored record. The page reads the fields below and sends every other field back unchanged. */
export interface AppSettings {
  theme?: string;
  palette?: string;
  font_sans?: string;
  font_serif?: string;
  font_mono?: string;
  ui_scale?: number;
  corner_style?: string;
  canvas_padding_px?: number;
  show_true_stored_values?: boolean;
  recent_bundle_paths?: string[];
  notice_duration?: string;
  check_notebook_on_open?: boolean;
  show_oncanvas_controls?: boolean;
  search_mode_default?: string;
  backup_destination_path?: string | null;
  /** The notebook pane's width chosen by dragging its divider, in CSS pixels; 0 or absent: the layout's own. */
  notebook_pane_width_px?: number;
  [field: string]: unknown;
}
