// needs: qs_test_bridge
// Backing up to a folder and restoring from it through the window's panels, against the test bridge
// with a real notebook; sqlite3 and jq judge what the restore made and what the settings remember.
import { execFileSync } from 'node:child_process';
import { readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect } from 'vitest';
import {
  bridgeIt,
  jq,
  settingsFile,
  settingsFileText,
  sessionPerTest,
  settled,
  sqliteJson,
  treeRow,
  unexpectedProblems,
} from './harness';
import {
  backUp,
  backupPanel,
  call,
  chooseWith,
  folder,
  openBackupTab,
  openTrip,
  restorePanel,
  shownStep,
  statusText,
  tripBackingUpTo,
} from './backupSupport';

const sessions = sessionPerTest();

bridgeIt(
  'back up, change, back up again, verify, restore the first generation and open it: the old name is there',
  async () => {
    const { s, bundle, packing } = await openTrip();
    sessions.track(s);
    const page = s.page;
    const backups = folder(s, 'backups');
    await openBackupTab(page);
    const panel = backupPanel(page);
    await chooseWith(s, panel.getByRole('button', { name: 'Choose backup folder…' }), backups);
    await expect.poll(() => panel.getByTestId('backup-destination').textContent()).toBe(backups);
    await expect.poll(() => jq(settingsFile(s), '.payload.backup_destination_path')).toBe(backups);

    await backUp(page);
    await expect.poll(() => statusText(panel)).toMatch(/^Backed up: \d+ new items? written/);
    await expect.poll(() => panel.locator('tr[data-generation]').count()).toBe(1);
    await expect.poll(() => panel.locator('.staleness').getAttribute('data-state')).toBe('up_to_date');

    // The change: the page gets another name, then the second generation.
    await call(s, 'rename_node', { req: { node_id: packing, new_name: 'Unpacked' } });
    await backUp(page);
    await expect.poll(() => panel.locator('tr[data-generation]').count()).toBe(2);
    expect(await shownStep(panel)).toBeNull();

    await panel.getByRole('button', { name: 'Verify newest backup' }).click();
    // The check names the generation it checked, by the time its row shows.
    const newestTime = await panel.locator('tr[data-generation]').first().locator('td').first().textContent();
    const quoted = newestTime!.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
    await expect
      .poll(() => statusText(panel))
      .toMatch(new RegExp(`^Verified the backup of ${quoted}: \\d+ entr(y|ies) checked and found intact\\.$`));
    const older = await panel.locator('tr[data-generation]').nth(1).getAttribute('data-generation');
    await panel
      .locator(`tr[data-generation="${older}"]`)
      .getByRole('button', { name: /^Verify the backup of/ })
      .click();
    await expect
      .poll(() => s.commands.filter((c) => c.name === 'verify_backup_generation' && c.reply !== undefined).length)
      .toBe(1);

    // Restore the first generation from the launch screen.
    await page.getByRole('button', { name: 'Close settings' }).click();
    await page.getByRole('button', { name: 'Switch notebooks' }).click();
    await page.waitForSelector('.launch');
    const restore = restorePanel(page);
    await chooseWith(s, restore.getByRole('button', { name: 'Choose backup folder…' }), backups);
    await expect.poll(() => restore.locator('[data-generation]').count()).toBe(2);
    await restore.locator(`[data-generation="${older}"] input`).check();
    const parent = folder(s, 'restored');
    await chooseWith(s, restore.getByRole('button', { name: 'Choose folder…' }), parent);
    await restore.getByLabel('Name of the restored notebook’s folder'.replace('’', "'")).fill('Trip again');
    await restore.getByRole('button', { name: 'Restore', exact: true }).click();
    await expect.poll(() => statusText(restore)).toMatch(/^Restored into /);
    const restored = (
      s.commands.find((c) => c.name === 'restore_backup_generation')!.reply as { restored_path: string }
    ).restored_path;
    expect(readdirSync(parent)).toHaveLength(1);
    expect(sqliteJson(join(restored, 'notebook.db'), "SELECT name FROM nodes WHERE kind = 'page'")).toEqual([
      { name: 'Packing' },
    ]);
    expect(sqliteJson(join(bundle, 'notebook.db'), "SELECT name FROM nodes WHERE kind = 'page'")).toEqual([
      { name: 'Unpacked' },
    ]);

    await restore.getByRole('button', { name: 'Open the restored notebook' }).click();
    await page.waitForSelector('main.workspace');
    await expect.poll(() => page.locator('main.workspace').getAttribute('data-bundle-path')).toBe(restored);
    await treeRow(page, 'Trip').locator('.caret').click();
    await treeRow(page, 'Packing').waitFor();
    await expect.poll(() => jq(settingsFile(s), '.payload.recent_bundle_paths[-1]')).toBe(restored);
    expect(unexpectedProblems(s)).toEqual([]);
    await settled(s);
  },
);

bridgeIt(
  'bad input shows its step and changes nothing: inside the notebook, unreachable, a restore into a taken folder',
  async () => {
    const { s, bundle } = await openTrip();
    sessions.track(s);
    const page = s.page;
    await openBackupTab(page);
    const panel = backupPanel(page);
    const choose = panel.getByRole('button', { name: 'Choose backup folder…' });

    const inside = folder(s, 'Trip.quillstow', 'backups');
    await chooseWith(s, choose, inside);
    await backUp(page);
    await expect.poll(() => shownStep(panel)).toBe('destination_inside_notebook');
    expect(readdirSync(inside)).toEqual([]);

    // A folder below a plain file cannot exist: the destination cannot be reached.
    writeFileSync(join(s.folder, 'not-a-disk'), '');
    const missing = join(s.folder, 'not-a-disk', 'backups');
    await chooseWith(s, choose, missing);
    await expect.poll(() => panel.getByTestId('backup-destination').textContent()).toBe(missing);
    await backUp(page);
    await expect.poll(() => shownStep(panel)).toBe('destination_unavailable');
    await expect.poll(() => panel.locator('.backup-failure').textContent()).toMatch(/could not be reached or used/);

    // A good backup, then a restore into a folder that is already there and holds a file.
    const backups = folder(s, 'backups');
    await chooseWith(s, choose, backups);
    await backUp(page);
    await expect.poll(() => panel.locator('tr[data-generation]').count()).toBe(1);
    await page.getByRole('button', { name: 'Close settings' }).click();
    await page.getByRole('button', { name: 'Switch notebooks' }).click();
    const restore = restorePanel(page);
    await chooseWith(s, restore.getByRole('button', { name: 'Choose backup folder…' }), backups);
    await restore.locator('[data-generation] input').first().check();
    const parent = folder(s, 'parent');
    // The restored notebook's folder takes the notebook extension: that one is taken.
    writeFileSync(join(folder(s, 'parent', 'Taken.quillstow'), 'keep.txt'), 'mine');
    await chooseWith(s, restore.getByRole('button', { name: 'Choose folder…' }), parent);
    await restore.getByLabel("Name of the restored notebook's folder").fill('Taken');
    await restore.getByRole('button', { name: 'Restore', exact: true }).click();
    await expect.poll(() => shownStep(restore)).toBe('restore_target_not_empty');
    expect(readdirSync(parent)).toEqual(['Taken.quillstow']);
    expect(readdirSync(join(parent, 'Taken.quillstow'))).toEqual(['keep.txt']);
    expect(await restore.getByRole('button', { name: 'Open the restored notebook' }).count()).toBe(0);
    expect(sqliteJson(join(bundle, 'notebook.db'), "SELECT count(*) AS n FROM nodes WHERE kind = 'page'")).toEqual([
      { n: 1 },
    ]);
    await settled(s);
  },
);

bridgeIt(
  'deleting asks first; the last generation of a notebook is kept with its guidance; a rollback copy is erased after asking',
  async () => {
    const { s, bundle } = await openTrip();
    sessions.track(s);
    const page = s.page;
    // A rollback copy as a migration leaves it beside the database.
    writeFileSync(join(bundle, 'notebook.db.bak-v17'), 'x'.repeat(4096));
    await openBackupTab(page);
    const panel = backupPanel(page);
    await chooseWith(s, panel.getByRole('button', { name: 'Choose backup folder…' }), folder(s, 'backups'));
    await backUp(page);
    await backUp(page);
    await expect.poll(() => panel.locator('tr[data-generation]').count()).toBe(2);

    const rows = panel.locator('tr[data-generation]');
    await rows
      .nth(1)
      .getByRole('button', { name: /^Delete the backup of/ })
      .click();
    await panel.getByRole('button', { name: 'Cancel' }).click();
    expect(s.commands.filter((c) => c.name === 'delete_backup_generation')).toHaveLength(0);
    await rows
      .nth(1)
      .getByRole('button', { name: /^Delete the backup of/ })
      .click();
    await panel.getByRole('button', { name: 'Delete this backup' }).click();
    await expect.poll(() => rows.count()).toBe(1);
    await expect.poll(() => statusText(panel)).toMatch(/^Deleted the generation; .* freed\.$/);

    await rows
      .first()
      .getByRole('button', { name: /^Delete the backup of/ })
      .click();
    await panel.getByRole('button', { name: 'Delete this backup' }).click();
    await expect.poll(() => shownStep(panel)).toBe('last_generation');
    await expect
      .poll(() => panel.locator('.backup-failure').textContent())
      .toMatch(/^This is the only backup of this notebook at this destination/);
    expect(await rows.count()).toBe(1);

    await panel.getByRole('button', { name: 'Erase the rollback copy for version 17' }).click();
    await panel.getByRole('button', { name: 'Erase', exact: true }).click();
    await expect.poll(() => statusText(panel)).toBe('Erased the rollback copy for version 17; 4.1 KB freed.');
    expect(readdirSync(bundle)).not.toContain('notebook.db.bak-v17');
    await settled(s);
  },
);

bridgeIt('a full destination (a 64 KiB tmpfs) shows its step and leaves no generation', async () => {
  const { s } = await openTrip();
  sessions.track(s);
  const small = folder(s, 'small');
  try {
    execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=64k', 'tmpfs', small]);
  } catch {
    return; // no permission to mount here: nothing to judge
  }
  try {
    const page = s.page;
    await openBackupTab(page);
    const panel = backupPanel(page);
    await chooseWith(s, panel.getByRole('button', { name: 'Choose backup folder…' }), small);
    await backUp(page);
    await expect.poll(() => shownStep(panel)).toBe('destination_space');
    await expect
      .poll(() => panel.locator('.backup-failure').textContent())
      .toMatch(/^The backup destination does not have enough free space/);
    expect(await panel.locator('tr[data-generation]').count()).toBe(0);
    await settled(s);
  } finally {
    execFileSync('umount', [small]);
  }
});

bridgeIt('every control of the backup panel is reached by Tab and has a name', async () => {
  const { s, panel } = await tripBackingUpTo('backups');
  sessions.track(s);
  const page = s.page;
  await backUp(page);
  await expect.poll(() => panel.locator('tr[data-generation]').count()).toBe(1);
  for (const summary of await panel.locator('summary').all()) await summary.click();

  const controls = await panel.evaluate((root) => {
    const named = (e: HTMLElement) =>
      (e.getAttribute('aria-label') ?? '').trim() !== '' ||
      (e.id !== '' && (document.querySelector(`label[for="${CSS.escape(e.id)}"]`)?.textContent ?? '').trim() !== '') ||
      (e.closest('label')?.textContent ?? '').trim() !== '' ||
      (!(e instanceof HTMLInputElement) && (e.textContent ?? '').trim() !== '');
    const shown = [...root.querySelectorAll<HTMLElement>('button, input, select, textarea, summary')].filter(
      (e) => !(e as HTMLButtonElement).disabled && e.getClientRects().length > 0,
    );
    shown.forEach((e, i) => (e.dataset.tabProbe = String(i)));
    return { count: shown.length, unnamed: shown.filter((e) => !named(e)).map((e) => e.outerHTML) };
  });
  expect(controls.unnamed).toEqual([]);
  // The opened forms are among the controls looked at.
  expect(
    await panel
      .locator('#store-secret[data-tab-probe], #pair-long[data-tab-probe], tr[data-generation] button[data-tab-probe]')
      .count(),
  ).toBe(4);
  const reached = new Set<string>();
  await page.getByRole('button', { name: 'Close settings' }).focus();
  for (let i = 0; i < controls.count + 20 && reached.size < controls.count; i++) {
    await page.keyboard.press('Tab');
    const probe = await page.evaluate(() => (document.activeElement as HTMLElement | null)?.dataset.tabProbe ?? null);
    if (probe !== null) reached.add(probe);
  }
  expect(reached.size).toBe(controls.count);
  await settled(s);
});

bridgeIt(
  'the workspace header signals a backup that needs attention, and the signal opens the settings on the Backup tab',
  async () => {
    const { s, bundle } = await openTrip();
    sessions.track(s);
    const page = s.page;
    // The last backup known for this notebook lies in the future of this computer's clock; the
    // remembered folder is gone, so the answer comes from the kept history.
    const notebookId = jq(join(bundle, 'format.json'), '.notebook_id') as string;
    // The settings command keeps the stored history, so the file is written as the backup run writes it.
    const app = jq(settingsFile(s), '.payload') as Record<string, unknown>;
    const history = [{ notebook_id: notebookId, destination_id: 'd', last_success_at: Date.now() + 86_400_000 * 30 }];
    writeFileSync(
      settingsFile(s),
      settingsFileText({
        ...app,
        backup_destination_path: join(s.folder, 'gone'),
        backup_destination_id: 'd',
        backup_history: history,
      }),
    );
    await page.reload();
    await page.waitForSelector('main.workspace');
    const signal = page.locator('.notebook-header .backup-signal');
    await expect.poll(() => signal.getAttribute('data-state')).toBe('clock_unusable');
    expect(await signal.getAttribute('aria-label')).toBe(
      'Backup needs attention: The last backup is dated in the future: check this computer’s clock.',
    );
    await signal.click();
    const dialog = page.getByRole('dialog', { name: 'Settings' });
    await dialog.waitFor();
    // It opens where the backup is: the Backup tab, with the backup panel shown.
    expect(await dialog.getByRole('tab', { name: 'Backup' }).getAttribute('aria-selected')).toBe('true');
    await settled(s);
  },
);
