// needs: qs_test_bridge
// The backup screens in a person's words: how old the changes not yet backed up are, backups made
// within one minute told apart in the restore list, a folder name offered for the restored
// notebook, a refused restore folder named by its real cause, and that refusal gone once another
// folder is chosen.
import { expect } from 'vitest';
import { bridgeIt, sessionPerTest, settled, treeRow } from './harness';
import { backUp, chooseWith, folder, openBackupTab, restoreFrom, shownStep, tripBackingUpTo } from './backupSupport';

const sessions = sessionPerTest();

bridgeIt(
  "a change made since a backup minutes old names that backup's age, and the restore list tells three quick backups apart",
  async () => {
    const { s, panel, path } = await tripBackingUpTo('backups');
    sessions.track(s);
    const page = s.page;
    await backUp(page);
    await page.getByRole('button', { name: 'Close settings' }).click();
    // A change counts after the backup's own second has passed.
    const backedUp = s.commands.findLast((c) => c.name === 'backup_staleness' && c.reply)!.reply as {
      last_backup_at: number;
    };
    await expect.poll(() => Date.now() / 1000 >= Math.floor(backedUp.last_backup_at) + 1).toBe(true);
    await treeRow(page, 'Trip').locator('.caret').click();
    await treeRow(page, 'Packing').click();
    await page.keyboard.press('F2');
    await page.keyboard.press('Control+A');
    await page.keyboard.type('Unpacked');
    await page.keyboard.press('Enter');
    await treeRow(page, 'Unpacked').waitFor();
    await openBackupTab(page);
    await expect
      .poll(() => panel.locator('.staleness').textContent())
      .toMatch(/^Changes since the backup (a moment|a minute|\d+ minutes) ago are not backed up yet\.$/);

    await backUp(page);
    await backUp(page);
    const restore = await restoreFrom(s, path);
    const rows = restore.locator('[data-generation]');
    await expect.poll(() => rows.count()).toBe(3);
    const texts = await rows.allTextContents();
    expect(new Set(texts).size, texts.join(' | ')).toBe(3);
    const created = (
      s.commands.findLast((c) => c.name === 'list_backup_generations' && c.reply !== undefined)!.reply as {
        generations: { created_at: number }[];
      }
    ).generations.map((g) => Math.floor(g.created_at / 60));
    if (new Set(created).size < created.length) expect(texts.some((t) => /\d{1,2}:\d{2}:\d{2}/.test(t))).toBe(true);

    // Choosing a backup offers a name for the restored notebook's folder.
    await rows.first().locator('input').check();
    const name = restore.getByLabel("Name of the restored notebook's folder");
    await expect.poll(() => name.inputValue()).toMatch(/^Trip \(restored \d{4}-\d{2}-\d{2}\)$/);
    // A typed name is the person's own: choosing another backup keeps it.
    await name.fill('Trip again');
    await rows.nth(1).locator('input').check();
    expect(await name.inputValue()).toBe('Trip again');
    await settled(s);
  },
);

bridgeIt('a restore folder inside a notebook is refused by its real cause, and the refusal goes with it', async () => {
  const { s, path } = await tripBackingUpTo('backups');
  sessions.track(s);
  const page = s.page;
  await backUp(page);
  const restore = await restoreFrom(s, path);
  await restore.locator('[data-generation] input').first().check();
  await chooseWith(s, restore.getByRole('button', { name: 'Choose folder…' }), folder(s, 'Trip.quillstow', 'inner'));
  await restore.getByRole('button', { name: 'Restore', exact: true }).click();
  await expect.poll(() => shownStep(restore)).toBe('restore_target_forbidden');
  const refused = s.commands.findLast((c) => c.name === 'restore_backup_generation')!.error as { message: string };
  const cause = refused.message.charAt(0).toUpperCase() + refused.message.slice(1);
  expect(await restore.locator('.backup-failure').textContent()).toBe(`${cause}. Choose a folder elsewhere.`);

  await chooseWith(s, restore.getByRole('button', { name: 'Choose folder…' }), folder(s, 'restored'));
  await expect.poll(() => restore.locator('.backup-failure').count()).toBe(0);
  await settled(s);
});
