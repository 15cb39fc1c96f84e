// needs: qs_test_bridge
// The page canvas against the test bridge, judged by sqlite3 on the notebook database: new
// canvases from the toolbar in their cascade, moving by the edge band, resizing a picture by its
// corner, a short press that only selects, the two-press delete and its disarming, "Move
// canvases", and every canvas back where its row says after a reload.
import { join } from 'node:path';
import { expect, it } from 'vitest';
import { BRIDGE, bridgeCall, sessionPerTest, sqliteJson } from './harness';
import {
  box,
  canvas,
  isSelected,
  drag,
  newSession,
  openSheet,
  pageZoom,
  pngFixture,
  rowOf,
  rows,
  said,
  settled,
  showSheet,
  poll,
} from './canvasSupport';

const bridgeIt = it.skipIf(!process.env.QS_TEST_BRIDGE);
const sessions = sessionPerTest();

bridgeIt('new canvases, moves, resizes, clicks, deletes and a reload', async () => {
  const s = sessions.track(await newSession());
  const { db, pageId } = await openSheet(s, join(s.folder, 'Atlas.quillstow'));
  const page = s.page;

  const add = async (label: string) => {
    await page.getByRole('button', { name: 'New canvas' }).click();
    await page.getByRole('menuitem', { name: label, exact: true }).click();
  };
  await add('Rich Text');
  await poll(() => rows(db, pageId).length).toBe(1);
  await add('Sketch');
  await poll(() => rows(db, pageId).length).toBe(2);
  await bridgeCall(s, BRIDGE.dialog, { answer: pngFixture(s.folder, 200, 100) });
  await add('Picture');
  await poll(() => rows(db, pageId).length).toBe(3);
  const [text, sketch, picture] = rows(db, pageId);
  expect([text, sketch, picture].map((r) => [r!.kind, r!.x, r!.y, r!.width, r!.height])).toEqual([
    ['rich_text', 40, 40, 720, 320],
    ['sketch', 56, 56, 560, 400],
    ['picture', 72, 72, 200, 100],
  ]);
  expect(text!.z_minor).toBeLessThan(sketch!.z_minor);
  expect(sketch!.z_minor).toBeLessThan(picture!.z_minor);
  await poll(() => said(page)).toEqual(
    expect.arrayContaining([
      'polite: Rich Text canvas added.',
      'polite: Sketch canvas added.',
      'polite: Picture added.',
    ]),
  );

  // The sketch's left edge band, away from the middle handle, moves it; 50 px past the edge stops at 0.
  const sk = await box(canvas(page, sketch!.id));
  await drag(page, sk.x + 3, sk.y + 30, -(56 + 50), 0);
  await poll(() => rowOf(db, sketch!.id)?.x).toBe(0);
  expect(rowOf(db, sketch!.id)?.y).toBe(56);

  // The picture's se corner keeps its aspect; drags are in client pixels, the page is zoomed.
  const z = await pageZoom(page);
  const pic = await box(canvas(page, picture!.id));
  await drag(page, pic.x + pic.width - 2, pic.y + pic.height - 2, 100 * z, 10 * z);
  await poll(() => [rowOf(db, picture!.id)?.width, rowOf(db, picture!.id)?.height]).toEqual([300, 150]);

  // A 3 px press and release on the rich text only selects it.
  const updates = () => s.commandNames().filter((n) => n === 'update_instance').length;
  await settled(s);
  const before = updates();
  const tx = await box(canvas(page, text!.id));
  await drag(page, tx.x + tx.width - 60, tx.y + tx.height - 30, 3, 0, 3);
  await poll(() => isSelected(page, text!.id)).toBe(true);
  // An absence has no event to wait for: this waits out the time the page would take to act.
  await page.waitForTimeout(1200);
  expect(updates()).toBe(before);
  expect(rowOf(db, text!.id)).toMatchObject({ x: 40, y: 40, width: 720, height: 320 });

  // With "Move canvases" on, a drag inside the selected rich text moves it.
  await page.getByRole('button', { name: 'Move canvases' }).click();
  await drag(page, tx.x + tx.width - 60, tx.y + tx.height - 30, 30 * z, 20 * z);
  await poll(() => [rowOf(db, text!.id)?.x, rowOf(db, text!.id)?.y]).toEqual([70, 60]);
  await page.getByRole('button', { name: 'Move canvases' }).click();

  // Delete once, then a click elsewhere: the next Delete only arms again.
  const sketch2 = (await bridgeCall(s, BRIDGE.command + 'create_sketch_instance', {
    req: { page_id: pageId, x: 600, y: 420, width: 150, height: 120, z_index: 0, settings: '{}' },
  })) as { id: string };
  await settled(s);
  await page.reload();
  await showSheet(page);
  const clickOn = async (id: string) => {
    await canvas(page, id).scrollIntoViewIfNeeded();
    const b = await box(canvas(page, id));
    await page.mouse.click(b.x + b.width / 2, b.y + b.height / 2);
  };
  await clickOn(sketch2.id);
  await page.keyboard.press('Delete');
  await clickOn(picture!.id);
  await clickOn(sketch2.id);
  await page.keyboard.press('Delete');
  // The page answers each armed Delete with its warning: once the second one is said, that Delete
  // has been handled, and the canvas must still be there.
  const armed = async () =>
    (await said(page)).filter((t) => t === 'assertive: Delete sketch? Activate Delete again to confirm.').length;
  await poll(armed).toBe(2);
  expect(rowOf(db, sketch2.id)).toBeDefined();
  // The second Delete with the same selection deletes the canvas and its sketch document.
  await page.keyboard.press('Delete');
  await poll(() => rowOf(db, sketch2.id)).toBeUndefined();
  expect(sqliteJson(db, `SELECT count(*) AS n FROM sketch_instances WHERE instance_id = '${sketch2.id}'`)).toEqual([
    { n: 0 },
  ]);
  await poll(() => said(page)).toContain('polite: Sketch deleted.');

  // After a reload every canvas is where its row says.
  await settled(s);
  await page.reload();
  await showSheet(page);
  for (const row of rows(db, pageId)) {
    const style = await canvas(page, row.id).evaluate((el) => [
      el.style.left,
      el.style.top,
      el.style.width,
      el.style.height,
    ]);
    expect(style).toEqual([`${row.x}px`, `${row.y}px`, `${row.width}px`, `${row.height}px`]);
  }
  expect(s.problems.filter((p) => !p.includes('status of 400') && !p.includes('status of 500'))).toEqual([]);
  await settled(s);
});
