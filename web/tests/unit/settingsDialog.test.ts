// The settings store's notebook record and the scale preview, and the settings dialog's writes
// (one field each, a change ignored while the previous save runs), against a fake shell.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, installFakeShell } from './fakeShell';
import { fontOptions, paddingFromInput, selectedPreset, shownScale } from '../../src/lib/settings/settingsChoices';

type Settings = typeof import('../../src/lib/settings/appSettings.svelte');
type Editor = typeof import('../../src/lib/settings/settingsEditor.svelte');
type Notices = typeof import('../../src/lib/status/notices.svelte');
let S: Settings;
let E: Editor;
let N: Notices;

beforeEach(async () => {
  vi.useFakeTimers();
  vi.resetModules();
  S = await import('../../src/lib/settings/appSettings.svelte');
  E = await import('../../src/lib/settings/settingsEditor.svelte');
  N = await import('../../src/lib/status/notices.svelte');
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const stored = (args: Record<string, unknown> | undefined) =>
  (args?.req as { settings: Record<string, unknown> }).settings;
const bundleDefaults = {
  h1_default_enabled: true,
  page_layout_mode: 'reflow' as const,
  hide_original_on_convert: false,
  column_clear_clears_matching_cells: true,
  hide_canvas_frames: false,
  link_highlight_mode: 'persistent' as const,
};

describe('AppSettingsStore', () => {
  it('the slider through 100, 105, 110 within 250 ms stores 110 once; a refusal brings back the value before 100', async () => {
    const shell = installFakeShell({
      set_app_settings: () => Promise.reject('settings payload exceeds 1048576 byte cap'),
    });
    const store = new S.AppSettingsStore();
    store.app = { ui_scale: 125, theme: 'dark' };
    for (const scale of [100, 105, 110]) {
      store.previewApp({ ...store.app, ui_scale: scale });
      await vi.advanceTimersByTimeAsync(80);
    }
    expect(shell.callsOf('set_app_settings')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(250);
    expect(shell.callsOf('set_app_settings').map((a) => stored(a).ui_scale)).toEqual([110]);
    expect(store.app?.ui_scale).toBe(125);
    expect(store.lastError).toBe('saveApp: settings payload exceeds 1048576 byte cap');
  });

  it('the rollback copy is deep: a change made in place to the old record after the save began does not come back', async () => {
    installFakeShell({ set_app_settings: () => Promise.reject('unknown path') });
    const store = new S.AppSettingsStore();
    const original = { recent_bundle_paths: ['/a'] };
    store.app = original;
    const saving = store.saveApp({ recent_bundle_paths: ['/a', '/b'] });
    original.recent_bundle_paths.push('/changed-in-place');
    await saving;
    expect(store.app?.recent_bundle_paths).toEqual(['/a']);
  });

  it('saveBundle before any loadBundle sends nothing', async () => {
    const shell = installFakeShell({});
    const store = new S.AppSettingsStore();
    expect(await store.saveBundle(bundleDefaults)).toBe(false);
    expect(store.lastError).toBe('saveBundle: no bundle loaded');
    expect(shell.calls).toEqual([]);
  });

  it('loadBundle then saveBundle address the loaded bundle; a refusal restores the record', async () => {
    let refuse = false;
    const shell = installFakeShell({
      get_bundle_settings: () => bundleDefaults,
      set_bundle_settings: () => (refuse ? Promise.reject('write failed') : null),
    });
    const store = new S.AppSettingsStore();
    expect(await store.loadBundle('/nb.quillstow')).toBe(true);
    expect(shell.callsOf('get_bundle_settings')).toEqual([{ req: { bundle_root: '/nb.quillstow' } }]);
    await store.saveBundle({ ...bundleDefaults, hide_canvas_frames: true });
    expect(shell.callsOf('set_bundle_settings')).toEqual([
      { req: { bundle_root: '/nb.quillstow', settings: { ...bundleDefaults, hide_canvas_frames: true } } },
    ]);
    refuse = true;
    await store.saveBundle({ ...bundleDefaults, h1_default_enabled: false });
    expect(store.bundle).toEqual({ ...bundleDefaults, hide_canvas_frames: true });
    expect(store.lastError).toBe('saveBundle: write failed');
  });

  it('a failed loadBundle keeps the record and root it had', async () => {
    let fail = false;
    installFakeShell({ get_bundle_settings: () => (fail ? Promise.reject('unknown path') : bundleDefaults) });
    const store = new S.AppSettingsStore();
    await store.loadBundle('/a');
    fail = true;
    await store.loadBundle('/b');
    expect(store.currentBundleRoot).toBe('/a');
    expect(store.bundle).toEqual(bundleDefaults);
    expect(store.lastError).toBe('loadBundle: unknown path');
  });

  it('recording a recent notebook goes through saveApp, after a pending preview', async () => {
    const shell = installFakeShell({ set_app_settings: (args) => stored(args) });
    const store = new S.AppSettingsStore();
    store.app = { ui_scale: 100, recent_bundle_paths: ['/a'] };
    store.previewApp({ ui_scale: 120, recent_bundle_paths: ['/a'] });
    await store.recordRecentBundle('/b');
    expect(shell.callsOf('set_app_settings').map((a) => stored(a))).toEqual([
      { ui_scale: 120, recent_bundle_paths: ['/a'] },
      { ui_scale: 120, recent_bundle_paths: ['/a', '/b'] },
    ]);
  });
});

describe('settings choices', () => {
  const presets: [Record<string, unknown> | null, string | null][] = [
    [{ theme: 'light', palette: 'blue' }, 'light'],
    [{ theme: 'light' }, 'amethyst'],
    [{ theme: 'light', palette: 'teal' }, null],
    [{ theme: 'system', palette: 'blue' }, null],
    [{ theme: 'dark', palette: 'verdanel' }, 'verdanel'],
    [null, null],
  ];
  it.each(presets)('the preset of %j is %j', (app, word) => expect(selectedPreset(app)?.word ?? null).toBe(word));

  const paddings: [unknown, number][] = [
    ['-5', 0],
    ['', 0],
    ['12.6', 13],
    ['250', 250],
    ['abc', 0],
    [Infinity, 0],
  ];
  it.each(paddings)('padding %j stores %i', (entered, padding) => expect(paddingFromInput(entered)).toBe(padding));

  const scales: [unknown, number][] = [
    [112.4, 112],
    [40, 90],
    [999, 160],
    ['110', 100],
    [NaN, 100],
    [undefined, 100],
  ];
  it.each(scales)('scale %j shows %i', (value, shown) => expect(shownScale(value)).toBe(shown));

  it('an unknown stored font is kept as the last option', () => {
    const list = [{ word: 'inter', label: 'Inter' }];
    expect(fontOptions(list, 'comic').map((c) => c.label)).toEqual(['Inter', 'comic (current)']);
    expect(fontOptions(list, 'inter')).toBe(list);
  });
});

describe('SettingsEditor', () => {
  it('a second change while the first save runs is not saved', async () => {
    const held = deferred<unknown>();
    const shell = installFakeShell({ set_app_settings: () => held.promise });
    const store = new S.AppSettingsStore();
    store.app = { show_oncanvas_controls: false, show_true_stored_values: false };
    const editor = new E.SettingsEditor(store);
    const first = editor.changeApp({ show_oncanvas_controls: true });
    await editor.changeApp({ show_true_stored_values: true });
    held.resolve(null);
    await first;
    expect(shell.callsOf('set_app_settings').map(stored)).toEqual([
      { show_oncanvas_controls: true, show_true_stored_values: false },
    ]);
    expect(editor.appBusy).toBe(false);
  });

  it('choosing the word already shown sends nothing; padding equal to the stored value sends nothing', async () => {
    const shell = installFakeShell({ set_app_settings: () => null });
    const store = new S.AppSettingsStore();
    store.app = { theme: 'dark' };
    const editor = new E.SettingsEditor(store);
    await editor.changeApp({ theme: 'dark' }, 'dark', 'dark');
    await editor.changePadding('-5');
    await editor.changePadding('12.6');
    expect(shell.callsOf('set_app_settings').map(stored)).toEqual([{ theme: 'dark', canvas_padding_px: 13 }]);
  });

  it('a refused save is reported once as an error notice', async () => {
    installFakeShell({ set_app_settings: () => Promise.reject('unknown path') });
    const store = new S.AppSettingsStore();
    store.app = {};
    const editor = new E.SettingsEditor(store);
    await editor.changeApp({ corner_style: 'square' }, 'rounded', 'square');
    expect(N.notices.shown?.text).toBe('saveApp: unknown path');
  });

  it('the scale slider previews, is not held back by a running save, and skips the value shown', async () => {
    const held = deferred<unknown>();
    const shell = installFakeShell({ set_app_settings: () => held.promise });
    const store = new S.AppSettingsStore();
    store.app = { ui_scale: 100 };
    const editor = new E.SettingsEditor(store);
    void editor.changeApp({ theme: 'light' });
    editor.previewScale(105);
    editor.previewScale(105);
    expect(store.app?.ui_scale).toBe(105);
    await vi.advanceTimersByTimeAsync(250);
    expect(shell.callsOf('set_app_settings').map((a) => stored(a).ui_scale)).toEqual([100, 105]);
    held.resolve(null);
  });
});
