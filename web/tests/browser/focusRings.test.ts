// needs: qs_test_bridge
// Keyboard focus always shows, in both themes at 1280×800, by keys alone: the tree's menu opened
// with Shift+F10 and walked with the arrow keys, Escape back to the row, then Tab through the
// toolbars into a table's grid. Each focused control is photographed with the focus on it and again
// once the next key has moved it away: the pixels that changed are its focus ring, and on each of
// its four sides some of them must differ from what was painted there without the focus by 3:1 or
// more (WCAG's contrast of the ring against what surrounds it).
import { join } from 'node:path';
import { afterAll, expect } from 'vitest';
import type { Page } from 'playwright-core';
import { bridgeIt, sessionPerTest, start, stopBrowser, treeRow } from './harness';
import { call, openSheet } from './canvasSupport';
import { contrast, paintedPixelsInPlace } from './pixels';

afterAll(stopBrowser);
const sessions = sessionPerTest();

const MARGIN = 6;

/**
 * The focused control's name and, per side, the best contrast between a pixel painted near that
 * edge with the focus and the same pixel once `away` has moved the focus on.
 */
async function ringOfFocused(page: Page, away: () => Promise<void>): Promise<{ name: string; sides: number[] }> {
  const box = await page.evaluate(() => {
    const el = document.activeElement as HTMLElement | null;
    if (!el || el === document.body || !document.hasFocus()) return null;
    const r = el.getBoundingClientRect();
    const name = el.getAttribute('aria-label') ?? el.getAttribute('title') ?? el.textContent?.trim().slice(0, 24);
    return { x: r.x, y: r.y, width: r.width, height: r.height, name: `${el.tagName.toLowerCase()} "${name}"` };
  });
  if (!box) {
    await away();
    return { name: 'nothing focused', sides: [] };
  }
  const left = Math.max(0, Math.floor(box.x) - MARGIN);
  const top = Math.max(0, Math.floor(box.y) - MARGIN);
  const clip = {
    x: left,
    y: top,
    width: Math.min(1280, Math.ceil(box.x + box.width) + MARGIN) - left,
    height: Math.min(800, Math.ceil(box.y + box.height) + MARGIN) - top,
  };
  const focused = await paintedPixelsInPlace(page, clip);
  await away();
  const after = await paintedPixelsInPlace(page, clip);
  // Bands across each edge's middle half, from MARGIN outside the edge to 4 px inside it.
  const [x0, y0] = [box.x - left, box.y - top];
  const [x1, y1] = [x0 + box.width, y0 + box.height];
  const best = (points: [number, number][]) =>
    Math.max(
      1,
      ...points
        .filter(([x, y]) => x >= 0 && y >= 0 && x < focused.width && y < focused.height)
        .map(([x, y]) => contrast(focused.at(x, y), after.at(x, y))),
    );
  const across = (from: number, to: number) => Array.from({ length: Math.ceil(to - from) }, (_, i) => from + i);
  const band = (edge: number, inward: number) =>
    inward > 0 ? across(edge - MARGIN, edge + 4) : across(edge - 4, edge + MARGIN);
  const sides = [
    best(
      band(y0, 1).flatMap((y) => across(x0 + box.width / 4, x1 - box.width / 4).map((x) => [x, y] as [number, number])),
    ),
    best(
      band(x1, -1).flatMap((x) =>
        across(y0 + box.height / 4, y1 - box.height / 4).map((y) => [x, y] as [number, number]),
      ),
    ),
    best(
      band(y1, -1).flatMap((y) =>
        across(x0 + box.width / 4, x1 - box.width / 4).map((x) => [x, y] as [number, number]),
      ),
    ),
    best(
      band(x0, 1).flatMap((x) =>
        across(y0 + box.height / 4, y1 - box.height / 4).map((y) => [x, y] as [number, number]),
      ),
    ),
  ].map((c) => Math.round(c * 10) / 10);
  return { name: box.name, sides };
}

for (const theme of ['light', 'dark'] as const) {
  bridgeIt(`in the ${theme} theme every control the keys reach shows a whole ring at 3:1 or more`, async () => {
    const s = sessions.track(
      await start({ server: 'bridge', colorScheme: theme, context: { viewport: { width: 1280, height: 800 } } }),
    );
    await openSheet(s, join(s.folder, 'Atlas.quillstow'), async (pageId) => {
      const app = (await call(s, 'get_app_settings')) as Record<string, unknown>;
      await call(s, 'set_app_settings', { settings: { ...app, theme } });
      await call(s, 'create_editable_table', {
        page_id: pageId,
        x: 40,
        y: 300,
        width: 300,
        height: 200,
        z_index: 1,
        settings: '{}',
      });
    });
    const page = s.page;
    await expect.poll(() => page.evaluate(() => document.documentElement.dataset.theme)).toBe(theme);
    await treeRow(page, 'Sheet').focus();
    await page.keyboard.press('Shift+F10');
    await page.getByRole('menu').waitFor();
    await page
      .getByRole('menuitem')
      .first()
      .evaluate((item) => item === document.activeElement);

    // The focused control's ring, measured as the next key moves the focus on.
    const seen: string[] = [];
    const measure = async (away: string) => {
      const ring = await ringOfFocused(page, () => page.keyboard.press(away));
      seen.push(`${ring.name}: ${ring.sides.join(' ')}`);
    };
    await measure('ArrowDown'); // the menu's first item, "Rename"
    await measure('ArrowDown'); // "Move to…"
    await page.keyboard.press('Escape');
    // The row again, then every control of the toolbars and the table's canvas, up to its grid.
    const inGrid = () => page.evaluate(() => document.activeElement?.getAttribute('role') === 'gridcell');
    for (let i = 0; i < 20 && !(await inGrid()); i++) await measure('Tab');
    expect(await inGrid(), seen.join('\n')).toBe(true);
    await measure('ArrowRight'); // a cell of the grid
    const weak = seen.filter((line) => {
      const sides = line.split(': ')[1]!.split(' ').map(Number);
      return sides.length !== 4 || sides.some((c) => c < 3);
    });
    expect(weak, seen.join('\n')).toEqual([]);
  });
}
