// needs: qs_test_bridge
// The calendar's two-press delete in Chromium, judged by sqlite3: the canvas and its events gone,
// a failed delete reported, two canvases deleted together, and browse mode keeping Delete away.
import { join } from 'node:path';
import { expect } from 'vitest';
import { bridgeIt, count, sessionPerTest } from './harness';
import { canvas, openSheet, poll, rowOf, said, settled } from './canvasSupport';
import { calendarSession, eventCount, seedCalendar, selectCalendar, writeIcs } from './calendarSupport';

const sessions = sessionPerTest();
/** A whole scenario on a loaded machine: commands may take seconds there. */
const LOADED_MS = 150_000;

bridgeIt(
  'two Delete presses remove a calendar and its events; failures, several canvases and browse mode',
  async () => {
    const s = sessions.track(await calendarSession());
    const file = writeIcs(s.folder, 'd.ics', [{ summary: 'A', start: '20260310T090000', end: '20260310T100000' }]);
    const ids: string[] = [];
    const { db } = await openSheet(s, join(s.folder, 'Atlas.quillstow'), async (pageId) => {
      for (const x of [10, 390]) ids.push(await seedCalendar(s, pageId, file, { x, y: 10 }));
      ids.push(await seedCalendar(s, pageId, file, { x: 10, y: 560 }));
    });
    const page = s.page;
    const [one, two, three] = ids.map((id) => canvas(page, id));
    const selected = (id: string) => canvas(page, id).evaluate((el) => el.classList.contains('selected'));

    await selectCalendar(one!);
    await page.keyboard.press('Delete');
    await poll(() => said(page)).toContain('assertive: Delete calendar? Activate Delete again to confirm.');
    expect(await one!.evaluate((el) => el.classList.contains('confirm-armed'))).toBe(true);
    await page.keyboard.press('Delete');
    await poll(() => said(page)).toContain('polite: Calendar deleted.');
    await poll(() => rowOf(db, ids[0]!)).toBeUndefined();
    expect(eventCount(db, ids[0]!)).toBe(0);

    // A delete the harness fails leaves the canvas with the notice.
    s.failNext('delete_instance', 'internal: delete failed');
    await selectCalendar(two!);
    await page.keyboard.press('Delete');
    await page.keyboard.press('Delete');
    await poll(() => page.getByText("Couldn't delete the calendar.").count()).toBe(1);
    expect(rowOf(db, ids[1]!)).toBeDefined();
    expect(await two!.count()).toBe(1);
    // The notice takes the next Escape while it is shown.
    await page.locator('.vx-notice-dismiss').click();

    // In browse mode Delete does nothing; the first Escape only leaves browse mode, the second the selection.
    await selectCalendar(two!);
    await page.keyboard.press('Enter');
    await poll(() => two!.evaluate((el) => el.classList.contains('in-edit'))).toBe(true);
    const spoken = (await said(page)).length;
    await page.keyboard.press('Delete');
    await page.keyboard.press('Delete');
    await settled(s);
    expect(rowOf(db, ids[1]!)).toBeDefined();
    expect((await said(page)).slice(spoken).filter((t) => t.includes('Delete'))).toEqual([]);
    await page.keyboard.press('Escape');
    await poll(() => two!.evaluate((el) => el.classList.contains('in-edit'))).toBe(false);
    expect(await selected(ids[1]!)).toBe(true);
    await page.keyboard.press('Escape');
    await poll(() => selected(ids[1]!)).toBe(false);

    // Two selected: the text names 2 and both go.
    await selectCalendar(two!);
    await selectCalendar(three!, ['Shift']);
    await poll(() => selected(ids[2]!)).toBe(true);
    await two!.focus();
    await page.keyboard.press('Delete');
    await poll(() => said(page)).toContain('assertive: Delete 2 canvases? Activate Delete again to confirm.');
    await page.keyboard.press('Delete');
    await poll(() => said(page)).toContain('polite: 2 canvases deleted.');
    await poll(() => [rowOf(db, ids[1]!), rowOf(db, ids[2]!)]).toEqual([undefined, undefined]);
    expect([eventCount(db, ids[1]!), eventCount(db, ids[2]!)]).toEqual([0, 0]);
  },
  LOADED_MS,
);
