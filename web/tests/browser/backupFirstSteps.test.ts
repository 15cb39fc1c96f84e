// needs: qs_test_bridge
// The backup settings' first steps: switching encryption on puts the caret in the first passphrase
// box, and a chosen folder that is not there yet is named as one the first backup creates (not a
// failure) when the folder above it can hold it, while one that cannot be made is still a failure.
import { existsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect } from 'vitest';
import { bridgeIt, sessionPerTest, settled, unexpectedProblems } from './harness';
import { backUp, chooseWith, folder, shownStep, statusText, tripBackingUpTo } from './backupSupport';

const sessions = sessionPerTest();

bridgeIt('switching encryption on by keys leaves the focus in the first passphrase box', async () => {
  const { s, panel } = await tripBackingUpTo('backups');
  sessions.track(s);
  const page = s.page;
  const switchOn = panel.getByRole('button', { name: 'Switch encryption on…' });
  await switchOn.focus();
  await page.keyboard.press('Enter');
  await panel.getByRole('form', { name: 'Switch encryption on' }).waitFor();
  await expect.poll(() => page.evaluate(() => document.activeElement?.id)).toBe('gate-passphrase');
  // What is typed next lands there.
  await page.keyboard.type('correct horse');
  expect(await panel.getByLabel('Passphrase', { exact: true }).inputValue()).toBe('correct horse');
  await settled(s);
});

bridgeIt('a folder not there yet is one the first backup creates; one that cannot be made fails', async () => {
  const { s, panel } = await tripBackingUpTo('first');
  sessions.track(s);
  const page = s.page;
  const choose = panel.getByRole('button', { name: 'Choose backup folder…' });
  const note = panel.getByTestId('destination-not-created');
  writeFileSync(join(s.folder, 'a-file'), '');
  const cases = [
    { where: join(folder(s, 'shelf'), 'backups'), created: true },
    { where: join(s.folder, 'shelf', 'new', 'deeper'), created: true },
    { where: join(s.folder, 'a-file', 'backups'), created: false },
  ];
  for (const { where, created } of cases) {
    await chooseWith(s, choose, where);
    await expect.poll(() => panel.getByTestId('backup-destination').textContent()).toBe(where);
    if (created) {
      await expect
        .poll(() => note.textContent())
        .toBe('This folder is not there yet: it will be created by the first backup.');
      expect(await shownStep(panel)).toBe(null);
      expect(existsSync(where)).toBe(false);
      // The first backup does what the note says, and the note goes.
      await backUp(page);
      expect(existsSync(where)).toBe(true);
      await expect.poll(() => statusText(panel)).toMatch(/^Backed up/);
      await expect.poll(() => note.count()).toBe(0);
    } else {
      await expect.poll(() => shownStep(panel)).toBe('destination_unavailable');
      expect(await note.count()).toBe(0);
    }
  }
  expect(unexpectedProblems(s)).toEqual([]);
  await settled(s);
});
