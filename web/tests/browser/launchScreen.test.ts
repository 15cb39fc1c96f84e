// needs: qs_test_bridge
// The launch screen after a restore starts afresh (no destination, no "Restored into …"), and its
// restore panel lines up with the picker at 800, 1024 and 1280 pixels: side by side with their
// tops level and one width, or one above the other with their edges in line.
import { expect } from 'vitest';
import { bridgeIt, sessionPerTest, settled } from './harness';
import { backUp, chooseWith, folder, openTrip, restoreFrom, statusText, tripBackingUpTo } from './backupSupport';

const sessions = sessionPerTest();

bridgeIt('back on the launch screen after a restore, the restore panel shows nothing of it', async () => {
  const { s, path: backups } = await tripBackingUpTo('backups');
  sessions.track(s);
  const page = s.page;
  await backUp(page);
  const restore = await restoreFrom(s, backups);
  await restore.locator('[data-generation] input').check();
  await chooseWith(s, restore.getByRole('button', { name: 'Choose folder…' }), folder(s, 'restored'));
  await restore.getByLabel("Name of the restored notebook's folder").fill('Trip again');
  await restore.getByRole('button', { name: 'Restore', exact: true }).click();
  await expect.poll(() => statusText(restore)).toMatch(/^Restored into /);
  await restore.getByRole('button', { name: 'Open the restored notebook' }).click();
  await page.waitForSelector('main.workspace');
  await page.getByRole('button', { name: 'Switch notebooks' }).click();
  await page.waitForSelector('.launch');
  expect(await restore.getByTestId('restore-source').textContent()).toBe('Choose where the backups are.');
  expect(await restore.locator('p.status').count()).toBe(0);
  expect(await restore.getByRole('button', { name: 'Open the restored notebook' }).count()).toBe(0);
  expect(await restore.locator('[data-generation]').count()).toBe(0);
  await settled(s);
});

bridgeIt('the restore panel lines up with the picker at 800, 1024 and 1280 pixels', async () => {
  const { s } = await openTrip();
  sessions.track(s);
  const page = s.page;
  await page.getByRole('button', { name: 'Switch notebooks' }).click();
  await page.waitForSelector('.launch');
  for (const width of [800, 1024, 1280]) {
    await page.setViewportSize({ width, height: 800 });
    const [picker, restore] = await page.evaluate(() =>
      ['.launch .picker', '.launch section.restore'].map((selector) => {
        const r = document.querySelector(selector)!.getBoundingClientRect();
        return { left: r.left, right: r.right, top: r.top, width: r.width };
      }),
    );
    const sideBySide = restore!.left >= picker!.right;
    const lined = sideBySide
      ? Math.abs(picker!.top - restore!.top) <= 1 && Math.abs(picker!.width - restore!.width) <= 1
      : Math.abs(picker!.left - restore!.left) <= 1 && Math.abs(picker!.width - restore!.width) <= 1;
    expect(lined, `${width} px: ${JSON.stringify({ picker, restore })}`).toBe(true);
  }
  await settled(s);
});
