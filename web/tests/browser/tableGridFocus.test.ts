// needs: qs_test_bridge
// Focus in a large editable grid: the first arrow key after a click moves the focus and shows the
// outline on the new cell, and that switch from pointer to keyboard restyles the few elements it
// concerns, not the grid's thousands of cells (Chromium's own trace of the key press is the judge);
// deep in the grid the keys move the focus and the grid's one tab stop cell by cell.
import { join } from 'node:path';
import { afterAll, expect } from 'vitest';
import { bridgeIt, sessionPerTest, stopBrowser } from './harness';
import { call, canvas, newSession, openSheet, poll } from './canvasSupport';

afterAll(stopBrowser);
const sessions = sessionPerTest();

const ROWS = 300;
const COLS = 12;

bridgeIt(
  'the first arrow key after a click in a large grid shows the outline and restyles only what it concerns',
  async () => {
    const s = sessions.track(await newSession());
    let id = '';
    await openSheet(s, join(s.folder, 'Atlas.quillstow'), async (pageId) => {
      const header = Array.from({ length: COLS }, (_, c) => `Column ${c + 1}`).join('\t');
      const lines = Array.from({ length: ROWS }, (_, r) =>
        Array.from({ length: COLS }, (_, c) => `cell ${r}-${c}`).join('\t'),
      );
      const place = (x: number) => ({ page_id: pageId, x, y: 20, width: 400, height: 500, z_index: 0, settings: '{}' });
      const pasted = (await call(s, 'paste_dataset', { text: [header, ...lines].join('\n'), ...place(20) })) as {
        instance: { id: string };
      };
      id = (
        (await call(s, 'convert_to_editable', { source_instance_id: pasted.instance.id, ...place(440) })) as {
          id: string;
        }
      ).id;
    });
    const page = s.page;
    const grid = canvas(page, id);
    await poll(() => grid.locator('td[role="gridcell"]').count()).toBeGreaterThanOrEqual(ROWS * COLS);

    await grid.locator('td[data-r="0"][data-c="0"]').click();
    await poll(() => page.evaluate(() => document.activeElement?.getAttribute('data-c'))).toBe('0');
    const r0 = Number(await page.evaluate(() => document.activeElement?.getAttribute('data-r')));

    const cdp = await page.context().newCDPSession(page);
    const events: { name: string; args?: { elementCount?: number } }[] = [];
    cdp.on('Tracing.dataCollected', (e) => void events.push(...(e.value as unknown as typeof events)));
    await cdp.send('Tracing.start', { categories: 'devtools.timeline', transferMode: 'ReportEvents' });
    await page.keyboard.press('ArrowDown');
    await poll(() => page.evaluate(() => document.activeElement?.getAttribute('data-r'))).toBe(String(r0 + 1));
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    const ended = new Promise((ok) => cdp.once('Tracing.tracingComplete', ok));
    await cdp.send('Tracing.end');
    await ended;
    await cdp.detach();

    const moved = await page.evaluate(() => ({
      focused: document.activeElement?.getAttribute('role'),
      outline: getComputedStyle(document.activeElement!).outlineStyle,
    }));
    expect(moved).toEqual({ focused: 'gridcell', outline: 'solid' });
    const restyled = events
      .filter((e) => e.name === 'UpdateLayoutTree')
      .reduce((n, e) => n + (e.args?.elementCount ?? 0), 0);
    expect(restyled).toBeGreaterThan(0);
    expect(restyled).toBeLessThan(COLS * 10);

    // Deep in the grid the keys move the focus and the one tab stop with it.
    const at = () =>
      page.evaluate(() => [
        document.activeElement?.getAttribute('data-r'),
        document.activeElement?.getAttribute('data-c'),
      ]);
    const tabStops = () =>
      grid
        .locator('td[tabindex="0"]')
        .evaluateAll((tds) => tds.map((td) => `${td.getAttribute('data-r')},${td.getAttribute('data-c')}`));
    await grid.locator('td[data-r="250"][data-c="5"]').click();
    await poll(at).toEqual(['250', '5']);
    for (const [key, r, c] of [
      ['ArrowDown', 251, 5],
      ['ArrowRight', 251, 6],
      ['ArrowUp', 250, 6],
      ['ArrowLeft', 250, 5],
      ['ArrowLeft', 250, 4],
    ] as const) {
      await page.keyboard.press(key);
      await poll(at).toEqual([String(r), String(c)]);
      await poll(tabStops).toEqual([`${r},${c}`]);
    }
  },
);
