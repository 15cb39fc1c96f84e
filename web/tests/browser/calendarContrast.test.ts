// needs: qs_test_bridge
// Every text of the calendar's views reads at 4.5:1 or more in both themes, judged by axe-core inside
// the calendar canvas: the day, week and month views (with days of the next month holding an event,
// and a "+N more" line) and the list.
import { join } from 'node:path';
import { expect } from 'vitest';
import type { Page } from 'playwright-core';
import { bridgeIt, sessionPerTest } from './harness';
import { call, canvas, openSheet, poll, settled } from './canvasSupport';
import { calendarSession, seedCalendar, selectCalendar, writeIcs } from './calendarSupport';
import { audit, findingLines, type Found } from './axeSupport';

const sessions = sessionPerTest();

/**
 * Every text inside `scope` whose painted colour (its colour with the opacity of it and its
 * ancestors, laid over the first opaque background behind it) reads below `minimum` against that
 * background: axe leaves texts drawn through opacity to a person's review.
 */
function textsBelow(page: Page, scope: string, minimum: number): Promise<string[]> {
  return page.evaluate(
    ([selector, min]) => {
      const context = document.createElement('canvas').getContext('2d', { willReadFrequently: true })!;
      const rgba = (css: string): number[] => {
        context.clearRect(0, 0, 1, 1);
        context.fillStyle = '#00000000';
        context.fillStyle = css;
        context.fillRect(0, 0, 1, 1);
        const d = context.getImageData(0, 0, 1, 1).data;
        return [d[0]!, d[1]!, d[2]!, d[3]! / 255];
      };
      const lum = (c: number[]) => {
        const ch = (v: number) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
        return 0.2126 * ch(c[0]!) + 0.7152 * ch(c[1]!) + 0.0722 * ch(c[2]!);
      };
      const root = document.querySelector(selector)!;
      const low: string[] = [];
      for (const el of root.querySelectorAll<HTMLElement>('*')) {
        const own = [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent!.trim() !== '');
        if (!own || el.getClientRects().length === 0) continue;
        let alpha = 1;
        let back: number[] | null = null;
        for (let n: HTMLElement | null = el; n; n = n.parentElement) {
          const style = getComputedStyle(n);
          alpha *= Number(style.opacity);
          if (back === null) {
            const b = rgba(style.backgroundColor);
            if (b[3]! >= 0.99) back = b;
          }
        }
        back ??= [255, 255, 255, 1];
        const fg = rgba(getComputedStyle(el).color);
        const a = fg[3]! * alpha;
        const painted = [0, 1, 2].map((i) => fg[i]! * a + back![i]! * (1 - a));
        const [l1, l2] = [lum(painted), lum(back)];
        const ratio = (Math.max(l1, l2) + 0.05) / (Math.min(l1, l2) + 0.05);
        if (ratio < min) low.push(`"${el.textContent!.trim()}" ${ratio.toFixed(2)}:1`);
      }
      return low;
    },
    [scope, minimum] as const,
  );
}
const MARCH_10 = Date.UTC(2026, 2, 10) / 1000;

for (const theme of ['light', 'dark'] as const) {
  bridgeIt(
    `in the ${theme} theme every view of a calendar passes axe's contrast rules, days of other months included`,
    { timeout: 180_000 },
    async () => {
      const s = sessions.track(await calendarSession());
      const path = writeIcs(s.folder, 'spring.ics', [
        ...Array.from({ length: 5 }, (_, i) => ({
          summary: `Busy ${i + 1}`,
          start: `20260312T1${i}0000`,
          end: `20260312T1${i}3000`,
        })),
        { summary: 'Ferry to the island', start: '20260402T080000', end: '20260402T090000' },
        { summary: 'Standup', start: '20260310T090000', end: '20260310T100000' },
      ]);
      let id = '';
      await openSheet(s, join(s.folder, 'Atlas.quillstow'), async (pageId) => {
        const app = (await call(s, 'get_app_settings')) as Record<string, unknown>;
        await call(s, 'set_app_settings', { settings: { ...app, theme } });
        id = await seedCalendar(s, pageId, path, {
          x: 20,
          y: 20,
          width: 640,
          height: 560,
          settings: JSON.stringify({ displayDayEpoch: MARCH_10, scale: 'day' }),
        });
      });
      const page = s.page;
      await poll(() => page.evaluate(() => document.documentElement.dataset.theme)).toBe(theme);
      const cal = canvas(page, id);
      await poll(() => cal.locator('.cal-box').count()).toBe(1);
      await selectCalendar(cal);
      const found: Found[] = [];
      const lowTexts: string[] = [];
      const scope = `[data-vx-canvas-id="${id}"]`;
      const check = async (view: string) => {
        found.push(...(await audit(page, view, scope)));
        lowTexts.push(...(await textsBelow(page, scope, 4.5)).map((t) => `${view}: ${t}`));
      };
      await check('day');
      for (const [view, ready] of [
        ['Week', '.cal-box'],
        ['Month', '.cal-month-cell.out .cal-chip'],
        ['Event', '.cal-card'],
      ] as const) {
        await page.getByRole('button', { name: `View: ${view}` }).click();
        await poll(() => cal.locator(ready).count()).toBeGreaterThan(0);
        if (view === 'Month') await poll(() => cal.locator('.more').count()).toBe(1);
        await check(view.toLowerCase());
      }
      expect(findingLines(found)).toEqual([]);
      expect(lowTexts).toEqual([]);
      await settled(s);
    },
  );
}
