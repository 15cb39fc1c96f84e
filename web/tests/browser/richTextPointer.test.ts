// needs: qs_test_bridge
// A writable rich-text canvas shows its text drawn, with the editing view in place but invisible
// and out of the pointer's way; a click on the drawn text places the caret where it landed, a drag
// selects exactly the dragged range, and a double-click selects a word. Judged by typing or Ctrl+B
// and reading the stored document with sqlite3 and jq. A Ctrl+press on a drawn notebook link
// follows it.
import { join } from 'node:path';
import { expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { bridgeIt, sessionPerTest, treeRow } from './harness';
import { call, canvas, isSelected, newSession, openSheet, poll, settled } from './canvasSupport';
import { addText, doc, editor, openText, P, stored, text } from './richTextSupport';

const sessions = sessionPerTest();

const brick = (page: Page, id: string, word: string) =>
  canvas(page, id).locator(`[data-rt-drawn] [data-rt-brick="${word}"]`);
async function brickBox(page: Page, id: string, word: string) {
  await poll(() => brick(page, id, word).count()).toBe(1);
  return (await brick(page, id, word).boundingBox())!;
}
/** Selects the canvas with a click on its empty lower part (the frame's own click). */
async function selectCanvas(page: Page, id: string): Promise<void> {
  await canvas(page, id).click({ position: { x: 300, y: 250 } });
  await poll(() => isSelected(page, id)).toBe(true);
}
const focused = (page: Page, id: string) => editor(page, id).evaluate((el) => el === document.activeElement);

bridgeIt('typing into a writable canvas shows drawn text; a click places the caret at the clicked word', async () => {
  const { s, page, db, id } = await openText(sessions.track, doc(P(text('alpha beta gamma'))));
  await poll(() => editor(page, id).getAttribute('contenteditable')).toBe('true');
  const gamma = await brickBox(page, id, 'gamma');
  // The view is there, invisible, and the pointer reaches the surface over the drawn text instead.
  const view = canvas(page, id).locator('.vx-rt-view');
  expect(await view.evaluate((el) => [getComputedStyle(el).opacity, getComputedStyle(el).pointerEvents])).toEqual([
    '0',
    'none',
  ]);
  const over = await page.evaluate(
    ([x, y]) => document.elementFromPoint(x!, y!)?.closest('.vx-richtext') !== null,
    [gamma.x + 4, gamma.y + gamma.height / 2],
  );
  expect(over).toBe(false);
  // Each brick is laid out at the width its text takes as drawn (measured in the drawn font, not
  // the page's interface-scaled one), so words sit one space apart. Compared in the brick's own
  // pixels: the page is zoomed, and a range's width is in client pixels.
  const fits = await canvas(page, id)
    .locator('[data-rt-drawn] [data-rt-brick]')
    .evaluateAll((els) =>
      els.map((el) => {
        const frame = el.closest<HTMLElement>('.vx-canvas')!;
        const zoom = frame.getBoundingClientRect().width / frame.offsetWidth;
        const range = document.createRange();
        range.selectNodeContents(el);
        return { box: (el as HTMLElement).offsetWidth, text: range.getBoundingClientRect().width / zoom };
      }),
    );
  expect(fits).toHaveLength(3);
  for (const f of fits) expect(Math.abs(f.box - f.text)).toBeLessThanOrEqual(1);

  await selectCanvas(page, id);
  await page.mouse.click(gamma.x + 1, gamma.y + gamma.height / 2);
  await poll(() => focused(page, id)).toBe(true);
  await poll(() => canvas(page, id).locator('[data-rt-caret]').count()).toBe(1);
  await page.keyboard.type('X');
  await poll(() => stored(db, id)).toEqual({ type: 'doc', content: [P(text('alpha beta Xgamma'))] });
  // What was typed is drawn; the caret follows it.
  await brickBox(page, id, 'Xgamma');
  const caret = (await canvas(page, id).locator('[data-rt-caret]').boundingBox())!;
  const typed = await brickBox(page, id, 'Xgamma');
  expect(caret.x).toBeGreaterThan(typed.x + 2);
  expect(caret.x).toBeLessThan(typed.x + typed.width / 2);
  await settled(s);
});

bridgeIt(
  'one click on the text of a canvas that is not selected selects it and puts the caret there; nothing typed at once is lost',
  async () => {
    const { s, page, db, id } = await openText(sessions.track, doc(P(text('We walked along the shore'))));
    await poll(() => editor(page, id).getAttribute('contenteditable')).toBe('true');
    const walked = await brickBox(page, id, 'walked');
    expect(await isSelected(page, id)).toBe(false);
    // One real click at the end of "walked", then the keys at once, as a person types after a click.
    await page.mouse.click(walked.x + walked.width - 1, walked.y + walked.height / 2);
    await page.keyboard.type(' Qz');
    await poll(() => stored(db, id)).toEqual({ type: 'doc', content: [P(text('We walked Qz along the shore'))] });
    expect(await isSelected(page, id)).toBe(true);
    expect(await focused(page, id)).toBe(true);
    await settled(s);
  },
);

bridgeIt('a drag selects exactly the dragged range and Ctrl+B bolds it', async () => {
  const { s, page, db, id } = await openText(sessions.track, doc(P(text('one two three four'))));
  await poll(() => editor(page, id).getAttribute('contenteditable')).toBe('true');
  const two = await brickBox(page, id, 'two');
  const three = await brickBox(page, id, 'three');
  await selectCanvas(page, id);
  await page.mouse.move(two.x + 1, two.y + two.height / 2);
  await page.mouse.down();
  await page.mouse.move(two.x + two.width, two.y + two.height / 2, { steps: 3 });
  await page.mouse.move(three.x + three.width - 1, three.y + three.height / 2, { steps: 4 });
  await page.mouse.up();
  await poll(() => canvas(page, id).locator('[data-rt-drawn] .selection').count()).toBeGreaterThan(0);
  await page.keyboard.press('Control+b');
  await poll(() => stored(db, id)).toEqual({
    type: 'doc',
    content: [P(text('one '), text('two three', [{ type: 'strong' }]), text(' four'))],
  });
  await settled(s);
});

bridgeIt('a double-click selects the word under the pointer', async () => {
  const { s, page, db, id } = await openText(sessions.track, doc(P(text('red green_2 blue'))));
  await poll(() => editor(page, id).getAttribute('contenteditable')).toBe('true');
  const green = await brickBox(page, id, 'green');
  await selectCanvas(page, id);
  await page.mouse.dblclick(green.x + green.width / 2, green.y + green.height / 2);
  await poll(() => focused(page, id)).toBe(true);
  await page.keyboard.type('X');
  await poll(() => stored(db, id)).toEqual({ type: 'doc', content: [P(text('red X blue'))] });
  await settled(s);
});

bridgeIt('a Ctrl+press on a drawn notebook link goes to its canvas', async () => {
  const s = sessions.track(await newSession());
  let id = '';
  let target = '';
  await openSheet(s, join(s.folder, 'Atlas.quillstow'), async (pageId) => {
    id = await addText(s, pageId);
    const root = ((await call(s, 'get_children', { parent_id: null })) as { id: string }[])[0]!.id;
    const other = (await call(s, 'insert_node', {
      kind: 'page',
      parent_id: root,
      name: 'Target',
      position: { type: 'append' },
    })) as { id: string };
    target = await addText(s, other.id, { x: 80, y: 60, width: 300, height: 200 });
    const atom = {
      type: 'notebook_link',
      attrs: { canvasId: target, labelSnapshot: 'Goal', notebookId: '', notebookLabelSnapshot: '' },
    };
    await call(s, 'set_rich_text_instance_doc', { instance_id: id, data: doc(P(text('See '), atom, text(' there'))) });
  });
  const page = s.page;
  await poll(() => editor(page, id).getAttribute('contenteditable')).toBe('true');
  const goal = await brickBox(page, id, 'Goal');
  await selectCanvas(page, id);
  await page.keyboard.down('Control');
  await page.mouse.click(goal.x + goal.width / 2, goal.y + goal.height / 2);
  await page.keyboard.up('Control');
  await poll(() => treeRow(page, 'Target').getAttribute('aria-selected')).toBe('true');
  await poll(() => isSelected(page, target)).toBe(true);
  await settled(s);
});
