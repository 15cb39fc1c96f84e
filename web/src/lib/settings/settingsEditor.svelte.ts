// The settings dialog's writes: one field at a time through the settings store, a change ignored
// while the previous save of its kind runs, and every refusal reported once.
import { showError } from '../status/notices.svelte';
import { appSettings as sharedSettings, type AppSettingsStore, type BundleSettings } from './appSettings.svelte';
import type { AppSettings } from '../ipc/settingsRecord';
import { paddingFromInput, shownScale } from './settingsChoices';

export class SettingsEditor {
  appBusy = $state(false);
  bundleBusy = $state(false);

  constructor(private readonly settings: AppSettingsStore = sharedSettings) {}

  /**
   * Stores the fields into a copy of the application settings. `shown` is the word the control
   * showed: choosing it again sends nothing.
   */
  changeApp(fields: Partial<AppSettings>, shown?: unknown, chosen?: unknown): Promise<void> {
    const app = this.settings.app;
    if (app === null || this.appBusy || (chosen !== undefined && chosen === shown)) return Promise.resolve();
    return this.#save('appBusy', () => this.settings.saveApp({ ...structuredClone(app), ...fields }));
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

  changeBundle(fields: Partial<BundleSettings>, shown?: unknown, chosen?: unknown): Promise<void> {
    const bundle = this.settings.bundle;
    if (bundle === null || this.bundleBusy || (chosen !== undefined && chosen === shown)) return Promise.resolve();
    return this.#save('bundleBusy', () => this.settings.saveBundle({ ...structuredClone(bundle), ...fields }));
  }

  async #save(busy: 'appBusy' | 'bundleBusy', save: () => Promise<boolean>): Promise<void> {
    this[busy] = true;
    try {
      await save();
    } finally {
      this[busy] = false;
    }
    if (this.settings.lastError) showError(this.settings.lastError);
  }
}
