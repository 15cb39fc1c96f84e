// needs: qs_test_bridge
// The calendar's views in Chromium with a fixed time zone and locale: event boxes placed by the
// minute with the widths of their columns, the month grid with its darker days and "+N more"
// lines, the list with its current card, the toolbar's scale buttons saving into the settings
// (sqlite3 as the judge), and "Loading calendar…" until the events arrive.
import { join } from 'node:path';
import { expect } from 'vitest';
import { bridgeIt, sessionPerTest, type Session } from './harness';
import { call, canvas, openSheet, poll, settled } from './canvasSupport';
import { calendarSession, scrollArea, seedCalendar, selectCalendar, storedSetting, writeIcs } from './calendarSupport';

const sessions = sessionPerTest();
/** A whole scenario on a loaded machine: commands may take seconds there. */
const LOADED_MS = 150_000;
const MARCH_10 = Date.UTC(2026, 2, 10) / 1000;

async function showControls(s: Session): Promise<void> {
  const app = (await call(s, 'get_app_settings')) as Record<string, unknown>;
  await call(s, 'set_app_settings', { settings: { ...app, show_oncanvas_controls: true } });
}

bridgeIt(
  'day boxes by the minute, the month grid and the list, chosen from the toolbar',
  async () => {
    const s = sessions.track(await calendarSession());
    const busyDay = Array.from({ length: 5 }, (_, i) => ({
      summary: `Busy ${i + 1}`,
      start: `20260312T1${i}0000`,
      end: `20260312T1${i}3000`,
    }));
    const path = writeIcs(s.folder, 'march.ics', [
      { summary: 'Standup', start: '20260310T090000', end: '20260310T100000' },
      { summary: 'Review', start: '20260310T093000', end: '20260310T103000' },
      { summary: 'Lunch', start: '20260310T103000', end: '20260310T110000' },
      ...busyDay,
    ]);
    let id = '';
    const { db } = await openSheet(s, join(s.folder, 'Atlas.quillstow'), async (pageId) => {
      await showControls(s);
      id = await seedCalendar(s, pageId, path, {
        x: 20,
        y: 20,
        width: 600,
        settings: JSON.stringify({ displayDayEpoch: MARCH_10, scale: 'day' }),
      });
    });
    const page = s.page;
    const cal = canvas(page, id);

    // The frame.
    expect(await cal.getAttribute('aria-label')).toBe(
      'Calendar (click to select; drag inside to move; drag an edge or corner to resize; Delete to remove)',
    );
    expect(await cal.getAttribute('role')).toBe('group');
    await poll(() => cal.locator('.cal-heading').textContent()).toBe('Tuesday, March 10, 2026');

    // Day view: top = minutes × 0.7; two overlapping boxes share the column, the third is full width.
    await poll(() => cal.locator('.cal-box').count()).toBe(3);
    const boxes = await cal.locator('.cal-box').evaluateAll((els) =>
      els.map((el) => {
        // In the column's own pixels: the page is zoomed, client rectangles are not.
        const column = el.parentElement as HTMLElement;
        const zoom = column.getBoundingClientRect().width / column.offsetWidth;
        const left = (el.getBoundingClientRect().left - column.getBoundingClientRect().left) / zoom - column.clientLeft;
        return {
          text: el.textContent ?? '',
          top: (el as HTMLElement).offsetTop,
          width: el.getBoundingClientRect().width / zoom,
          left,
          col: column.clientWidth,
          tag: el.tagName,
        };
      }),
    );
    const col = boxes[0]!.col;
    expect(
      boxes.map((b) => [
        b.text.includes('Standup') ? 'Standup' : b.text.includes('Review') ? 'Review' : 'Lunch',
        b.top,
        b.tag,
      ]),
    ).toEqual([
      ['Standup', 378, 'DIV'],
      ['Review', 399, 'DIV'],
      ['Lunch', 441, 'DIV'],
    ]);
    const near = (got: number, want: number) => expect(Math.abs(got - want)).toBeLessThanOrEqual(1);
    near(boxes[0]!.width, col / 2 - 2);
    near(boxes[0]!.left, 0);
    near(boxes[1]!.width, col / 2 - 2);
    near(boxes[1]!.left, col / 2);
    near(boxes[2]!.width, col - 2);
    // Without a touch device the events are no buttons.
    expect(await cal.locator('.cal button').count()).toBe(0);

    // "View: Month" from the toolbar draws the month and saves the scale.
    await selectCalendar(cal);
    await page.getByRole('button', { name: 'View: Month' }).click();
    await poll(() => cal.getByRole('grid', { name: 'Month' }).count()).toBe(1);
    await poll(() => storedSetting(db, id, 'scale')).toBe('month');
    expect(await page.getByRole('button', { name: 'View: Month' }).getAttribute('aria-pressed')).toBe('true');
    expect(await page.getByRole('button', { name: 'Overlap: Layered' }).count()).toBe(0);
    expect(await cal.locator('.cal-month-row:not(.head)').count()).toBe(5);
    const out = cal.locator('.cal-month-cell.out');
    expect(await out.evaluateAll((els) => els.map((el) => el.getAttribute('data-date-key')))).toEqual([
      '2026-04-01',
      '2026-04-02',
      '2026-04-03',
      '2026-04-04',
    ]);
    const background = (key: string) =>
      cal.locator(`.cal-month-cell[data-date-key="${key}"]`).evaluate((el) => getComputedStyle(el).backgroundColor);
    expect(await background('2026-04-01')).not.toBe(await background('2026-03-31'));
    const busy = cal.locator('.cal-month-cell[data-date-key="2026-03-12"]');
    expect(await busy.getAttribute('aria-label')).toBe('Thursday, March 12, 2026');
    expect(await busy.locator('.cal-chip').count()).toBe(3);
    expect(await busy.locator('.more').textContent()).toBe('+2 more');
    await poll(() => cal.locator('.cal-heading').textContent()).toBe('March 2026');

    // The list: the heading counts the appointments and the first card carries the accent bar.
    await page.getByRole('button', { name: 'View: Event' }).click();
    await poll(() => cal.locator('.cal-heading').textContent()).toBe('Appointment 1 of 8');
    const cards = cal.getByRole('listitem');
    expect(await cards.count()).toBe(8);
    expect(await cards.first().getAttribute('aria-current')).toBe('true');
    const bar = (i: number) => cards.nth(i).evaluate((el) => getComputedStyle(el).borderLeftColor);
    expect(await bar(0)).not.toBe(await bar(1));
    expect(await bar(1)).toBe('rgba(0, 0, 0, 0)');
    await poll(() => storedSetting(db, id, 'scale')).toBe('event');

    // Week: its heading and the overlap buttons.
    await page.getByRole('button', { name: 'View: Week' }).click();
    await poll(() => cal.locator('.cal-heading').textContent()).toBe('Mar 8 \u2013 14, 2026');
    await page.getByRole('button', { name: 'Overlap: Layered' }).click();
    await poll(() => storedSetting(db, id, 'layoutMode')).toBe('layered');
    await poll(() => cal.locator('.cal-box.layered').count()).toBe(8);
    await settled(s);
  },
  LOADED_MS,
);

bridgeIt(
  '"Loading calendar…" until the events arrive; a calendar without events then shows today',
  async () => {
    const s = sessions.track(await calendarSession());
    const path = writeIcs(s.folder, 'empty.ics', []);
    let id = '';
    await openSheet(s, join(s.folder, 'Atlas.quillstow'), async (pageId) => {
      await showControls(s);
      id = await seedCalendar(s, pageId, path, { x: 20, y: 20 });
      s.holdNext('list_calendar_events');
    });
    const cal = canvas(s.page, id);
    await poll(() => cal.locator('.cal-loading').textContent()).toBe('Loading calendar…');
    expect(await cal.locator('.cal-heading').textContent()).toBe('Loading…');
    s.release('list_calendar_events');
    const today = await s.page.evaluate(() =>
      new Intl.DateTimeFormat(undefined, { weekday: 'long', year: 'numeric', month: 'long', day: 'numeric' }).format(
        new Date(),
      ),
    );
    await poll(() => cal.locator('.cal-heading').textContent()).toBe(today);
    expect(await cal.locator('.cal-loading').count()).toBe(0);
    expect(await scrollArea(cal).count()).toBe(1);
    await settled(s);
  },
  LOADED_MS,
);
