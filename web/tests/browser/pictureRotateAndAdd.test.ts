// needs: qs_test_bridge
// Pictures turned and added over the loopback bridge: the rotation handle follows the pointer and
// saves once on release; a picture made through "New canvas" is stored as the chosen file (judged
// by sha256sum); a drop while no page is shown places nothing.
import { expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { BRIDGE, bridgeCall, sessionPerTest, sqliteJson } from './harness';
import { box, call, canvas, newSession, openSheet, poll, rows, said, settled, showSheet } from './canvasSupport';
import { dropPicture, png, stored, usePictureFixtures } from './pictureSupport';

const bridgeIt = it.skipIf(!process.env.QS_TEST_BRIDGE);
const sessions = sessionPerTest();
usePictureFixtures();

bridgeIt('the rotation handle turns the picture with the pointer and saves on release', async () => {
  const s = sessions.track(await newSession());
  const { db, pageId } = await openSheet(s, join(s.folder, 'Atlas.quillstow'));
  const page = s.page;
  const app = (await call(s, 'get_app_settings')) as Record<string, unknown>;
  await call(s, 'set_app_settings', { settings: { ...app, show_oncanvas_controls: true } });
  await page.reload();
  await page.waitForSelector('main.workspace');
  await showSheet(page);
  const id = await dropPicture(page, s, db, pageId, 200, 100);
  await canvas(page, id).click();
  const handle = page.getByRole('button', {
    name: 'Rotate picture — drag to rotate freely, hold Shift to snap to 15 degrees; or press [ and ] in Adjust',
  });
  const area = await box(page.locator('.vx-picture'));
  const hb = await box(handle);
  const cx = area.x + area.width / 2;
  const cy = area.y + area.height / 2;
  const px = hb.x + hb.width / 2;
  const py = hb.y + hb.height / 2;
  // A quarter turn clockwise about the centre, Shift held so the angle snaps to 15°.
  const updates = () => s.commandNames().filter((n) => n === 'update_instance').length;
  await settled(s);
  const before = updates();
  await page.keyboard.down('Shift');
  await page.mouse.move(px, py);
  await page.mouse.down();
  for (let i = 1; i <= 9; i++) {
    const a = (i / 9) * (Math.PI / 2);
    const dx = px - cx;
    const dy = py - cy;
    await page.mouse.move(cx + dx * Math.cos(a) - dy * Math.sin(a), cy + dx * Math.sin(a) + dy * Math.cos(a));
  }
  await page.mouse.up();
  await page.keyboard.up('Shift');
  await poll(() => stored(db, id).rotation).toBe(90);
  await settled(s);
  expect(updates() - before).toBe(1);
  await poll(() => said(page)).toContain('polite: Rotated 90 degrees.');
});

bridgeIt(
  '"New canvas" → Picture stores the chosen file as its blob; a drop with no page shown places nothing',
  async () => {
    const s = sessions.track(await newSession());
    const { db, pageId } = await openSheet(s, join(s.folder, 'Atlas.quillstow'));
    const page = s.page;
    const file = png(120, 80);
    await bridgeCall(s, BRIDGE.dialog, { answer: file });
    await page.getByRole('button', { name: 'New canvas' }).click();
    await page.getByRole('menuitem', { name: 'Picture', exact: true }).click();
    await poll(() => rows(db, pageId).length).toBe(1);
    const sum = execFileSync('sha256sum', [file], { encoding: 'utf8' }).split(' ')[0];
    const hash = (
      sqliteJson(db, `SELECT source_hash FROM canvas_instances WHERE page_id = '${pageId}'`) as {
        source_hash: string;
      }[]
    )[0]!.source_hash;
    expect(hash).toBe(sum);
    expect(sqliteJson(db, `SELECT size_bytes FROM blobs WHERE hash = '${sum}'`)).toEqual([
      { size_bytes: readFileSync(file).length },
    ]);
    expect([rows(db, pageId)[0]!.width, rows(db, pageId)[0]!.height]).toEqual([120, 80]);
    await poll(() =>
      page
        .locator('.vx-picture img')
        .evaluate((i) => [(i as HTMLImageElement).naturalWidth, (i as HTMLImageElement).naturalHeight]),
    ).toEqual([120, 80]);

    // The notebook's row shown instead of the page: a drop finds no page and adds nothing.
    await page.locator('.tree-row', { has: page.locator('.name', { hasText: /^Atlas$/ }) }).click();
    await poll(() => page.locator('.vx-picture').count()).toBe(0);
    const saidBefore = (await said(page)).length;
    await bridgeCall(s, BRIDGE.drop, { paths: [png(30, 30)], x: 300, y: 300 });
    // An absence has no event to wait for: this waits out the time the page would take to act.
    await page.waitForTimeout(1500);
    await settled(s);
    expect(sqliteJson(db, 'SELECT count(*) AS n FROM canvas_instances')).toEqual([{ n: 1 }]);
    expect(s.commandNames()).not.toContain('add_photo');
    expect((await said(page)).slice(saidBefore).filter((t) => t.includes('added'))).toEqual([]);
  },
);
