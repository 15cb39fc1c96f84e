// needs: qs_test_bridge
// An encrypted folder destination after its key is gone from this computer, with a private session
// bus and an unlocked keyring behind the bridge: the launch screen's restore asks to unlock, takes
// the recovery code, leads on to a new passphrase when the code alone keeps nothing here, and ends
// in a restore that sqlite3 reads; and a notebook just backed up to an encrypted folder reads as up
// to date, with no backup warning in the header.
import { join } from 'node:path';
import { expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import {
  bridgeIt,
  openPage,
  sessionPerTest,
  settled,
  sqliteJson,
  start,
  treeRow,
  unexpectedProblems,
  type Session,
} from './harness';
import {
  backUp,
  backupPanel,
  chooseWith,
  folder,
  openBackupTab,
  openTrip,
  restorePanel,
  statusText,
  useKeyring,
} from './backupSupport';

const sessions = sessionPerTest();
const PASSPHRASE = 'plum orchard 42 lantern';
const NEW_PASSPHRASE = 'quince harbour 7 kettle';

useKeyring();

/** Switches encryption on for a new folder with the passphrase, backs up once; answers the folder and the recovery code. */
async function encryptedBackup(s: Session, page: Page): Promise<{ vault: string; code: string }> {
  await openBackupTab(page);
  const panel = backupPanel(page);
  const vault = folder(s, 'vault');
  await chooseWith(s, panel.getByRole('button', { name: 'Choose backup folder…' }), vault);
  await panel.getByRole('button', { name: 'Switch encryption on…' }).click();
  await panel.getByLabel('Passphrase', { exact: true }).fill(PASSPHRASE);
  await panel.getByLabel('Passphrase again').fill(PASSPHRASE);
  await panel.getByRole('button', { name: 'Continue' }).click();
  const code = (await panel.getByTestId('recovery-code').textContent())!.trim();
  await panel.getByLabel('Type the recovery code back').fill(code);
  await panel.getByRole('button', { name: 'Switch encryption on', exact: true }).click();
  await expect.poll(() => statusText(panel)).toBe('Encryption is on for this destination.');
  await backUp(page);
  await expect.poll(() => statusText(panel)).toMatch(/The backup is encrypted\.$/);
  return { vault, code };
}

bridgeIt(
  'a recovery code on a computer without the key leads on to a new passphrase and ends in a working restore',
  async () => {
    const { s } = await openTrip();
    sessions.track(s);
    const { vault, code } = await encryptedBackup(s, s.page);
    const panel = backupPanel(s.page);
    await panel.getByRole('button', { name: 'Lock now…' }).click();
    await panel.getByRole('button', { name: 'Lock now', exact: true }).click();
    await expect.poll(() => statusText(panel)).toMatch(/^Locked/);
    // The locked list says one thing.
    await expect.poll(() => panel.getByTestId('generations-locked').count()).toBe(1);
    expect(await panel.getByText('This destination holds no backups yet.').count()).toBe(0);
    expect(await panel.getByText(/could not be read/).count()).toBe(0);
    await settled(s);

    // Another computer (its own application data folder) that has never held this folder's key.
    const other = sessions.track(await start({ server: 'bridge' }));
    await openPage(other);
    const page = other.page;
    await page.waitForSelector('.launch');
    const restore = restorePanel(page);
    await chooseWith(other, restore.getByRole('button', { name: 'Choose backup folder…' }), vault);
    const unlock = restore.getByRole('form', { name: 'Unlock this destination' });
    await unlock.getByLabel('Or the recovery code').fill(code);
    await unlock.getByRole('button', { name: 'Unlock with code' }).click();
    const choose = restore.getByRole('form', { name: 'Choose a new passphrase' });
    // The code was right, but the listing after it is still locked: the code kept no key here.
    await expect
      .poll(() => other.commands.filter((c) => c.name === 'list_backup_generations' && c.endedAt !== undefined).length)
      .toBe(2);
    await choose.waitFor();
    await choose.getByLabel('New passphrase', { exact: true }).fill(NEW_PASSPHRASE);
    await choose.getByLabel('New passphrase again').fill(NEW_PASSPHRASE);
    await choose.getByRole('button', { name: 'Set the passphrase and go on' }).click();
    await expect.poll(() => statusText(restore)).toBe('The new passphrase is set and the destination is open.');
    await expect.poll(() => restore.locator('[data-generation]').count()).toBe(1);
    expect(await choose.count()).toBe(0);

    await restore.locator('[data-generation] input').check();
    const parent = folder(other, 'restored');
    await chooseWith(other, restore.getByRole('button', { name: 'Choose folder…' }), parent);
    await restore.getByLabel("Name of the restored notebook's folder").fill('Trip again');
    await restore.getByRole('button', { name: 'Restore', exact: true }).click();
    await expect.poll(() => statusText(restore)).toMatch(/^Restored into /);
    const restored = (
      other.commands.find((c) => c.name === 'restore_backup_generation' && c.reply !== undefined)!.reply as {
        restored_path: string;
      }
    ).restored_path;
    expect(sqliteJson(join(restored, 'notebook.db'), "SELECT name FROM nodes WHERE kind = 'page'")).toEqual([
      { name: 'Packing' },
    ]);
    await restore.getByRole('button', { name: 'Open the restored notebook' }).click();
    await page.waitForSelector('main.workspace');
    await treeRow(page, 'Trip').locator('.caret').click();
    await treeRow(page, 'Packing').waitFor();
    await settled(other);
    expect(unexpectedProblems(other)).toEqual([]);
  },
);

// Staleness reads an encrypted folder's generations through the key this computer remembers.
bridgeIt('an encrypted folder backed up shows up to date and no header warning', async () => {
  const { s } = await openTrip();
  sessions.track(s);
  const page = s.page;
  await encryptedBackup(s, page);
  const panel = backupPanel(page);
  await expect.poll(() => panel.locator('.staleness').getAttribute('data-state')).toBe('up_to_date');
  await expect.poll(() => page.locator('.backup-signal').count()).toBe(0);
  await settled(s);
});
