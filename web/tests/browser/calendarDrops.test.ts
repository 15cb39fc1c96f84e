// needs: qs_test_bridge
// Calendar files dropped on the page through the bridge's drop seam, judged by sqlite3 (placement,
// size, events per file against grep's count of VEVENTs), the toast, the polite region and the
// notice of a file that is no calendar.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect } from 'vitest';
import { bridgeIt, sessionPerTest } from './harness';
import { poll, rows, said, settled, openSheet } from './canvasSupport';
import {
  calendarIds,
  calendarSession,
  dropOnContent,
  eventCount,
  meetings,
  vevents,
  writeIcs,
} from './calendarSupport';

const sessions = sessionPerTest();
/** A whole scenario on a loaded machine: commands may take seconds there. */
const LOADED_MS = 150_000;

bridgeIt(
  'three dropped calendar files become three canvases 16 px apart with their events',
  async () => {
    const s = sessions.track(await calendarSession());
    const { db, pageId } = await openSheet(s, join(s.folder, 'Atlas.quillstow'));
    const files = [
      writeIcs(s.folder, 'a.ics', meetings(2, '20260310')),
      writeIcs(s.folder, 'b.ICS', meetings(3, '20260311')),
      writeIcs(s.folder, 'c.ical', meetings(1, '20260312')),
    ];
    const width = await dropOnContent(s, files);

    await poll(() => calendarIds(db, pageId).length).toBe(3);
    await settled(s);
    const placed = rows(db, pageId);
    expect(placed.map((r) => [r.kind, r.x, r.y, r.width, r.height])).toEqual([
      ['calendar', 100, 80, Math.min(360, Math.round(width)), 520],
      ['calendar', 116, 96, Math.min(360, Math.round(width)), 520],
      ['calendar', 132, 112, Math.min(360, Math.round(width)), 520],
    ]);
    expect(placed.map((r) => eventCount(db, r.id))).toEqual(files.map(vevents));
    await poll(() => s.page.locator('.drop-toast').textContent()).toBe('3 calendars added.');
    expect(await s.page.locator('.drop-toast').getAttribute('aria-hidden')).toBe('true');
    await poll(() => said(s.page)).toContain('polite: 3 calendars added.');
    // The three canvases are on the page, each showing its first event's day.
    await poll(() => s.page.locator('.calendar-instance').count()).toBe(3);
    await poll(() => s.page.locator('.calendar-instance .cal-box').count()).toBe(6);
  },
  LOADED_MS,
);

bridgeIt(
  'a dropped file that is no calendar leaves the others placed and shows one notice',
  async () => {
    const s = sessions.track(await calendarSession());
    const { db, pageId } = await openSheet(s, join(s.folder, 'Atlas.quillstow'));
    const bad = join(s.folder, 'notes.ics');
    writeFileSync(bad, 'These are my notes, not a calendar.\n');
    await dropOnContent(s, [
      writeIcs(s.folder, 'a.ics', meetings(1, '20260310')),
      bad,
      writeIcs(s.folder, 'c.ics', meetings(2, '20260312')),
    ]);
    await poll(() => calendarIds(db, pageId).length).toBe(2);
    expect(rows(db, pageId).map((r) => [r.x, r.y])).toEqual([
      [100, 80],
      [132, 112],
    ]);
    const notice = s.page.getByText("Couldn't add: that doesn't look like a calendar (.ics) file.");
    await poll(() => notice.count()).toBe(1);
    await poll(() => s.page.locator('.drop-toast').textContent()).toBe('2 calendars added.');
  },
  LOADED_MS,
);
