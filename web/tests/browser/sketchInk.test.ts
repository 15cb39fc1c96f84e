// needs: qs_test_bridge
// Ink that reads on every theme: a stroke whose stored colour is below 3:1 against the surface behind
// the sketch is painted lifted (mixed towards white or black) in both themes and every palette, read
// from the painted pixels; the stored colour stays as drawn, and "show true stored values" paints it
// as stored.
import { join } from 'node:path';
import { expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { bridgeCall, BRIDGE, sessionPerTest, sqliteJson } from './harness';
import { box, call, canvas, newSession, openSheet, poll, settled } from './canvasSupport';
import { contrast, paintedPixels, strongestAgainst, type Rgb } from './pixels';

const bridgeIt = it.skipIf(!process.env.QS_TEST_BRIDGE);
const sessions = sessionPerTest();

const PALETTES = ['verdanel', 'default', 'blue', 'green', 'teal', 'amber', 'rose'];
const line = (id: string, color: string, y: number) => ({
  id,
  points: [
    { x: 0.1, y, p: 0.5 },
    { x: 0.9, y, p: 0.5 },
  ],
  color,
  width: 6,
  tool: 'pen',
});
const DOC = JSON.stringify({ v: 1, strokes: [line('black', '#111111', 0.35), line('white', '#e8e8e8', 0.65)] });

async function sketchWith(settings: Record<string, unknown>) {
  const s = sessions.track(await newSession());
  let id = '';
  const opened = await openSheet(s, join(s.folder, 'Atlas.quillstow'), async (page) => {
    const app = (await bridgeCall(s, BRIDGE.command + 'get_app_settings')) as Record<string, unknown>;
    await call(s, 'set_app_settings', { settings: { ...app, ...settings } });
    id = (
      (await call(s, 'create_sketch_instance', {
        page_id: page,
        x: 60,
        y: 60,
        width: 320,
        height: 200,
        z_index: 0,
        settings: '{}',
      })) as { id: string }
    ).id;
    await call(s, 'set_sketch_instance_doc', { instance_id: id, data: DOC });
  });
  await poll(() => canvas(s.page, id).locator('svg path').count()).toBe(2);
  await s.page.mouse.move(1, 1);
  return { ...opened, id };
}

/** The painted background of the sketch (a spot no stroke covers) and the strongest ink of each line's band. */
async function inkOf(
  page: Page,
  id: string,
): Promise<{ background: Rgb; black: { colour: Rgb; ratio: number }; white: { colour: Rgb; ratio: number } }> {
  const b = await box(canvas(page, id));
  const spot = await paintedPixels(page, { x: b.x + b.width / 2, y: b.y + b.height / 2, width: 1, height: 1 });
  const background = spot.at(0, 0);
  const band = async (y: number) =>
    strongestAgainst(
      await paintedPixels(page, {
        x: b.x + b.width * 0.3,
        y: b.y + b.height * y - 8,
        width: b.width * 0.4,
        height: 16,
      }),
      background,
    );
  return { background, black: await band(0.35), white: await band(0.65) };
}

for (const theme of ['dark', 'light'] as const) {
  bridgeIt(
    `in the ${theme} theme every palette paints both inks at 3:1 or more against the sketch's background`,
    async () => {
      const { s, id, db } = await sketchWith({ theme });
      const page = s.page;
      await poll(() => page.evaluate(() => document.documentElement.dataset.theme)).toBe(theme);
      // The stored palette first, as loaded, then every other one as the settings dialog applies it.
      for (const palette of [null, ...PALETTES]) {
        if (palette !== null)
          await page.evaluate((p) => document.documentElement.setAttribute('data-palette', p), palette);
        await poll(async () => {
          const ink = await inkOf(page, id);
          return [ink.black.ratio >= 2.95, ink.white.ratio >= 2.95];
        }).toEqual([true, true]);
      }
      // The other theme, switched while the page is open.
      const other = theme === 'dark' ? 'light' : 'dark';
      await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), other);
      await poll(async () => {
        const ink = await inkOf(page, id);
        return [ink.black.ratio >= 2.95, ink.white.ratio >= 2.95];
      }).toEqual([true, true]);
      // What is stored is what was drawn.
      const stored = JSON.parse(
        (sqliteJson(db, `SELECT data FROM sketch_instances WHERE instance_id = '${id}'`) as { data: string }[])[0]!
          .data,
      );
      expect(stored.strokes.map((st: { color: string }) => st.color)).toEqual(['#111111', '#e8e8e8']);
      await settled(s);
    },
  );
}

bridgeIt('"show true stored values" paints the black ink as stored on the dark theme', async () => {
  const { s, id } = await sketchWith({ theme: 'dark', show_true_stored_values: true });
  const ink = await inkOf(s.page, id);
  expect(contrast(ink.background, [0x11, 0x11, 0x11])).toBeLessThan(3);
  expect(Math.max(...ink.black.colour.map((c, i) => Math.abs(c - [0x11, 0x11, 0x11][i]!)))).toBeLessThanOrEqual(2);
  await settled(s);
});
