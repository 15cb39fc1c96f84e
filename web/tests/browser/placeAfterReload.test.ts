// needs: qs_test_bridge
// A page that loads again (as the window does when the page's process ended) shows the page and the
// canvas the person was on, with the tree expanded down to it, and gives that canvas the keys back;
// the collapsed tree, the empty selection and the keys going nowhere of a fresh start are what it
// replaces.
import { join } from 'node:path';
import { expect } from 'vitest';
import { bridgeIt, sessionPerTest, settled, treeRow } from './harness';
import { canvas, isSelected, newSession, openPages, showSheet } from './canvasSupport';
import { addText, enter, stored } from './richTextSupport';

const sessions = sessionPerTest();

bridgeIt('after a reload the page and canvas the person was on are shown again', async () => {
  const s = sessions.track(await newSession());
  const ids: string[] = [];
  const { db } = await openPages(s, join(s.folder, 'Atlas.quillstow'), ['Other', 'Sheet'], async (pages) => {
    ids.push(await addText(s, pages.Sheet!, { x: 40, y: 40, width: 300, height: 200 }));
    ids.push(await addText(s, pages.Sheet!, { x: 400, y: 300, width: 300, height: 200 }));
  });
  const page = s.page;
  await showSheet(page);
  await enter(page, ids[1]!, { x: 150, y: 100 });
  // Escape leaves the text for its frame: the canvas, not its text, has the keys when the page goes.
  await page.keyboard.press('Escape');
  await expect.poll(() => canvas(page, ids[1]!).evaluate((el) => el === document.activeElement)).toBe(true);

  await page.reload();
  await page.waitForSelector('main.workspace');
  await expect.poll(() => treeRow(page, 'Sheet').getAttribute('aria-selected')).toBe('true');
  await expect.poll(() => isSelected(page, ids[1]!)).toBe(true);
  expect(await isSelected(page, ids[0]!)).toBe(false);
  expect(await treeRow(page, 'Other').getAttribute('aria-selected')).toBe('false');
  await expect.poll(() => canvas(page, ids[1]!).evaluate((el) => el === document.activeElement)).toBe(true);
  // A printable key on the frame enters its text and is typed.
  await page.keyboard.type('Z');
  await expect.poll(() => JSON.stringify(stored(db, ids[1]!) ?? null)).toContain('"text":"Z"');

  // Another page chosen before the next reload is the one shown after it, with no canvas selected.
  await treeRow(page, 'Other').click();
  await expect.poll(() => treeRow(page, 'Other').getAttribute('aria-selected')).toBe('true');
  await page.reload();
  await page.waitForSelector('main.workspace');
  await expect.poll(() => treeRow(page, 'Other').getAttribute('aria-selected')).toBe('true');
  await settled(s);
});
