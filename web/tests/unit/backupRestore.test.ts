// The restore panel's store against a fake shell: listing every generation of a folder, the restore
// request as sent, a refusal read by its step, and opening the restored notebook.
import { afterEach, expect, it, vi } from 'vitest';
import { RestorePanelStore } from './backupParts';
import { AppSettingsStore } from '../../src/lib/settings/appSettings.svelte';
import type { NotebookOpening as TreeStore } from '../../src/lib/tree/notebookOpening.svelte';
import { installFakeShell, type CommandHandler } from './fakeShell';

const row = (id: string, created_at: number) => ({
  id,
  notebook_id: 'n',
  notebook_title: 'Trip',
  created_at,
  apparent_size: 10,
  reclaimable_size: 0,
  is_legacy: false,
});
const LIST = {
  generations: [],
  other_notebooks: { generations: [row('g1', 100), row('g2', 200)], generation_count: 2, disk_size: 20 },
  scoped_to_open_notebook: false,
  space: null,
  unreadable: [],
  encrypted: false,
};

afterEach(() => vi.unstubAllGlobals());

function setUp(handlers: Record<string, CommandHandler>) {
  const fake = installFakeShell({
    get_app_settings: () => ({ recent_bundle_paths: [] }),
    set_app_settings: () => null,
    list_registered_destinations: () => ({ destinations: [], skipped_rows: 0 }),
    list_backup_generations: () => LIST,
    ...handlers,
  });
  const answers = ['/backups', '/home/me'];
  const opened: string[] = [];
  const trees = {
    openExistingNotebook: async (path: string) => (opened.push(path), 'switched'),
  } as unknown as TreeStore;
  const settings = new AppSettingsStore();
  const panel = new RestorePanelStore(settings, trees, {
    save: async () => null,
    openFolder: async () => answers.shift() ?? null,
  });
  return { fake, panel, opened, settings };
}

it('restores the chosen generation into the chosen folder, then opens it and records it as recent', async () => {
  const { fake, panel, opened, settings } = setUp({
    restore_backup_generation: () => ({
      restored_path: '/home/me/Old',
      entries_restored: 4,
      notebook_id: 'n',
      encrypted: false,
    }),
  });
  await settings.loadApp();
  await panel.start();
  await panel.chooseFolder();
  expect(panel.rows.map((r) => r.id)).toEqual(['g2', 'g1']);
  expect(panel.canRestore).toBe(false);
  panel.chosen = 'g1';
  await panel.chooseParent();
  panel.folderName = 'Old';
  expect(panel.canRestore).toBe(true);
  await panel.restore();
  expect(fake.callsOf('restore_backup_generation')).toEqual([
    {
      req: {
        destination: { kind: 'path', path: '/backups' },
        generation_id: 'g1',
        into_parent_dir: '/home/me',
        folder_name: 'Old',
      },
    },
  ]);
  await panel.openRestored();
  expect(opened).toEqual(['/home/me/Old']);
  expect(fake.callsOf('set_app_settings').at(-1)).toEqual({
    req: { settings: { recent_bundle_paths: ['/home/me/Old'] } },
  });
});

it('a refused restore shows its step and offers nothing to open', async () => {
  const { panel } = setUp({
    restore_backup_generation: () =>
      Promise.reject({ step: 'restore_target_not_empty', message: 'the folder is not empty', locked_reason: null }),
  });
  await panel.chooseFolder();
  panel.chosen = 'g2';
  await panel.chooseParent();
  panel.folderName = 'Old';
  await panel.restore();
  expect(panel.failure).toEqual({
    step: 'restore_target_not_empty',
    message: 'the folder is not empty',
    lockedReason: null,
  });
  expect(panel.restored).toBeNull();
  expect(panel.busy).toBeNull();
});
