// needs: qs_test_bridge
// The painted scroll bars of a text canvas showing drawn text: the thumb sized to the view's share
// of the content, dragging it and pressing the track move the drawn lines and the position is
// stored, the wheel scrolls by lines of 16 px, and with the system scroll bar asked for in the
// settings nothing is painted.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { expect } from 'vitest';
import type { Locator, Page } from 'playwright-core';
import { BRIDGE, bridgeCall, bridgeIt, sessionPerTest } from './harness';
import { call, canvas, newSession, openSheet, pageZoom, poll } from './canvasSupport';
import { addText, doc, P, text } from './richTextSupport';

const sessions = sessionPerTest();
/** `WheelEvent.DOM_DELTA_LINE` (the test itself runs outside the page). */
const DOM_DELTA_LINE = 1;

/** A page with one read-only text canvas of 80 short lines (so it shows drawn text). */
async function openLongText(
  appSettings: Record<string, unknown> = {},
): Promise<{ page: Page; db: string; id: string }> {
  const s = sessions.track(await newSession());
  let id = '';
  const lines = Array.from({ length: 80 }, (_, i) => P(text(`line ${i}`)));
  const { db } = await openSheet(s, join(s.folder, 'Atlas.quillstow'), async (pageId) => {
    if (Object.keys(appSettings).length > 0) {
      const app = (await bridgeCall(s, BRIDGE.command + 'get_app_settings')) as Record<string, unknown>;
      await call(s, 'set_app_settings', { settings: { ...app, ...appSettings } });
    }
    id = await addText(s, pageId, { settings: JSON.stringify({ formTarget: {} }) }, doc(...lines));
  });
  await poll(() => canvas(s.page, id).locator('[data-rt-drawn] [data-rt-brick]').count()).toBeGreaterThan(20);
  return { page: s.page, db, id };
}

/** The stored `scrollTopPx` of the canvas, read with sqlite3 (read-only) and jq. */
function storedScrollTop(db: string, id: string): unknown {
  const rows = execFileSync(
    'sqlite3',
    ['-readonly', '-json', db, `SELECT settings FROM canvas_instances WHERE id = '${id}'`],
    { encoding: 'utf8' },
  );
  return JSON.parse(
    execFileSync('jq', ['-c', '.[0].settings | fromjson | .scrollTopPx'], { input: rows, encoding: 'utf8' }),
  );
}

const host = (page: Page, id: string) => canvas(page, id).locator('.vx-rt-host');
const scrollTop = (area: Locator) => area.evaluate((el) => el.scrollTop);
/** The scroll position to the nearest pixel: in the zoomed page it lands on whole client pixels. */
const roundTop = (area: Locator) => scrollTop(area).then(Math.round);
/** The drawn brick showing `word`, its top on the screen (null when it is not drawn). */
const brickTop = async (page: Page, id: string, word: string): Promise<number | null> => {
  const b = canvas(page, id).locator(`[data-rt-drawn] [data-rt-brick="${word}"]`);
  return (await b.count()) === 0 ? null : (await b.first().boundingBox())!.y;
};

bridgeIt(
  'the painted bar sizes its thumb to the view, and dragging it or pressing the track scrolls the drawn text',
  async () => {
    const { page, db, id } = await openLongText();
    const area = host(page, id);
    const m = await area.evaluate((el) => ({
      view: el.clientHeight,
      content: el.scrollHeight,
      bar: getComputedStyle(el).scrollbarWidth,
    }));
    expect(m.content).toBeGreaterThan(m.view * 3);
    // The system's bar is hidden and the painted one takes its place; nothing to scroll sideways.
    expect(m.bar).toBe('none');
    const track = canvas(page, id).locator('[data-rt-scroll-track="y"]');
    const thumb = canvas(page, id).locator('[data-rt-scroll-thumb="y"]');
    await expect(canvas(page, id).locator('[data-rt-scroll-thumb="x"]').count()).resolves.toBe(0);
    const t = await track.evaluate((el: HTMLElement) => ({
      length: el.offsetHeight,
      top: el.offsetTop,
      box: el.getBoundingClientRect().toJSON() as DOMRect,
    }));
    expect(t.length).toBe(m.view - 36);
    expect(t.top).toBe(18);
    const length = (t.length * m.view) / m.content;
    expect(length).toBeGreaterThan(24);
    expect(await thumb.evaluate((el) => el.getBoundingClientRect().height)).toBeCloseTo(
      length * (t.box.height / t.length),
      0,
    );
    const zoom = await pageZoom(page);
    const free = t.length - length;
    const max = m.content - m.view;

    // The drawn lines before scrolling: line 0's top and the line pitch on the screen (over ten
    // lines: in the zoomed page each line's top is rounded to the screen's pixels).
    const y0 = (await brickTop(page, id, '0'))!;
    const pitch = ((await brickTop(page, id, '11'))! - (await brickTop(page, id, '1'))!) / 10;
    expect(pitch).toBeGreaterThan(10);
    /** Line n is drawn where the scroll position puts it, to a screen pixel. */
    const lineIsAt = async (top: number) => {
      const n = Math.floor((top * zoom) / pitch) + 3;
      await poll(() =>
        brickTop(page, id, String(n)).then((y) =>
          y === null ? null : Math.abs(y - (y0 + n * pitch - top * zoom)) <= 1,
        ),
      ).toBe(true);
    };

    // Dragging the thumb 60 screen pixels down moves the content by that share of the free track.
    const th = (await thumb.boundingBox())!;
    await page.mouse.move(th.x + th.width / 2, th.y + th.height / 2);
    await page.mouse.down();
    for (let i = 1; i <= 6; i++) await page.mouse.move(th.x + th.width / 2, th.y + th.height / 2 + i * 10);
    await page.mouse.up();
    const dragged = (60 / zoom / free) * max;
    await poll(() => scrollTop(area).then((v) => Math.abs(v - dragged) <= 1)).toBe(true);
    const afterDrag = await scrollTop(area);
    await lineIsAt(afterDrag);
    await poll(() => storedScrollTop(db, id)).toBe(Math.round(afterDrag));

    // A press on the track below the thumb centres the thumb on the press point.
    const at = t.length - length / 2 - 10;
    await page.mouse.click(t.box.x + t.box.width / 2, t.box.y + at * zoom);
    const pressed = ((free - 10) / free) * max;
    await poll(() => scrollTop(area).then((v) => Math.abs(v - pressed) <= 1)).toBe(true);
    const afterPress = await scrollTop(area);
    await lineIsAt(afterPress);
    await poll(() => storedScrollTop(db, id)).toBe(Math.round(afterPress));
    const moved = (await thumb.boundingBox())!;
    expect(moved.y + moved.height / 2).toBeCloseTo(t.box.y + at * zoom, 0);
  },
);

bridgeIt('the wheel scrolls by lines of 16 px and leaves the page alone where the text cannot move', async () => {
  const { page, db, id } = await openLongText();
  const area = host(page, id);
  const wheel = (deltaY: number, deltaMode: number) =>
    area.evaluate(
      (el, d) => {
        const event = new WheelEvent('wheel', {
          deltaY: d.deltaY,
          deltaMode: d.deltaMode,
          bubbles: true,
          cancelable: true,
        });
        el.dispatchEvent(event);
        return event.defaultPrevented;
      },
      { deltaY, deltaMode },
    );
  // At the top, wheeling up does not move the text and the page keeps the wheel.
  expect(await wheel(-3, DOM_DELTA_LINE)).toBe(false);
  expect(await scrollTop(area)).toBe(0);
  const zoom = await area.evaluate((el: HTMLElement) => el.getBoundingClientRect().height / el.offsetHeight);
  const before = (await brickTop(page, id, '5'))!;
  // Three lines down: 48 px.
  expect(await wheel(3, DOM_DELTA_LINE)).toBe(true);
  expect(await roundTop(area)).toBe(48);
  await poll(() =>
    brickTop(page, id, '5').then((y) => (y === null ? null : Math.abs(y - (before - 48 * zoom)) <= 1)),
  ).toBe(true);
  await poll(() => storedScrollTop(db, id)).toBe(48);
  // A real wheel over the canvas in pixels moves by its pixels.
  const box = (await area.boundingBox())!;
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.wheel(0, 100);
  await poll(() => roundTop(area)).toBe(148);
  // The page around the canvas did not scroll.
  expect(
    await area.evaluate((el) => {
      let sum = 0;
      for (let a = el.parentElement; a; a = a.parentElement) sum += a.scrollTop;
      return sum;
    }),
  ).toBe(0);
});

bridgeIt('with the system scroll bar asked for in the settings no bar is painted', async () => {
  const { page, id } = await openLongText({ rich_text_native_scrollbar: true });
  const area = host(page, id);
  await poll(() => area.evaluate((el) => el.scrollHeight > el.clientHeight * 3)).toBe(true);
  expect(
    await canvas(page, id).locator('[data-rt-scrollbars], [data-rt-scroll-track], [data-rt-scroll-thumb]').count(),
  ).toBe(0);
  expect(await area.evaluate((el) => getComputedStyle(el).scrollbarWidth)).toBe('auto');
  expect(await area.evaluate((el) => getComputedStyle(el).overflowY)).toBe('auto');
});
