// The settings store (store, preview, recents) and the start sequence, against a fake shell.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bootApp, type BootSteps } from '../../src/app/bootApp';
import { deferred, installFakeShell } from './fakeShell';

type Settings = typeof import('../../src/lib/settings/appSettings.svelte');
let S: Settings;

beforeEach(async () => {
  vi.useFakeTimers();
  vi.resetModules();
  S = await import('../../src/lib/settings/appSettings.svelte');
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const stored = (args: Record<string, unknown> | undefined) =>
  (args?.req as { settings: Record<string, unknown> }).settings;

describe('AppSettingsStore', () => {
  it('a failing saveApp puts the previous value back, with lastError', async () => {
    installFakeShell({
      get_app_settings: () => ({ theme: 'dark', palette: 'verdanel' }),
      set_app_settings: () => Promise.reject('disk full'),
    });
    const store = new S.AppSettingsStore();
    await store.loadApp();
    const before = store.app;
    const saving = store.saveApp({ theme: 'light', palette: 'rose' });
    expect(store.app?.theme).toBe('light');
    expect(await saving).toBe(false);
    expect(store.app).toEqual(before);
    expect(store.lastError).toBe('saveApp: disk full');
  });

  it('loadApp failing keeps no settings and says why', async () => {
    installFakeShell({ get_app_settings: () => Promise.reject('unreadable settings') });
    const store = new S.AppSettingsStore();
    await store.loadApp();
    expect(store.app).toBeNull();
    expect(store.lastError).toBe('loadApp: unreadable settings');
  });

  it('five previews within 250 ms store once, with the last value', async () => {
    const shell = installFakeShell({ set_app_settings: (args) => stored(args) });
    const store = new S.AppSettingsStore();
    store.app = { ui_scale: 110 };
    for (const scale of [115, 120, 125, 130]) {
      store.previewApp({ ui_scale: scale });
      await vi.advanceTimersByTimeAsync(60);
    }
    store.previewApp({ ui_scale: 135 });
    expect(store.app?.ui_scale).toBe(135);
    expect(shell.callsOf('set_app_settings')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(249);
    expect(shell.callsOf('set_app_settings')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(shell.callsOf('set_app_settings').map((a) => stored(a).ui_scale)).toEqual([135]);
  });

  it('flushPreview stores a pending preview at once, and nothing when none is pending', async () => {
    const shell = installFakeShell({ set_app_settings: (args) => stored(args) });
    const store = new S.AppSettingsStore();
    store.app = { ui_scale: 110 };
    await store.flushPreview();
    expect(shell.calls).toEqual([]);
    store.previewApp({ ui_scale: 150 });
    await store.flushPreview();
    expect(shell.callsOf('set_app_settings').map((a) => stored(a).ui_scale)).toEqual([150]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(shell.callsOf('set_app_settings')).toHaveLength(1);
  });

  it('a failed preview store brings back the value from before the series', async () => {
    installFakeShell({ set_app_settings: () => Promise.reject('read-only') });
    const store = new S.AppSettingsStore();
    const original = { ui_scale: 110 };
    store.app = original;
    store.previewApp({ ui_scale: 120 });
    store.previewApp({ ui_scale: 130 });
    await vi.advanceTimersByTimeAsync(300);
    expect(store.app).toEqual(original);
    expect(store.lastError).toBe('saveApp: read-only');
  });

  it('saveApp first stores the pending preview', async () => {
    const shell = installFakeShell({ set_app_settings: (args) => stored(args) });
    const store = new S.AppSettingsStore();
    store.app = { ui_scale: 110, theme: 'dark' };
    store.previewApp({ ui_scale: 140, theme: 'dark' });
    await store.saveApp({ ui_scale: 140, theme: 'light' });
    expect(shell.callsOf('set_app_settings').map((a) => stored(a))).toEqual([
      { ui_scale: 140, theme: 'dark' },
      { ui_scale: 140, theme: 'light' },
    ]);
  });

  it('records a recent notebook last and forgets one, keeping every other field', async () => {
    const shell = installFakeShell({ set_app_settings: (args) => stored(args) });
    const store = new S.AppSettingsStore();
    await store.recordRecentBundle('/nb/x');
    expect(shell.calls).toEqual([]);
    store.app = { recent_bundle_paths: ['/a', '/c', '/b'], backup_history: [1] };
    await store.recordRecentBundle('/c');
    expect(store.app?.recent_bundle_paths).toEqual(['/a', '/b', '/c']);
    await store.forgetRecentBundle('/zzz');
    await store.forgetRecentBundle('/a');
    expect(shell.callsOf('set_app_settings').map((a) => stored(a))).toEqual([
      { recent_bundle_paths: ['/a', '/b', '/c'], backup_history: [1] },
      { recent_bundle_paths: ['/b', '/c'], backup_history: [1] },
    ]);
  });
});

describe('bootApp', () => {
  function steps(overrides: Partial<BootSteps>, log: string[]): BootSteps {
    const wrap =
      <A extends unknown[], R>(name: string, fn: (...a: A) => R) =>
      (...a: A): R => {
        log.push([name, ...a].join(' '));
        return fn(...a);
      };
    const base: BootSteps = {
      loadApp: async () => {},
      getRecents: () => [],
      isNotebookOpen: async () => false,
      openNotebook: async () => 'switched',
      recordRecent: async () => {},
      onNotebookGone: async () => {},
      ...overrides,
    };
    return {
      loadApp: wrap('loadApp', base.loadApp),
      getRecents: wrap('getRecents', base.getRecents),
      isNotebookOpen: wrap('isNotebookOpen', base.isNotebookOpen),
      openNotebook: wrap('openNotebook', base.openNotebook),
      recordRecent: wrap('recordRecent', base.recordRecent),
      onNotebookGone: wrap('onNotebookGone', base.onNotebookGone),
    };
  }

  it('no recents gives the picker', async () => {
    const log: string[] = [];
    expect(await bootApp(steps({ loadApp: () => Promise.reject('x') }, log))).toBe('picker');
    expect(log).toEqual(['loadApp', 'isNotebookOpen', 'getRecents']);
  });

  it('reopens the last recent and records it again', async () => {
    const log: string[] = [];
    let open = false;
    const result = await bootApp(
      steps(
        {
          getRecents: () => ['/A', '/B', '/C'],
          openNotebook: async () => ((open = true), 'switched'),
          isNotebookOpen: async () => open,
        },
        log,
      ),
    );
    expect(result).toBe('opened');
    expect(log).toEqual([
      'loadApp',
      'isNotebookOpen',
      'getRecents',
      'openNotebook /C',
      'isNotebookOpen',
      'recordRecent /C',
    ]);
  });

  it('an already open notebook answers opened at once', async () => {
    const log: string[] = [];
    expect(await bootApp(steps({ isNotebookOpen: async () => true }, log))).toBe('opened');
    expect(log).toEqual(['loadApp', 'isNotebookOpen']);
  });

  const pickerCases: [string, Partial<BootSteps>, string[]][] = [
    ['not_found forgets the path', { openNotebook: async () => 'not_found' as const }, ['onNotebookGone /C']],
    ['a throwing open', { openNotebook: () => Promise.reject(new Error('x')) }, []],
    ['an open that leaves nothing open', { openNotebook: async () => 'error' as const }, ['isNotebookOpen']],
    [
      'a failing forget is ignored',
      { openNotebook: async () => 'not_found' as const, onNotebookGone: () => Promise.reject('x') },
      ['onNotebookGone /C'],
    ],
  ];
  it.each(pickerCases)('%s gives the picker', async (_, overrides, tail) => {
    const log: string[] = [];
    expect(await bootApp(steps({ getRecents: () => ['/C'], ...overrides }, log))).toBe('picker');
    expect(log.slice(4)).toEqual(tail);
  });

  it('a failing recordRecent still answers opened', async () => {
    const log: string[] = [];
    const hold = deferred<void>();
    const booting = bootApp(
      steps(
        { getRecents: () => ['/C'], isNotebookOpen: async () => log.length > 3, recordRecent: () => hold.promise },
        log,
      ),
    );
    await vi.advanceTimersByTimeAsync(0);
    hold.reject('disk full');
    expect(await booting).toBe('opened');
  });
});
