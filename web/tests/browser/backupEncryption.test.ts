// needs: qs_test_bridge
// An encrypted folder destination through the backup panel, with a private session bus and an
// unlocked keyring behind the bridge (as the desktop gives it): switching encryption on with the
// recovery code typed back (a wrong transcription keeps the code shown), a backup, "Lock now", the
// locked backup with its guidance, a wrong passphrase, the unlock that runs the stopped backup
// again; grep finds the passphrase in no file of the application data folder. A folder not there yet
// is encrypted from the start: switching encryption on makes it, and what it then holds is sealed
// and restores.
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { expect } from 'vitest';
import { bridgeIt, jq, politeText, sessionPerTest, settled, sqliteJson, unexpectedProblems } from './harness';
import {
  backUp,
  backupPanel,
  chooseWith,
  folder,
  openBackupTab,
  openTrip,
  restoreFrom,
  shownStep,
  statusText,
  useKeyring,
} from './backupSupport';

const sessions = sessionPerTest();
const PASSPHRASE = 'plum orchard 42 lantern';

useKeyring();

function filesUnder(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? filesUnder(path) : [path];
  });
}

bridgeIt(
  'switch on, transcribe, back up, lock now, locked guidance, wrong passphrase, unlock runs the backup again',
  async () => {
    const { s } = await openTrip();
    sessions.track(s);
    const page = s.page;
    await openBackupTab(page);
    const panel = backupPanel(page);
    await chooseWith(s, panel.getByRole('button', { name: 'Choose backup folder…' }), folder(s, 'vault'));
    await expect
      .poll(() => panel.getByTestId('encryption-state').textContent())
      .toBe('This destination is not encrypted.');

    await panel.getByRole('button', { name: 'Switch encryption on…' }).click();
    await panel.getByLabel('Passphrase', { exact: true }).fill(PASSPHRASE);
    await panel.getByLabel('Passphrase again').fill(PASSPHRASE);
    await panel.getByRole('button', { name: 'Continue' }).click();
    const code = panel.getByTestId('recovery-code');
    await code.waitFor();
    const rendered = (await code.textContent())!.trim();
    expect(rendered.length).toBeGreaterThan(10);

    // A code typed back wrong keeps the code on screen, and what was typed, for another try.
    const typed = panel.getByLabel('Type the recovery code back');
    const mistyped = rendered.replace(/[A-Za-z]/, (c) => (c === 'A' || c === 'a' ? 'B' : 'A'));
    await typed.fill(mistyped);
    await panel.getByRole('button', { name: 'Switch encryption on', exact: true }).click();
    await expect.poll(() => shownStep(panel)).toBe('wrong_passphrase');
    expect((await code.textContent())!.trim()).toBe(rendered);
    expect(await typed.inputValue()).toBe(mistyped);

    await typed.fill(rendered);
    await panel.getByRole('button', { name: 'Switch encryption on', exact: true }).click();
    await expect.poll(() => statusText(panel)).toBe('Encryption is on for this destination.');
    await expect.poll(() => panel.getByTestId('encryption-state').textContent()).toBe('This destination is encrypted.');
    expect(await code.count()).toBe(0);

    await backUp(page);
    await expect.poll(() => statusText(panel)).toMatch(/The backup is encrypted\.$/);
    // The result was announced politely, as every result of the panel is.
    await expect.poll(() => politeText(page)).toMatch(/^Backed up: .* The backup is encrypted\.$/);

    // The code written down checks out; the field is emptied afterwards.
    await panel.getByText('Check a recovery code').click();
    await panel.getByLabel('Recovery code', { exact: true }).fill(rendered);
    await panel.getByRole('button', { name: 'Check', exact: true }).click();
    await expect.poll(() => panel.locator('.check-result').getAttribute('data-result')).toBe('matches');
    expect(await panel.getByLabel('Recovery code', { exact: true }).inputValue()).toBe('');

    await panel.getByRole('button', { name: 'Lock now…' }).click();
    await panel.getByRole('button', { name: 'Lock now', exact: true }).click();
    await expect.poll(() => statusText(panel)).toMatch(/^Locked/);

    await backUp(page);
    await expect.poll(() => shownStep(panel)).toBe('destination_locked');
    await expect
      .poll(() => panel.locator('.backup-failure').textContent())
      .toMatch(/^this destination is encrypted and no key is available on this computer yet\. Unlock it/);
    expect(s.commands.filter((c) => c.name === 'back_up_now' && c.reply !== undefined)).toHaveLength(1);

    const unlock = panel.getByRole('form', { name: 'Unlock this destination' });
    await unlock.getByLabel('Passphrase', { exact: true }).fill('not the passphrase');
    await unlock.getByRole('button', { name: 'Unlock', exact: true }).click();
    await expect.poll(() => shownStep(panel)).toBe('wrong_passphrase');
    await expect
      .poll(() => panel.locator('.backup-failure').textContent())
      .toMatch(/^The passphrase or recovery code does not open this destination\./);
    expect(await unlock.getByLabel('Passphrase', { exact: true }).inputValue()).toBe('');

    await unlock.getByLabel('Passphrase', { exact: true }).fill(PASSPHRASE);
    await unlock.getByRole('button', { name: 'Unlock', exact: true }).click();
    // The backup the lock stopped runs again by itself.
    await expect.poll(() => s.commands.filter((c) => c.name === 'back_up_now' && c.reply !== undefined).length).toBe(2);
    await expect.poll(() => panel.locator('tr[data-generation]').count()).toBe(2);
    await expect.poll(() => unlock.count()).toBe(0);

    await settled(s);
    for (const file of filesUnder(s.dataHome))
      expect(readFileSync(file, 'latin1').includes(PASSPHRASE), file).toBe(false);
    expect(await page.content()).not.toContain(PASSPHRASE);
    expect(unexpectedProblems(s)).toEqual([]);
  },
);

bridgeIt('closing the dialog during the gate cancels it and empties the passphrase fields', async () => {
  const { s } = await openTrip();
  sessions.track(s);
  const page = s.page;
  await openBackupTab(page);
  const panel = backupPanel(page);
  await chooseWith(s, panel.getByRole('button', { name: 'Choose backup folder…' }), folder(s, 'vault'));
  await panel.getByRole('button', { name: 'Switch encryption on…' }).click();
  await panel.getByLabel('Passphrase', { exact: true }).fill(PASSPHRASE);
  await panel.getByLabel('Passphrase again').fill(PASSPHRASE);
  await panel.getByRole('button', { name: 'Continue' }).click();
  await panel.getByTestId('recovery-code').waitFor();
  await page.getByRole('button', { name: 'Close settings' }).click();
  await expect.poll(() => s.commands.filter((c) => c.name === 'cancel_backup_encryption').length).toBe(1);
  await openBackupTab(page);
  expect(await panel.getByTestId('recovery-code').count()).toBe(0);
  expect(await page.evaluate(() => [...document.querySelectorAll('input')].map((i) => i.value))).not.toContain(
    PASSPHRASE,
  );
  await expect
    .poll(() => panel.getByTestId('encryption-state').textContent())
    .toBe('This destination is not encrypted.');
  await settled(s);
});

bridgeIt('a folder not there yet is encrypted from the start: its backup is sealed and restores', async () => {
  const { s } = await openTrip();
  sessions.track(s);
  const page = s.page;
  await openBackupTab(page);
  const panel = backupPanel(page);
  const vault = join(s.folder, 'shelf', 'vault');
  await chooseWith(s, panel.getByRole('button', { name: 'Choose backup folder…' }), vault);
  await expect
    .poll(() => panel.getByTestId('destination-not-created').textContent())
    .toBe('This folder is not there yet: it will be created by the first backup.');
  await expect
    .poll(() => panel.getByTestId('encryption-state').textContent())
    .toBe('This destination is not encrypted.');
  expect(existsSync(vault)).toBe(false);

  await panel.getByRole('button', { name: 'Switch encryption on…' }).click();
  await panel.getByLabel('Passphrase', { exact: true }).fill(PASSPHRASE);
  await panel.getByLabel('Passphrase again').fill(PASSPHRASE);
  await panel.getByRole('button', { name: 'Continue' }).click();
  const code = panel.getByTestId('recovery-code');
  await code.waitFor();
  // Switching on made the folder, and the note that the first backup would make it is gone.
  expect(statSync(vault).isDirectory()).toBe(true);
  await expect.poll(() => panel.getByTestId('destination-not-created').count()).toBe(0);
  await panel.getByLabel('Type the recovery code back').fill((await code.textContent())!.trim());
  await panel.getByRole('button', { name: 'Switch encryption on', exact: true }).click();
  await expect.poll(() => statusText(panel)).toBe('Encryption is on for this destination.');
  expect(jq(join(vault, '.quillstow-backup-encryption.json'), '.kdf.id')).toBe('argon2id');

  await backUp(page);
  await expect.poll(() => statusText(panel)).toMatch(/The backup is encrypted\.$/);
  // Nothing the folder holds reads as the notebook: no database, no page name in the clear.
  const held = filesUnder(vault);
  expect(held.length).toBeGreaterThan(3);
  for (const file of held) {
    const bytes = readFileSync(file, 'latin1');
    expect(bytes.startsWith('SQLite format 3'), file).toBe(false);
    expect(bytes.includes('Packing'), file).toBe(false);
  }

  const restore = await restoreFrom(s, vault);
  await expect.poll(() => restore.locator('[data-generation]').count()).toBe(1);
  await restore.locator('[data-generation] input').check();
  await chooseWith(s, restore.getByRole('button', { name: 'Choose folder…' }), folder(s, 'restored'));
  await restore.getByLabel("Name of the restored notebook's folder").fill('Trip again');
  await restore.getByRole('button', { name: 'Restore', exact: true }).click();
  await expect.poll(() => statusText(restore)).toMatch(/^Restored into /);
  const restored = (
    s.commands.find((c) => c.name === 'restore_backup_generation' && c.reply !== undefined)!.reply as {
      restored_path: string;
    }
  ).restored_path;
  expect(sqliteJson(join(restored, 'notebook.db'), "SELECT name FROM nodes WHERE kind = 'page'")).toEqual([
    { name: 'Packing' },
  ]);
  expect(unexpectedProblems(s)).toEqual([]);
  await settled(s);
});
