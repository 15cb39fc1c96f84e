// needs: qs_test_bridge
// The page view zooms as a whole by the interface scale: at 110 % a canvas stored 600 px wide is
// 660 client pixels wide, its text is laid out in the page's own pixels, and a drag of 110 client
// pixels moves it by 100 stored pixels; at 100 % the same canvas is 600 client pixels wide.
// The stored row is judged by sqlite3 (read-only) through jq.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { expect, it } from 'vitest';
import { sessionPerTest } from './harness';
import { box, call, canvas, drag, newSession, openSheet, poll, settled, showSheet } from './canvasSupport';
import { P, text } from './richTextSupport';

const bridgeIt = it.skipIf(!process.env.QS_TEST_BRIDGE);
const sessions = sessionPerTest();

/** The stored position and size of a canvas, as sqlite3 reads it and jq picks it out. */
function stored(db: string, id: string): unknown {
  const sql = `SELECT x, y, width, height FROM canvas_instances WHERE id = '${id}'`;
  const out = execFileSync(
    'sh',
    ['-c', 'sqlite3 -readonly -json "$1" "$2" | jq -c ".[0] | [.x, .y, .width, .height]"', 'sh', db, sql],
    { encoding: 'utf8' },
  );
  return JSON.parse(out);
}

bridgeIt.each([
  [110, 1.1],
  [100, 1],
])(
  'at ui_scale %s a canvas and its text are drawn at zoom %s and drags are in stored pixels',
  async (uiScale, zoom) => {
    const s = sessions.track(await newSession());
    let sketchId = '';
    let textId = '';
    const { db } = await openSheet(s, join(s.folder, 'Atlas.quillstow'), async (pageId) => {
      const app = (await call(s, 'get_app_settings')) as Record<string, unknown>;
      await call(s, 'set_app_settings', { settings: { ...app, ui_scale: uiScale } });
      const at = { page_id: pageId, z_index: 0, settings: '{}' };
      sketchId = (
        (await call(s, 'create_sketch_instance', { ...at, x: 40, y: 40, width: 600, height: 200 })) as { id: string }
      ).id;
      textId = (
        (await call(s, 'create_rich_text_instance', { ...at, x: 40, y: 300, width: 600, height: 160 })) as {
          id: string;
        }
      ).id;
      await call(s, 'set_rich_text_instance_doc', {
        instance_id: textId,
        data: JSON.stringify({ type: 'doc', content: [P(text('Zoomed words stay'))] }),
      });
    });
    const page = s.page;
    await page.reload();
    await showSheet(page);
    await canvas(page, sketchId).waitFor();

    const sk = await box(canvas(page, sketchId));
    expect(sk.width).toBeCloseTo(600 * zoom, 0);
    expect(sk.height).toBeCloseTo(200 * zoom, 0);
    const tx = await box(canvas(page, textId));
    expect(tx.width).toBeCloseTo(600 * zoom, 0);
    // The gap between the two canvases is zoomed too: positions are page pixels times the zoom.
    expect(tx.y - sk.y).toBeCloseTo(260 * zoom, 0);

    // The drawn words keep the page's own 16 px, scaled once by the zoom, and each brick's box holds
    // its text exactly (in the brick's own pixels).
    const brick = canvas(page, textId).locator('[data-rt-drawn] [data-rt-brick="Zoomed"]');
    await poll(() => brick.count()).toBe(1);
    const drawn = await brick.evaluate((el) => {
      const frame = el.closest<HTMLElement>('.vx-canvas')!;
      const z = frame.getBoundingClientRect().width / frame.offsetWidth;
      const range = document.createRange();
      range.selectNodeContents(el);
      return {
        font: parseFloat(getComputedStyle(el).fontSize),
        box: (el as HTMLElement).offsetWidth,
        text: range.getBoundingClientRect().width / z,
        z,
      };
    });
    expect(drawn.font).toBe(16);
    expect(drawn.z).toBeCloseTo(zoom, 2);
    expect(Math.abs(drawn.box - drawn.text)).toBeLessThanOrEqual(1);

    // A drag by the left edge band: 110 client pixels across and 55 down.
    await drag(page, sk.x + 3, sk.y + 30, 110, 55, 10);
    await poll(() => stored(db, sketchId)).toEqual([40 + Math.round(110 / zoom), 40 + Math.round(55 / zoom), 600, 200]);
    await settled(s);
  },
);
