// needs: qs_test_bridge
// Drawn text scrolls after its caret: a key that moves the caret past the view scrolls the text so
// the caret shows, and a drag selection held below the canvas scrolls on its own and selects the
// lines it passes (judged by Ctrl+B on the stored document). A picture's caption draws its text in
// the caption colours.
import { join } from 'node:path';
import { expect } from 'vitest';
import type { Page } from 'playwright-core';
import { bridgeIt, sessionPerTest } from './harness';
import { canvas, isSelected, newSession, openSheet, poll, settled } from './canvasSupport';
import { addText, doc, editor, openText, P, stored, text } from './richTextSupport';

const sessions = sessionPerTest();

const lines = (n: number) => doc(...Array.from({ length: n }, (_, i) => P(text(`line ${i}`))));
const scrollTop = (page: Page, id: string) =>
  canvas(page, id)
    .locator('.vx-rt-host')
    .evaluate((el) => el.scrollTop);

async function pressFirstWord(page: Page, id: string): Promise<{ x: number; y: number }> {
  const first = canvas(page, id).locator('[data-rt-drawn] [data-rt-brick="line"]').first();
  await poll(() => first.count()).toBe(1);
  await canvas(page, id).click({ position: { x: 500, y: 150 } });
  await poll(() => isSelected(page, id)).toBe(true);
  const b = (await first.boundingBox())!;
  return { x: b.x + 1, y: b.y + b.height / 2 };
}

bridgeIt('a caret moved past the view by the keys is scrolled into view', async () => {
  const { s, page, db, id } = await openText(sessions.track, lines(60));
  await poll(() => editor(page, id).getAttribute('contenteditable')).toBe('true');
  const at = await pressFirstWord(page, id);
  await page.mouse.click(at.x, at.y);
  await poll(() => editor(page, id).evaluate((el) => el === document.activeElement)).toBe(true);
  expect(await scrollTop(page, id)).toBe(0);
  await page.keyboard.press('Control+End');
  await page.keyboard.type('Z');
  await poll(() => (stored(db, id) as { content: unknown[] } | undefined)?.content.at(-1)).toEqual(P(text('line 59Z')));
  await poll(() => scrollTop(page, id)).toBeGreaterThan(500);
  const area = (await canvas(page, id).locator('.vx-rt-host').boundingBox())!;
  const caret = (await canvas(page, id).locator('[data-rt-caret]').boundingBox())!;
  expect(caret.y).toBeGreaterThanOrEqual(area.y);
  expect(caret.y + caret.height).toBeLessThanOrEqual(area.y + area.height);
  await settled(s);
});

bridgeIt('a drag held below the canvas scrolls and selects the lines it passes', async () => {
  const { s, page, db, id } = await openText(sessions.track, lines(60));
  await poll(() => editor(page, id).getAttribute('contenteditable')).toBe('true');
  const at = await pressFirstWord(page, id);
  const area = (await canvas(page, id).locator('.vx-rt-host').boundingBox())!;
  await page.mouse.move(at.x, at.y);
  await page.mouse.down();
  await page.mouse.move(at.x + 40, area.y + area.height + 40, { steps: 6 });
  await poll(() => scrollTop(page, id)).toBeGreaterThan(400);
  await page.mouse.up();
  await page.keyboard.press('Control+b');
  const bold = (p: { content?: { marks?: unknown[] }[] }) => p.content?.some((t) => t.marks !== undefined) ?? false;
  await poll(() =>
    (stored(db, id) as { content: { content?: { marks?: unknown[] }[] }[] } | undefined)?.content.findIndex(bold),
  ).toBe(0);
  const saved = stored(db, id) as { content: { content?: { marks?: unknown[] }[] }[] };
  expect(saved.content[0]).toEqual(P(text('line 0', [{ type: 'strong' }])));
  // Far more lines than the 300 px canvas shows at once were selected while it scrolled.
  const last = saved.content.map(bold).lastIndexOf(true);
  expect(last).toBeGreaterThan(20);
  expect(saved.content.slice(0, last).every(bold)).toBe(true);
  await settled(s);
});

bridgeIt("a picture's caption draws its text in the caption colours", async () => {
  const s = sessions.track(await newSession());
  let id = '';
  await openSheet(s, join(s.folder, 'Atlas.quillstow'), async (pageId) => {
    const settings = JSON.stringify({ caption: { anchor: 'some-picture', placement: 'bottom' } });
    id = await addText(s, pageId, { width: 400, height: 100, settings }, doc(P(text('Caption words'))));
  });
  const brick = canvas(s.page, id).locator('[data-rt-drawn] [data-rt-brick="Caption"]');
  await poll(() => brick.count()).toBe(1);
  const look = await brick.evaluate((el) => [getComputedStyle(el).color, getComputedStyle(el).textShadow]);
  expect(look[0]).toBe('rgb(255, 255, 255)');
  expect(look[1]).not.toBe('none');
  await settled(s);
});
