// The settings dialog's writes: one field at a time through the settings store, a change ignored
// while the previous save of its kind runs, and every refusal reported once.
import { showError } from '../status/notices.svelte';
import { appSettings as sharedSettings, type AppSettings, type AppSettingsStore, type BundleSettings } from '../stores/appSettings.svelte';
import { paddingFromInput, shownScale } from './settingsChoices';

export class SettingsEditor {
  appBusy = $state(false);
  bundleBusy = $state(false);

  constructor(private readonly settings: AppSettingsStore = sharedSettings) {}

  /**
   * Stores the fields into a copy of the application settings. `shown` is the word the control
   * showed: choosing it again sends nothing.
   */
  async changeApp(fields: Partial<AppSettings>, shown?: unknown, chosen?: unknown): Promise<void> {
    const app = this.settings.app;
    if (app === null || this.appBusy) return;
    if (chosen !== undefined && chosen === shown) return;
    this.appBusy = true;
    try {
      await this.settings.saveApp({ ...structuredClone(app), ...fields });
    } finally {
      this.appBusy = false;
    }
    this.#report();
  }

  async changePadding(entered: unknown): Promise<void> {
    const padding = paddingFromInput(entered);
    const stored = this.settings.app?.canvas_padding_px;
    if (padding === (typeof stored === 'number' ? stored : 0)) return;
    await this.changeApp({ canvas_padding_px: padding });
  }

  /** The slider: shown at once, stored after it rests; not held back by a running save. */
  previewScale(value: number): void {
    const app = this.settings.app;
    if (app === null || value === shownScale(app.ui_scale)) return;
    this.settings.previewApp({ ...structuredClone(app), ui_scale: value });
  }

  async changeBundle(fields: Partial<BundleSettings>, shown?: unknown, chosen?: unknown): Promise<void> {
    const bundle = this.settings.bundle;
    if (bundle === null || this.bundleBusy) return;
    if (chosen !== undefined && chosen === shown) return;
    this.bundleBusy = true;
    try {
      await this.settings.saveBundle({ ...structuredClone(bundle), ...fields });
    } finally {
      this.bundleBusy = false;
    }
    this.#report();
  }

  #report(): void {
    if (this.settings.lastError) showError(this.settings.lastError);
  }
}
