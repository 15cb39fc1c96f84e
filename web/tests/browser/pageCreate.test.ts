// needs: qs_test_bridge
// A page made in the tree opens at once with the caret in its first text, so what is typed next is
// its text; that empty text shows a short hint and no scroll bars while its content fits.
import { join } from 'node:path';
import { expect } from 'vitest';
import { bridgeIt, createByKeyboard, sessionPerTest, settled, sqliteJson, treeRow } from './harness';
import { canvas, newSession, openPages, poll } from './canvasSupport';
import { stored } from './richTextSupport';

const sessions = sessionPerTest();

bridgeIt('"New Page" opens the page with its first text taking the keys, a hint and no scroll bars', async () => {
  const s = sessions.track(await newSession());
  const { db } = await openPages(s, join(s.folder, 'Atlas.quillstow'), ['Sheet']);
  const page = s.page;
  await createByKeyboard(page, 'Atlas', 'Page', 'Diary');
  await treeRow(page, 'Diary').waitFor();
  const diary = (sqliteJson(db, "SELECT id FROM nodes WHERE name = 'Diary'") as { id: string }[])[0]!.id;
  const opening = () =>
    (sqliteJson(db, `SELECT id FROM canvas_instances WHERE page_id = '${diary}'`) as { id: string }[])[0]?.id;
  await poll(opening).toBeTruthy();
  const id = opening()!;
  // The page is the tree's selection and is shown; its text has the focus.
  await poll(() => treeRow(page, 'Diary').getAttribute('aria-selected')).toBe('true');
  const text = canvas(page, id);
  await poll(() => text.locator('.vx-richtext').evaluate((el) => el === document.activeElement)).toBe(true);
  // Empty: the hint, no painted or native scroll bar.
  await poll(() => text.locator('[data-rt-hint]').textContent()).toBe('Type here');
  const bars = await text
    .locator('.vx-rt-host')
    .evaluate((el) => ({ v: el.scrollHeight > el.clientHeight, h: el.scrollWidth > el.clientWidth }));
  expect(bars).toEqual({ v: false, h: false });
  expect(await text.locator('[data-rt-scroll-thumb]').count()).toBe(0);
  // Nothing of a painted bar is drawn either, not even its track.
  expect(
    await text
      .locator('[data-rt-scroll-track]')
      .evaluateAll((tracks) => tracks.filter((t) => getComputedStyle(t).visibility !== 'hidden').length),
  ).toBe(0);

  await page.keyboard.type('Monday');
  await poll(() => JSON.stringify(stored(db, id))).toContain('"text":"Monday"');
  await poll(() => text.locator('[data-rt-hint]').count()).toBe(0);
  await settled(s);
});
