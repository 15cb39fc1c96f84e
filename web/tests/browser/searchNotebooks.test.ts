// needs: qs_test_bridge
// The search panel across a change of notebook in Chromium: the reading seeded from the settings,
// the builder and results starting empty, and the tag suggestions of the new notebook only.
import { join } from 'node:path';
import { expect } from 'vitest';
import { bridgeIt, openPage, sessionPerTest, start } from './harness';
import { call, poll, recordAnnouncements } from './canvasSupport';
import { addFilter, makeTrips, resultRows, rowAt, searchButton, searched } from './searchSupport';
import { createTag, storeSettings } from './tagSupport';

const sessions = sessionPerTest();

bridgeIt(
  'another notebook: the reading from the settings, a cleared panel and that notebook’s own tags',
  { timeout: 240_000 },
  async () => {
    const s = sessions.track(await start({ server: 'bridge' }));
    const trips = await makeTrips(s, s.folder);
    const other = join(s.folder, 'Other.quillstow');
    await call(s, 'open_or_create_notebook', { path: other });
    await createTag(s, 'trireme');
    await call(s, 'record_shutdown', { flush_ok: true, failed_stores: 0, timed_out: false });
    await storeSettings(s, { recent_bundle_paths: [other, trips.bundle], search_mode_default: 'advanced' });
    await openPage(s);
    const page = s.page;
    await page.waitForSelector('main.workspace');
    await recordAnnouncements(page);

    const offered = async () => {
      const i = await addFilter(page, 'Tag');
      await rowAt(page, i).getByRole('combobox', { name: 'Tag' }).pressSequentially('tri');
      const names = page.getByRole('listbox', { name: 'Tag suggestions' }).getByRole('option').locator('.name');
      await poll(() => names.count()).toBeGreaterThan(0);
      return names.allTextContents();
    };
    await searchButton(page).click();
    await poll(() => page.getByRole('heading', { name: 'Advanced search' }).count()).toBe(1);
    expect(await offered()).toEqual(['trip']);
    await searched(s, 'tag:tri');
    await poll(() => page.locator('.leaf-row').count()).toBe(1);

    await page.getByRole('button', { name: 'Switch notebooks' }).click();
    await page.waitForSelector('.launch');
    await page.locator('.entry', { hasText: other }).click();
    await page.waitForSelector('main.workspace');
    await searchButton(page).click();
    await poll(() => page.getByRole('heading', { name: 'Advanced search' }).count()).toBe(1);
    expect(await page.locator('.leaf-row').count()).toBe(0);
    expect(await page.locator('output[aria-label="Serialized advanced query"]').count()).toBe(0);
    expect(await resultRows(page).count()).toBe(0);
    expect(await offered()).toEqual(['trireme']);
    expect(s.commandNames().filter((n) => n === 'search_capabilities')).toHaveLength(2);
  },
);
