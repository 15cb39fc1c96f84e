// needs: qs_test_bridge
// The calendar on the keyboard and what it stores (sqlite3 and Python's zoneinfo as judges): browse
// mode and its announcement, stepping a week across the daylight-saving change, a month from
// 31 January, the end of the list, jumping to the earliest event, the time grid's scroll position
// saved once and restored once, and the two-press delete with its failures and browse mode.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { expect } from 'vitest';
import { bridgeIt, count, sessionPerTest } from './harness';
import { canvas, openSheet, poll, rowOf, said, settled } from './canvasSupport';
import { calendarSession, eventCount, scrollArea, seedCalendar, selectCalendar, storedSetting, writeIcs } from './calendarSupport';

const sessions = sessionPerTest();

/** Local midnight of a date in a zone, by Python's zoneinfo. */
function zoneMidnight(zone: string, y: number, m: number, d: number): number {
  const script = `from datetime import datetime\nfrom zoneinfo import ZoneInfo\nprint(int(datetime(${y}, ${m}, ${d}, tzinfo=ZoneInfo("${zone}")).timestamp()))`;
  return Number(execFileSync('python3', ['-c', script], { encoding: 'utf8' }).trim());
}

const BROWSE_TEXT = 'polite: Browse mode: left and right arrows change the period, up and down scroll, Escape to exit.';

bridgeIt('browse mode steps a week across the daylight-saving change, a month from 31 January, and stops at the list’s end', async () => {
  const zone = 'Europe/Berlin';
  const s = sessions.track(await calendarSession({ timezoneId: zone }));
  const file = writeIcs(s.folder, 'spring.ics', [
    { summary: 'One', start: '20260325T090000', end: '20260325T100000' },
    { summary: 'Two', start: '20260326T090000', end: '20260326T100000' },
  ]);
  const ids: string[] = [];
  const { db } = await openSheet(s, join(s.folder, 'Atlas.quillstow'), async (pageId) => {
    ids.push(await seedCalendar(s, pageId, file, { x: 10, y: 10, settings: JSON.stringify({ scale: 'week', displayDayEpoch: zoneMidnight(zone, 2026, 3, 25) }) }));
    ids.push(await seedCalendar(s, pageId, file, { x: 400, y: 10, settings: JSON.stringify({ scale: 'month', displayDayEpoch: zoneMidnight(zone, 2026, 1, 31) }) }));
    ids.push(await seedCalendar(s, pageId, file, { x: 10, y: 560, settings: JSON.stringify({ scale: 'event' }) }));
  });
  const page = s.page;
  const [week, month, list] = ids.map((id) => canvas(page, id));

  await selectCalendar(page, week!);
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

  await selectCalendar(page, month!);
  await page.keyboard.press('F2');
  await page.keyboard.press('ArrowRight');
  await poll(() => storedSetting(db, ids[1]!, 'displayDayEpoch')).toBe(zoneMidnight(zone, 2026, 2, 28));
  await page.keyboard.press('ArrowRight');
  await poll(() => storedSetting(db, ids[1]!, 'displayDayEpoch')).toBe(zoneMidnight(zone, 2026, 3, 28));
  await page.keyboard.press('Escape');

  // The list: Next moves to the second card; at the last one it changes nothing.
  await selectCalendar(page, list!);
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
});

bridgeIt('the grid saves its scroll once, jumps to the earliest event and restores a saved minute once', async () => {
  const s = sessions.track(await calendarSession());
  const file = writeIcs(s.folder, 'work.ics', [
    { summary: 'Early', start: '20260310T081000', end: '20260310T090000' },
    { summary: 'Later', start: '20260311T130000', end: '20260311T140000' },
  ]);
  const ids: string[] = [];
  const { db } = await openSheet(s, join(s.folder, 'Atlas.quillstow'), async (pageId) => {
    ids.push(await seedCalendar(s, pageId, file, { x: 10, y: 10, settings: JSON.stringify({ displayDayEpoch: Date.UTC(2026, 2, 11) / 1000 }) }));
    ids.push(await seedCalendar(s, pageId, file, { x: 400, y: 10, settings: JSON.stringify({ displayDayEpoch: Date.UTC(2026, 2, 10) / 1000, displayMinuteOfDay: 540 }) }));
  });
  const page = s.page;
  const [first, restored] = ids.map((id) => canvas(page, id));

  // A saved minute of 540 opens the grid at 378 px.
  await poll(() => scrollArea(restored!).evaluate((el) => el.scrollTop)).toBe(378);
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

  // "Jump to events" shows the earliest event's day, scrolled to (490 − 30) × 0.7 = 322 px.
  await selectCalendar(page, first!);
  await page.getByRole('button', { name: 'Jump to events' }).click();
  await poll(() => storedSetting(db, ids[0]!, 'displayDayEpoch')).toBe(Date.UTC(2026, 2, 10) / 1000);
  const range = await scrollArea(first!).evaluate((el) => el.scrollHeight - el.clientHeight);
  await poll(() => scrollArea(first!).evaluate((el) => el.scrollTop)).toBe(Math.min(322, range));
  await poll(() => said(page)).toContain('polite: Returned to earliest event.');

  // Month and back: the position is not restored again.
  await selectCalendar(page, restored!);
  await page.getByRole('button', { name: 'View: Month' }).click();
  await poll(() => storedSetting(db, ids[1]!, 'scale')).toBe('month');
  await page.getByRole('button', { name: 'View: Day' }).click();
  await poll(() => storedSetting(db, ids[1]!, 'scale')).toBe('day');
  await settled(s);
  expect(await scrollArea(restored!).evaluate((el) => el.scrollTop)).toBe(0);
});

bridgeIt('two Delete presses remove a calendar and its events; failures, several canvases and browse mode', async () => {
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

  await selectCalendar(page, one!);
  await page.keyboard.press('Delete');
  await poll(() => said(page)).toContain('assertive: Delete calendar? Activate Delete again to confirm.');
  expect(await one!.evaluate((el) => el.classList.contains('confirm-armed'))).toBe(true);
  await page.keyboard.press('Delete');
  await poll(() => said(page)).toContain('polite: Calendar deleted.');
  await poll(() => rowOf(db, ids[0]!)).toBeUndefined();
  expect(eventCount(db, ids[0]!)).toBe(0);

  // A delete the harness fails leaves the canvas with the notice.
  s.failNext('delete_instance', 'internal: delete failed');
  await selectCalendar(page, two!);
  await page.keyboard.press('Delete');
  await page.keyboard.press('Delete');
  await expect.poll(() => page.getByText("Couldn't delete the calendar.").count()).toBe(1);
  expect(rowOf(db, ids[1]!)).toBeDefined();
  expect(await two!.count()).toBe(1);
  // The notice takes the next Escape while it is shown.
  await page.locator('.vx-notice-dismiss').click();

  // In browse mode Delete does nothing; the first Escape only leaves browse mode, the second the selection.
  await selectCalendar(page, two!);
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
  await selectCalendar(page, two!);
  await three!.scrollIntoViewIfNeeded();
  const b = (await three!.boundingBox())!;
  await page.keyboard.down('Shift');
  await page.mouse.click(b.x + 14, b.y + 40);
  await page.keyboard.up('Shift');
  await poll(() => selected(ids[2]!)).toBe(true);
  await two!.focus();
  await page.keyboard.press('Delete');
  await poll(() => said(page)).toContain('assertive: Delete 2 canvases? Activate Delete again to confirm.');
  await page.keyboard.press('Delete');
  await poll(() => said(page)).toContain('polite: 2 canvases deleted.');
  await poll(() => [rowOf(db, ids[1]!), rowOf(db, ids[2]!)]).toEqual([undefined, undefined]);
  expect([eventCount(db, ids[1]!), eventCount(db, ids[2]!)]).toEqual([0, 0]);
});
