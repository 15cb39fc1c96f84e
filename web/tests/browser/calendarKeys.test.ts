// needs: qs_test_bridge
// The calendar's browse mode in Chromium, judged by sqlite3 and Python's zoneinfo: its
// announcement, a week step across the daylight-saving change in Europe/Berlin, month steps from
// 31 January, and Next at the list's last appointment changing nothing.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { expect } from 'vitest';
import { bridgeIt, count, sessionPerTest } from './harness';
import { canvas, openSheet, poll, rowOf, said, settled } from './canvasSupport';
import { calendarSession, seedCalendar, selectCalendar, storedSetting, writeIcs } from './calendarSupport';

const sessions = sessionPerTest();
/** A whole scenario on a loaded machine: commands may take seconds there. */
const LOADED_MS = 150_000;

/** Local midnight of a date in a zone, by Python's zoneinfo. */
function zoneMidnight(zone: string, y: number, m: number, d: number): number {
  const script = `from datetime import datetime\nfrom zoneinfo import ZoneInfo\nprint(int(datetime(${y}, ${m}, ${d}, tzinfo=ZoneInfo("${zone}")).timestamp()))`;
  return Number(execFileSync('python3', ['-c', script], { encoding: 'utf8' }).trim());
}

const BROWSE_TEXT = 'polite: Browse mode: left and right arrows change the period, up and down scroll, Escape to exit.';

bridgeIt(
  'browse mode steps a week across the daylight-saving change, a month from 31 January, and stops at the list’s end',
  async () => {
    const zone = 'Europe/Berlin';
    const s = sessions.track(await calendarSession({ timezoneId: zone }));
    const file = writeIcs(s.folder, 'spring.ics', [
      { summary: 'One', start: '20260325T090000', end: '20260325T100000' },
      { summary: 'Two', start: '20260326T090000', end: '20260326T100000' },
    ]);
    const ids: string[] = [];
    const { db } = await openSheet(s, join(s.folder, 'Atlas.quillstow'), async (pageId) => {
      ids.push(
        await seedCalendar(s, pageId, file, {
          x: 10,
          y: 10,
          settings: JSON.stringify({ scale: 'week', displayDayEpoch: zoneMidnight(zone, 2026, 3, 25) }),
        }),
      );
      ids.push(
        await seedCalendar(s, pageId, file, {
          x: 400,
          y: 10,
          settings: JSON.stringify({ scale: 'month', displayDayEpoch: zoneMidnight(zone, 2026, 1, 31) }),
        }),
      );
      ids.push(await seedCalendar(s, pageId, file, { x: 10, y: 560, settings: JSON.stringify({ scale: 'event' }) }));
    });
    const page = s.page;
    const [week, month, list] = ids.map((id) => canvas(page, id));

    await selectCalendar(week!);
    await page.keyboard.press('Enter');
    await poll(() => said(page)).toContain(BROWSE_TEXT);
    expect(await week!.evaluate((el) => el.classList.contains('in-edit'))).toBe(true);
    await page.keyboard.press('ArrowRight');
    await poll(() => storedSetting(db, ids[0]!, 'displayDayEpoch')).toBe(zoneMidnight(zone, 2026, 4, 1));
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    await poll(() => storedSetting(db, ids[0]!, 'displayDayEpoch')).toBe(zoneMidnight(zone, 2026, 3, 18));
    await page.keyboard.press('Escape');
    await poll(() => week!.evaluate((el) => el.classList.contains('in-edit'))).toBe(false);

    await selectCalendar(month!);
    await page.keyboard.press('F2');
    await page.keyboard.press('ArrowRight');
    await poll(() => storedSetting(db, ids[1]!, 'displayDayEpoch')).toBe(zoneMidnight(zone, 2026, 2, 28));
    await page.keyboard.press('ArrowRight');
    await poll(() => storedSetting(db, ids[1]!, 'displayDayEpoch')).toBe(zoneMidnight(zone, 2026, 3, 28));
    await page.keyboard.press('Escape');

    // The list: Next moves to the second card; at the last one it changes nothing.
    await selectCalendar(list!);
    await page.keyboard.press(' ');
    await page.keyboard.press('ArrowRight');
    await poll(() => list!.locator('[aria-current="true"]').textContent()).toContain('Two');
    await settled(s);
    const stored = rowOf(db, ids[2]!)!.settings;
    const updates = count(s, 'update_instance');
    await page.keyboard.press('ArrowRight');
    await page.getByRole('button', { name: 'Next' }).click();
    await settled(s);
    expect(count(s, 'update_instance')).toBe(updates);
    expect(rowOf(db, ids[2]!)!.settings).toBe(stored);
    expect(await list!.locator('[aria-current="true"]').textContent()).toContain('Two');
  },
  LOADED_MS,
);
