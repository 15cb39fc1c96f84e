// needs: qs_test_bridge
// Drawn text flows around a canvas above it: a picture over the middle of a read-only text canvas
// splits the lines beside it into a left and a right part clear of the picture by the gutter, and
// the lines below it use the full width again. The scroll position is kept in the canvas's settings.
import { join } from 'node:path';
import { expect } from 'vitest';
import { BRIDGE, bridgeCall, bridgeIt, sessionPerTest, sqliteJson } from './harness';
import { call, canvas, newSession, openSheet, pngFixture, poll, showSheet } from './canvasSupport';
import { addText, doc, openText, P, text } from './richTextSupport';

const sessions = sessionPerTest();

bridgeIt('lines flow around a picture over the middle of a text canvas and take the full width below it', async () => {
  const s = sessions.track(await newSession());
  let textId = '';
  let pictureId = '';
  const words = Array.from({ length: 60 }, (_, i) => `word${i}`).join(' ');
  await openSheet(s, join(s.folder, 'Atlas.quillstow'), async (pageId) => {
    const settings = JSON.stringify({ formTarget: {} });
    textId = await addText(s, pageId, { height: 500, settings }, doc(P(text(words)), P(text(words)), P(text(words))));
    await bridgeCall(s, BRIDGE.dialog, { answer: pngFixture(s.folder, 200, 120) });
    const photo = (await call(s, 'pick_photo')) as { blob_sha256: string };
    pictureId = (
      (await call(s, 'create_instance', {
        page_id: pageId,
        kind: 'picture',
        source_hash: photo.blob_sha256,
        x: 260,
        y: 140,
        width: 200,
        height: 120,
        z_index: 1,
        settings: '{}',
      })) as { id: string }
    ).id;
  });
  const page = s.page;
  const bricks = canvas(page, textId).locator('[data-rt-drawn] [data-rt-brick]');
  await poll(() => bricks.count()).toBeGreaterThan(20);
  const picture = (await canvas(page, pictureId).boundingBox())!;
  const left = picture.x;
  const right = picture.x + picture.width;
  const top = picture.y;
  const bottom = picture.y + picture.height;
  // Once the covered part has arrived, no brick lies under the picture.
  const boxes = async () =>
    (await bricks.evaluateAll((els) => els.map((el) => el.getBoundingClientRect().toJSON() as DOMRect))).filter(
      (b) => b.width > 0,
    );
  const under = (b: DOMRect) => b.y < bottom && b.y + b.height > top && b.x < right && b.x + b.width > left;
  await poll(async () => (await boxes()).filter(under).length).toBe(0);
  const all = await boxes();
  const beside = all.filter((b) => b.y < bottom && b.y + b.height > top);
  expect(beside.some((b) => b.x + b.width <= left - 8 + 0.5)).toBe(true);
  expect(beside.some((b) => b.x >= right + 8 - 0.5)).toBe(true);
  expect(
    beside
      .filter((b) => !(b.x + b.width <= left - 8 + 0.5 || b.x >= right + 8 - 0.5))
      .map((b) => [b.x, b.width, b.y, left, right]),
  ).toEqual([]);
  // Below the picture a line crosses the picture's columns again.
  expect(all.some((b) => b.y >= bottom && b.x < right && b.x + b.width > left)).toBe(true);
});

bridgeIt('the scroll position is stored once scrolling stops and restored after a reload', async () => {
  const lines = Array.from({ length: 80 }, (_, i) => P(text(`line ${i}`)));
  const { page, db, id } = await openText(sessions.track, doc(...lines));
  const area = canvas(page, id).locator('.vx-rt-host');
  await poll(() => area.evaluate((el) => el.scrollHeight > el.clientHeight + 300)).toBe(true);
  await area.evaluate((el) => (el.scrollTop = 250.4));
  const settings = () =>
    JSON.parse(
      (sqliteJson(db, `SELECT settings FROM canvas_instances WHERE id = '${id}'`) as { settings: string }[])[0]!
        .settings,
    ) as Record<string, unknown>;
  await poll(settings).toEqual({ scrollTopPx: 250 });
  await page.reload();
  await showSheet(page);
  await poll(() =>
    canvas(page, id)
      .locator('.vx-rt-host')
      .evaluate((el) => el.scrollTop),
  ).toBe(250);
  await canvas(page, id)
    .locator('.vx-rt-host')
    .evaluate((el) => (el.scrollTop = 0));
  await poll(settings).toEqual({});
});
