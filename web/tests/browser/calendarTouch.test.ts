// needs: qs_test_bridge
// The calendar on a touch device in Chromium: a tapped event opens "Event details" with its time
// label and zone, focus on "Done"; a click on the backdrop closes it and focuses the frame.
import { join } from 'node:path';
import { expect } from 'vitest';
import { bridgeIt, sessionPerTest } from './harness';
import { canvas, openSheet, poll, settled } from './canvasSupport';
import { calendarSession, seedCalendar, writeIcs } from './calendarSupport';

const sessions = sessionPerTest();
/** A whole scenario on a loaded machine: commands may take seconds there. */
const LOADED_MS = 150_000;

bridgeIt(
  'on a touch device a tapped event opens its details; the backdrop closes them',
  async () => {
    const s = sessions.track(await calendarSession({ hasTouch: true }));
    const path = writeIcs(s.folder, 'trip.ics', [
      {
        summary: 'Train to Lyon',
        start: '20260310T140500',
        end: '20260310T160000',
        tzid: 'Europe/Paris',
        location: 'Gare de Lyon',
      },
    ]);
    let id = '';
    await openSheet(s, join(s.folder, 'Atlas.quillstow'), async (pageId) => {
      id = await seedCalendar(s, pageId, path, { x: 20, y: 20 });
    });
    const page = s.page;
    const cal = canvas(page, id);
    const button = cal.getByRole('button', { name: 'Train to Lyon' });
    await poll(() => button.count()).toBe(1);
    await button.scrollIntoViewIfNeeded();
    await button.tap();
    const dialog = page.getByRole('dialog', { name: 'Event details' });
    await poll(() => dialog.isVisible()).toBe(true);
    expect(await dialog.locator('h2').textContent()).toBe('Train to Lyon');
    expect(await dialog.locator('.time').textContent()).toMatch(/^2:05\sPM · Europe\/Paris$/);
    expect(await dialog.locator('.location').textContent()).toBe('Gare de Lyon');
    await poll(() => page.evaluate(() => document.activeElement?.textContent)).toBe('Done');

    // A click on the backdrop (the dialog element itself, outside its box) closes it.
    await page.mouse.click(3, 3);
    await poll(() => dialog.isVisible()).toBe(false);
    await poll(() => page.evaluate(() => document.activeElement?.getAttribute('data-vx-canvas-id'))).toBe(id);

    // Escape inside the dialog closes it the same way.
    await button.tap();
    await poll(() => dialog.isVisible()).toBe(true);
    await page.keyboard.press('Escape');
    await poll(() => dialog.isVisible()).toBe(false);
    await poll(() => page.evaluate(() => document.activeElement?.getAttribute('data-vx-canvas-id'))).toBe(id);
    await settled(s);
  },
  LOADED_MS,
);
