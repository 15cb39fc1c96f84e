// needs: qs_test_bridge
// Calendar imports that need a second look: a drop the native side never records (two add_ics
// calls 120 ms apart in the command log, then the notice), and a file picked through the dialog
// seam from the new-canvas menu, or the dialog cancelled.
import { join } from 'node:path';
import { expect } from 'vitest';
import { BRIDGE, bridgeCall, bridgeIt, sessionPerTest } from './harness';
import { poll, rows, settled, openSheet } from './canvasSupport';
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
  'a drop the native side never records is tried twice, 120 ms apart, and then reported',
  async () => {
    const s = sessions.track(await calendarSession());
    const { db, pageId } = await openSheet(s, join(s.folder, 'Atlas.quillstow'));
    await dropOnContent(s, [writeIcs(s.folder, 'a.ics', meetings(1, '20260310'))], false);
    const text = "Couldn't add calendar: the drop wasn't recognized — please try again.";
    await poll(() => s.page.getByText(text).count()).toBe(1);
    const calls = s.commands.filter((c) => c.name === 'add_ics');
    expect(calls).toHaveLength(2);
    expect(calls.map((c) => c.error)).toEqual(['calendar not from a drop event', 'calendar not from a drop event']);
    expect(calls[1]!.startedAt - calls[0]!.endedAt!).toBeGreaterThanOrEqual(120);
    expect(calendarIds(db, pageId)).toEqual([]);
    expect(await s.page.locator('.drop-toast').count()).toBe(0);
  },
  LOADED_MS,
);

bridgeIt(
  'the new-canvas menu picks a calendar file; a cancelled dialog changes nothing',
  async () => {
    const s = sessions.track(await calendarSession());
    const { db, pageId } = await openSheet(s, join(s.folder, 'Atlas.quillstow'));
    const choose = async () => {
      await s.page.getByRole('button', { name: 'New canvas' }).click();
      await s.page.getByRole('menuitem', { name: 'Calendar', exact: true }).click();
    };
    await bridgeCall(s, BRIDGE.dialog, { answer: null });
    await choose();
    await poll(() => s.commands.filter((c) => c.name === 'pick_ics' && c.endedAt !== undefined).length).toBe(1);
    await settled(s);
    expect(rows(db, pageId)).toEqual([]);
    expect(s.commandNames().filter((n) => n === 'list_instances')).toHaveLength(1);

    const path = writeIcs(s.folder, 'picked.ics', meetings(4, '20260401'));
    await bridgeCall(s, BRIDGE.dialog, { answer: path });
    await choose();
    await poll(() => calendarIds(db, pageId).length).toBe(1);
    const [row] = rows(db, pageId);
    expect([row!.x, row!.y, row!.width, row!.height]).toEqual([40, 40, 360, 520]);
    expect(eventCount(db, row!.id)).toBe(vevents(path));
    await poll(() => s.page.locator(`[data-vx-canvas-id="${row!.id}"] .cal-box`).count()).toBe(4);
    await poll(() =>
      s.page.locator(`[data-vx-canvas-id="${row!.id}"]`).evaluate((el) => el.classList.contains('selected')),
    ).toBe(true);
  },
  LOADED_MS,
);
