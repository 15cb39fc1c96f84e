// The application settings as the page holds them: loaded with `get_app_settings`, stored whole with
// `set_app_settings`; a change shows at once and is taken back when storing it fails.
import { errorText, invokeCommand } from '../ipc/invoke';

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
  [field: string]: unknown;
}

export const PREVIEW_QUIET_MS = 250;

export class AppSettingsStore {
  // Replaced whole on every change, never mutated in place.
  app = $state.raw<AppSettings | null>(null);
  lastError = $state<string | null>(null);

  #previewTimer: ReturnType<typeof setTimeout> | undefined;
  /** Set while a preview series waits to be stored: the value from before its first preview. */
  #previewBefore: { value: AppSettings | null } | null = null;

  async loadApp(): Promise<void> {
    try {
      this.app = await invokeCommand<AppSettings>('get_app_settings');
      this.lastError = null;
    } catch (error) {
      this.lastError = 'loadApp: ' + errorText(error);
    }
  }

  /** Shows the settings at once and stores them; a failure puts the previous value back. */
  async saveApp(settings: AppSettings): Promise<boolean> {
    // Without a pending preview the new value shows before anything is awaited.
    if (this.#previewBefore !== null) await this.flushPreview();
    return this.#store(settings, this.app, 'saveApp');
  }

  /** Shows the settings at once and stores the latest of a series after 250 ms of quiet. */
  previewApp(settings: AppSettings): void {
    if (this.#previewBefore === null) this.#previewBefore = { value: this.app };
    this.app = settings;
    clearTimeout(this.#previewTimer);
    this.#previewTimer = setTimeout(() => void this.flushPreview(), PREVIEW_QUIET_MS);
  }

  /** Stores a pending preview at once; resolves at once when none is pending. */
  async flushPreview(): Promise<void> {
    clearTimeout(this.#previewTimer);
    this.#previewTimer = undefined;
    const before = this.#previewBefore;
    if (before === null) return;
    this.#previewBefore = null;
    if (this.app !== null) await this.#store(this.app, before.value, 'saveApp');
  }

  /** Moves the path to the end of the recent list (most recent last) and stores the record. */
  async recordRecentBundle(path: string): Promise<void> {
    const app = this.app;
    if (app === null) return;
    const recents = (app.recent_bundle_paths ?? []).filter((p) => p !== path);
    await this.#store({ ...app, recent_bundle_paths: [...recents, path] }, app, 'recordRecentBundle');
  }

  async forgetRecentBundle(path: string): Promise<void> {
    const app = this.app;
    if (app === null || !(app.recent_bundle_paths ?? []).includes(path)) return;
    const recents = (app.recent_bundle_paths ?? []).filter((p) => p !== path);
    await this.#store({ ...app, recent_bundle_paths: recents }, app, 'forgetRecentBundle');
  }

  async #store(next: AppSettings, previous: AppSettings | null, operation: string): Promise<boolean> {
    this.app = next;
    try {
      await invokeCommand('set_app_settings', { req: { settings: next } });
      this.lastError = null;
      return true;
    } catch (error) {
      // Only take the change back while nothing newer has replaced it.
      if (this.app === next) this.app = previous;
      this.lastError = operation + ': ' + errorText(error);
      return false;
    }
  }
}

export const appSettings = new AppSettingsStore();
