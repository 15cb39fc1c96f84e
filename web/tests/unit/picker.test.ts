// The notebook picker against a fake shell: the desktop actions (dialogs, recents, typed path, a
// second click while an open runs) and the storage-folder mode, reachable only through the stub.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, installFakeShell, type CommandHandler } from './fakeShell';

type Picker = typeof import('../../src/lib/picker/picker.svelte');
type Tree = typeof import('./treeParts');
type Settings = typeof import('../../src/lib/settings/appSettings.svelte');
let P: Picker;
let T: Tree;
let S: Settings;

beforeEach(async () => {
  vi.resetModules();
  P = await import('../../src/lib/picker/picker.svelte');
  T = await import('./treeParts');
  S = await import('../../src/lib/settings/appSettings.svelte');
});
afterEach(() => vi.unstubAllGlobals());

const root = {
  id: 'r',
  kind: 'notebook',
  parent_id: null,
  name: 'N',
  position: '80',
  child_count: 0,
  is_template: false,
  is_archived: false,
  settings: null,
  created_at: 1,
  updated_at: 1,
};
const recentsStored = (shell: ReturnType<typeof installFakeShell>) =>
  shell
    .callsOf('set_app_settings')
    .map((a) => (a?.req as { settings: { recent_bundle_paths: string[] } }).settings.recent_bundle_paths);

function setup(
  handlers: Record<string, CommandHandler>,
  recents: string[] = [],
  dialogs: Partial<import('../../src/lib/picker/picker.svelte').PickerDialogs> = {},
) {
  const shell = installFakeShell({ set_app_settings: () => null, is_notebook_open: () => false, ...handlers });
  const tree = new T.TreeStore();
  const settings = new S.AppSettingsStore();
  settings.app = { recent_bundle_paths: recents };
  const picker = new P.NotebookPicker(tree, settings, {
    save: async () => null,
    openFolder: async () => null,
    ...dialogs,
  });
  return { shell, tree, settings, picker };
}

describe('desktop mode', () => {
  it('"New notebook…" adds the extension, opens or creates, and records the path last', async () => {
    const { shell, picker, settings } = setup({ open_or_create_notebook: () => ({ root_nodes: [root] }) }, ['/old'], {
      save: async () => '/tmp/Trip',
    });
    await picker.newNotebook();
    expect(shell.callsOf('open_or_create_notebook')).toEqual([{ req: { path: '/tmp/Trip.quillstow' } }]);
    expect(settings.app?.recent_bundle_paths).toEqual(['/old', '/tmp/Trip.quillstow']);
  });

  it('a cancelled dialog does nothing', async () => {
    const { shell, picker } = setup({});
    await picker.newNotebook();
    await picker.openNotebookFolder();
    expect(shell.calls).toEqual([]);
  });

  it('a second action while an open runs sends nothing', async () => {
    const held = deferred<unknown>();
    const { shell, picker } = setup(
      { open_or_create_notebook: () => held.promise, open_notebook: () => held.promise },
      ['/a'],
      { openFolder: async () => '/x' },
    );
    const first = picker.openNotebookFolder();
    await vi.waitFor(() => expect(picker.busy).toBe(true));
    await picker.openNotebookFolder();
    await picker.openExisting('/a');
    picker.typedPath = '/b';
    await picker.openTypedPath();
    held.resolve({ root_nodes: [root] });
    await first;
    expect(shell.calls.filter((c) => c.name.startsWith('open_')).map((c) => c.name)).toEqual([
      'open_or_create_notebook',
    ]);
    expect(picker.busy).toBe(false);
  });

  it('a failed open records nothing, even when an older notebook stays open', async () => {
    const { shell, picker, tree } = setup(
      { open_or_create_notebook: () => Promise.reject('permission denied'), is_notebook_open: () => true },
      [],
      {
        save: async () => '/ro/Trip',
      },
    );
    tree.currentNotebookRoot = 'r';
    tree.currentBundlePath = '/prev.quillstow';
    await picker.newNotebook();
    expect(recentsStored(shell)).toEqual([]);
    expect(tree.currentBundlePath).toBe('/prev.quillstow');
    expect(tree.lastError).toBe('openNotebook: permission denied');
  });

  it('a recent entry that is gone is forgotten; one that fails otherwise stays; one that opens moves last', async () => {
    const answers: Record<string, unknown> = { '/gone': 'notebook_not_found', '/broken': 'user_version 20 is newer' };
    const { shell, picker, settings, tree } = setup(
      {
        open_notebook: (args) => {
          const path = (args?.req as { path: string }).path;
          return answers[path] ? Promise.reject(answers[path]) : { root_nodes: [root] };
        },
      },
      ['/ok', '/broken', '/gone'],
    );
    await picker.openExisting('/gone');
    expect(tree.lastError).toBe('That notebook no longer exists at its saved location — removed from Recent.');
    await picker.openExisting('/broken');
    expect(tree.lastError).toBe('openExistingNotebook: user_version 20 is newer');
    await picker.openExisting('/ok');
    expect(recentsStored(shell)).toEqual([
      ['/ok', '/broken'],
      ['/broken', '/ok'],
    ]);
    expect(settings.app?.recent_bundle_paths).toEqual(['/broken', '/ok']);
  });

  it('"Open by path" trims the path and ignores an empty one', async () => {
    const { shell, picker } = setup({ open_notebook: () => ({ root_nodes: [root] }) });
    picker.typedPath = '   ';
    await picker.openTypedPath();
    picker.typedPath = '  /p/Work.quillstow ';
    await picker.openTypedPath();
    expect(shell.callsOf('open_notebook')).toEqual([{ req: { path: '/p/Work.quillstow' } }]);
  });
});

describe('storage-folder mode', () => {
  const listing = [
    { name: 'A', path: '/store/A.quillstow', notebook_id: '1' },
    { name: 'B', path: '/store/B.quillstow', notebook_id: '2' },
    { name: 'C', path: '/store/C.quillstow', notebook_id: '3' },
  ];

  it('lists recent notebooks of the folder first, newest first, then the rest in listing order, never twice', async () => {
    const { picker } = setup({ get_notebook_storage_root: () => '/store', list_notebooks_in_root: () => listing }, [
      '/store/C.quillstow',
      '/elsewhere/X.quillstow',
      '/store/B.quillstow',
      '/store/C.quillstow',
    ]);
    await picker.start();
    expect(picker.storageRoot).toBe('/store');
    expect(picker.shownNotebooks.map((n) => n.name)).toEqual(['C', 'B', 'A']);
  });

  it('a listing failure shows an empty list', async () => {
    const { picker } = setup({
      get_notebook_storage_root: () => '/store',
      list_notebooks_in_root: () => Promise.reject('container_root rejected: not_absolute'),
    });
    await picker.start();
    expect(picker.shownNotebooks).toEqual([]);
  });

  it('a refused name shows the typographic message and opens nothing', async () => {
    const { shell, picker, tree } = setup({
      get_notebook_storage_root: () => '/store',
      list_notebooks_in_root: () => [],
      resolve_new_notebook_path: () => Promise.reject('notebook_name rejected: control_char'),
    });
    await picker.start();
    picker.newName = '  Bad\u0085Name ';
    await picker.createInRoot();
    expect(tree.lastError).toBe('Couldn’t create “Bad\u0085Name” — that name isn’t allowed.');
    expect(shell.callsOf('open_or_create_notebook')).toEqual([]);
  });

  it('creates by name, clears the name and lists the folder again; a name with a message sends nothing', async () => {
    const { shell, picker } = setup({
      get_notebook_storage_root: () => '/store',
      list_notebooks_in_root: () => listing,
      resolve_new_notebook_path: (args) => `/store/${(args as { name: string }).name}.quillstow`,
      open_or_create_notebook: () => ({ root_nodes: [root] }),
    });
    await picker.start();
    picker.newName = '.hidden';
    expect(picker.newNameMessage).toBe('Name can’t start with a dot.');
    await picker.createInRoot();
    expect(shell.callsOf('resolve_new_notebook_path')).toEqual([]);
    picker.newName = ' Trip ';
    await picker.createInRoot();
    expect(shell.callsOf('resolve_new_notebook_path')).toEqual([{ root: '/store', name: 'Trip' }]);
    expect(shell.callsOf('open_or_create_notebook')).toEqual([{ req: { path: '/store/Trip.quillstow' } }]);
    expect(picker.newName).toBe('');
    expect(shell.callsOf('list_notebooks_in_root')).toHaveLength(2);
  });

  it('a failing storage-root question shows the relaunch text, and "Open by path" still works', async () => {
    const { shell, picker } = setup({
      get_notebook_storage_root: () => Promise.reject('boom'),
      open_notebook: () => ({ root_nodes: [root] }),
    });
    await picker.start();
    expect(picker.loadError).toBe('Couldn’t open the notebook storage folder on this device. Please relaunch the app.');
    expect(picker.storageRoot).toBeUndefined();
    picker.typedPath = '/p/N.quillstow';
    await picker.openTypedPath();
    expect(shell.callsOf('open_notebook')).toHaveLength(1);
  });
});

describe('shown again', () => {
  it.each([
    ['the desktop', null, 0],
    ['a storage folder', '/store', 2],
  ] as const)(
    'in %s it asks for the storage folder once and keeps its mode (lists: %s)',
    async (_mode, answer, lists) => {
      const { shell, picker } = setup({ get_notebook_storage_root: () => answer, list_notebooks_in_root: () => [] });
      await picker.start();
      expect(picker.storageRoot).toBe(answer);
      await picker.start();
      expect(picker.storageRoot).toBe(answer);
      expect(shell.callsOf('get_notebook_storage_root')).toHaveLength(1);
      expect(shell.callsOf('list_notebooks_in_root')).toHaveLength(lists);
    },
  );
});
