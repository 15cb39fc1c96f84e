// The application settings and the open notebook's own settings as the page holds them: loaded and
// stored whole through the four settings commands; a change shows at once and is taken back when
// storing it fails.
import { errorText, invokeCommand } from '../ipc/invoke';
import type { AppSettings } from '../ipc/settingsRecord';

/** A notebook's own settings (`.settings/settings.json` in its bundle). */
export interface BundleSettings {
  h1_default_enabled: boolean;
  page_layout_mode: 'reflow' | 'fixed_width';
  hide_original_on_convert: boolean;
  column_clear_clears_matching_cells: boolean;
  hide_canvas_frames: boolean;
  link_highlight_mode: 'persistent' | 'hover';
  [field: string]: unknown;
}

export const PREVIEW_QUIET_MS = 250;

// The copies kept for rollback are deep: nothing a view later does to a record can reach them.
const deepCopy = <T>(value: T): T => (value === null ? value : structuredClone(value));

export class AppSettingsStore {
  // Replaced whole on every change, never mutated in place.
  app = $state.raw<AppSettings | null>(null);
  bundle = $state.raw<BundleSettings | null>(null);
  currentBundleRoot = $state<string | null>(null);
  /** The selected page's settings text, kept here for the views that read it. */
  pageSettings = $state<string | null>(null);
  lastError = $state<string | null>(null);

  #previewTimer: ReturnType<typeof setTimeout> | undefined;
  /** Set while a preview series waits to be stored: the value from before its first preview. */
  #previewBefore: { value: AppSettings | null } | null = null;

  async loadApp(): Promise<void> {
    try {
      this.app = await invokeCommand('get_app_settings');
      this.lastError = null;
    } catch (error) {
      this.lastError = 'loadApp: ' + errorText(error);
    }
  }

  /** Shows the settings at once and stores them; a failure puts the previous value back. */
  async saveApp(settings: AppSettings): Promise<boolean> {
    // Without a pending preview the new value shows before anything is awaited.
    if (this.#previewBefore !== null) await this.flushPreview();
    return this.#store(settings, deepCopy(this.app), 'saveApp');
  }

  /** Shows the settings at once and stores the latest of a series after 250 ms of quiet. */
  previewApp(settings: AppSettings): void {
    if (this.#previewBefore === null) this.#previewBefore = { value: deepCopy(this.app) };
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
    await this.saveApp({ ...deepCopy(app), recent_bundle_paths: [...recents, path] });
  }

  async forgetRecentBundle(path: string): Promise<void> {
    const app = this.app;
    if (app === null || !(app.recent_bundle_paths ?? []).includes(path)) return;
    const recents = (app.recent_bundle_paths ?? []).filter((p) => p !== path);
    await this.saveApp({ ...deepCopy(app), recent_bundle_paths: recents });
  }

  async loadBundle(bundleRoot: string): Promise<boolean> {
    try {
      const bundle = await invokeCommand('get_bundle_settings', { req: { bundle_root: bundleRoot } });
      this.bundle = bundle;
      this.currentBundleRoot = bundleRoot;
      this.lastError = null;
      return true;
    } catch (error) {
      this.lastError = 'loadBundle: ' + errorText(error);
      return false;
    }
  }

  /** Shows the notebook's settings at once and stores them; a failure puts the previous value back. */
  async saveBundle(settings: BundleSettings): Promise<boolean> {
    await this.flushPreview();
    const root = this.currentBundleRoot;
    if (root === null) {
      this.lastError = 'saveBundle: no bundle loaded';
      return false;
    }
    const previous = deepCopy(this.bundle);
    this.bundle = settings;
    try {
      await invokeCommand('set_bundle_settings', { req: { bundle_root: root, settings } });
      this.lastError = null;
      return true;
    } catch (error) {
      if (this.bundle === settings) this.bundle = previous;
      this.lastError = 'saveBundle: ' + errorText(error);
      return false;
    }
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
