// needs: qs_test_bridge
// The Backup tab's texts agree with each other and with the notebook: a change written after a
// backup makes the tab say so when it opens (and the header's signal asks again), two backups within
// one minute read apart by their seconds, a check names the backup it checked, and a listing answered
// after a later one does not take back what the later one showed.
import { expect } from 'vitest';
import type { Route } from 'playwright-core';
import { BRIDGE, bridgeIt, sessionPerTest, settled, treeRow } from './harness';
import { backUp, backupPanel, chooseWith, openBackupTab, statusText, tripBackingUpTo } from './backupSupport';

const sessions = sessionPerTest();

bridgeIt('a page renamed after a backup is not "up to date" when the tab opens again', async () => {
  const { s, panel } = await tripBackingUpTo('backups');
  sessions.track(s);
  const page = s.page;
  await backUp(page);
  await expect.poll(() => panel.locator('.staleness').getAttribute('data-state')).toBe('up_to_date');
  await page.getByRole('button', { name: 'Close settings' }).click();
  // The notebook tells a change from a backup by the second (a change within the backup's second
  // counts as held by it), so the change below waits until the clock has left that second.
  const backedUp = s.commands.findLast((c) => c.name === 'backup_staleness' && c.reply)!.reply as {
    last_backup_at: number;
  };
  await expect.poll(() => Date.now() / 1000 >= Math.floor(backedUp.last_backup_at) + 1).toBe(true);

  // A change made in the window, as a person makes it: the page renamed in the tree.
  const asked = s.commands.filter((c) => c.name === 'backup_staleness').length;
  await treeRow(page, 'Trip').locator('.caret').click();
  await treeRow(page, 'Packing').click();
  await page.keyboard.press('F2');
  await page.keyboard.press('Control+A');
  await page.keyboard.type('Unpacked');
  await page.keyboard.press('Enter');
  await treeRow(page, 'Unpacked').waitFor();
  // The header's signal asks again after the change, before the tab is opened.
  await expect.poll(() => s.commands.filter((c) => c.name === 'backup_staleness').length).toBeGreaterThan(asked);

  await openBackupTab(page);
  await expect.poll(() => panel.locator('.staleness').getAttribute('data-state')).toBe('stale');
  expect(await panel.locator('.staleness').textContent()).not.toBe('The backup is up to date.');
  await settled(s);
});

bridgeIt('two backups within one minute show their seconds, and a check names the backup it checked', async () => {
  const { s, panel } = await tripBackingUpTo('backups');
  sessions.track(s);
  const page = s.page;
  await backUp(page);
  await backUp(page);
  const rows = panel.locator('tr[data-generation]');
  await expect.poll(() => rows.count()).toBe(2);
  const times = await rows.evaluateAll((trs) => trs.map((tr) => tr.querySelector('td')!.textContent!));
  const created = (
    s.commands.filter((c) => c.name === 'list_backup_generations' && c.reply !== undefined).at(-1)!.reply as {
      generations: { created_at: number }[];
    }
  ).generations.map((g) => g.created_at);
  // Two rows never read alike; within one minute they show their seconds.
  expect(new Set(times).size, times.join(' | ')).toBe(2);
  if (Math.floor(created[0]! / 60) === Math.floor(created[1]! / 60))
    for (const t of times) expect(t).toMatch(/\d{1,2}:\d{2}:\d{2}/);
  const second = await rows.nth(1).getAttribute('data-generation');
  await panel
    .locator(`tr[data-generation="${second}"]`)
    .getByRole('button', { name: /^Verify the backup of/ })
    .click();
  await expect
    .poll(() => statusText(panel))
    .toMatch(new RegExp(`^Verified the backup of ${times[1]!.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}: `));
  await expect.poll(() => panel.getByTestId('last-check').textContent()).toMatch(/^Last check of the backup of /);
  await settled(s);
});

bridgeIt(
  'a listing asked before a backup and answered after the one that follows it does not take the new backup off the list',
  async () => {
    const { s, panel, path } = await tripBackingUpTo('backups');
    sessions.track(s);
    const page = s.page;
    await expect.poll(() => panel.getByText('This destination holds no backups yet.').count()).toBe(1);

    // The next listing runs at once but its answer is handed to the page only after the listing that
    // follows the backup has been answered, as a slow answer overtaken by a quicker one.
    let listings = 0;
    const events = { firstRan: false, firstDelivered: false };
    let secondAnswered!: () => void;
    const second = new Promise<void>((ok) => (secondAnswered = ok));
    await page.route(
      (url) => url.pathname === BRIDGE.command + 'list_backup_generations',
      async (route: Route) => {
        const n = ++listings;
        const response = await route.fetch();
        if (n === 1) {
          events.firstRan = true;
          await second;
          await route.fulfill({ response });
          events.firstDelivered = true;
        } else {
          await route.fulfill({ response });
          if (n === 2) secondAnswered();
        }
      },
    );
    // The same folder chosen again lists it again: that listing has run, and found no backup.
    await chooseWith(s, backupPanel(page).getByRole('button', { name: 'Choose backup folder…' }), path);
    await expect.poll(() => events.firstRan).toBe(true);
    await backUp(page);
    await expect.poll(() => events.firstDelivered).toBe(true);
    // Two frames after the late answer arrived, the page has taken it in.
    await page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
    expect(await panel.locator('tr[data-generation]').count()).toBe(1);
    expect(await panel.getByText('This destination holds no backups yet.').count()).toBe(0);
    await expect.poll(() => panel.locator('.staleness').getAttribute('data-state')).toBe('up_to_date');
    await page.unrouteAll({ behavior: 'wait' });
    await settled(s);
  },
);
