// needs: qs_test_bridge
// The calendar's time grid in Chromium, judged by sqlite3 and the command log: the scroll
// position saved once 400 ms after scrolling stops, "Jump to events" to the earliest event, and a
// saved minute restored once when the page opens.
import { join } from 'node:path';
import { expect } from 'vitest';
import { bridgeIt, count, sessionPerTest } from './harness';
import { canvas, openSheet, poll, said, settled } from './canvasSupport';
import { calendarSession, scrollArea, seedCalendar, selectCalendar, storedSetting, writeIcs } from './calendarSupport';

const sessions = sessionPerTest();
/** A whole scenario on a loaded machine: commands may take seconds there. */
const LOADED_MS = 150_000;

bridgeIt(
  'the grid saves its scroll once, jumps to the earliest event and restores a saved minute once',
  async () => {
    const s = sessions.track(await calendarSession());
    const file = writeIcs(s.folder, 'work.ics', [
      { summary: 'Early', start: '20260310T081000', end: '20260310T090000' },
      { summary: 'Later', start: '20260311T130000', end: '20260311T140000' },
    ]);
    const ids: string[] = [];
    const { db } = await openSheet(s, join(s.folder, 'Atlas.quillstow'), async (pageId) => {
      ids.push(
        await seedCalendar(s, pageId, file, {
          x: 10,
          y: 10,
          settings: JSON.stringify({ displayDayEpoch: Date.UTC(2026, 2, 11) / 1000 }),
        }),
      );
      ids.push(
        await seedCalendar(s, pageId, file, {
          x: 400,
          y: 10,
          settings: JSON.stringify({ displayDayEpoch: Date.UTC(2026, 2, 10) / 1000, displayMinuteOfDay: 540 }),
        }),
      );
    });
    const page = s.page;
    const [first, restored] = ids.map((id) => canvas(page, id));

    // A saved minute of 540 opens the grid at 378 px (to the nearest pixel: in the zoomed page a
    // scroll offset lands on whole client pixels).
    await poll(() => scrollArea(restored!).evaluate((el) => Math.round(el.scrollTop))).toBe(378);
    await settled(s);
    const before = count(s, 'update_instance');

    // Scrolling to 420 px and stopping saves minute 600 once, 400 ms after the last scroll.
    const scrolledAt = Date.now();
    await scrollArea(first!).evaluate((el) => {
      el.scrollTop = 100;
      el.scrollTop = 420;
    });
    await poll(() => storedSetting(db, ids[0]!, 'displayMinuteOfDay')).toBe(600);
    await settled(s);
    expect(count(s, 'update_instance')).toBe(before + 1);
    const saved = s.commands.filter((c) => c.name === 'update_instance').at(-1)!;
    expect(saved.startedAt - scrolledAt).toBeGreaterThanOrEqual(400);

    // Without show_oncanvas_controls there is no heading bar; the toolbar's calendar group still works.
    expect(await first!.locator('.cal-heading').count()).toBe(0);
    // "Jump to events" shows the earliest event's day, scrolled to (490 − 30) × 0.7 = 322 px.
    await selectCalendar(first!);
    await page.getByRole('button', { name: 'Jump to events' }).click();
    await poll(() => storedSetting(db, ids[0]!, 'displayDayEpoch')).toBe(Date.UTC(2026, 2, 10) / 1000);
    const range = await scrollArea(first!).evaluate((el) => el.scrollHeight - el.clientHeight);
    await poll(() => scrollArea(first!).evaluate((el) => Math.round(el.scrollTop))).toBe(Math.min(322, range));
    await poll(() => said(page)).toContain('polite: Returned to earliest event.');

    // Month and back: the position is not restored again.
    await selectCalendar(restored!);
    await page.getByRole('button', { name: 'View: Month' }).click();
    await poll(() => storedSetting(db, ids[1]!, 'scale')).toBe('month');
    await page.getByRole('button', { name: 'View: Day' }).click();
    await poll(() => storedSetting(db, ids[1]!, 'scale')).toBe('day');
    await settled(s);
    expect(await scrollArea(restored!).evaluate((el) => el.scrollTop)).toBe(0);
  },
  LOADED_MS,
);
