// needs: qs_test_bridge
// Pictures over the loopback bridge: files dropped through the bridge's drop seam become pictures
// 16 px apart in drop order with their success or failure text; six pictures on a page all show
// while no more than four byte reads are outstanding at once; Adjust rotates by the snap and
// stores the angle once, 250 ms after the last key.
import { afterAll, expect, it } from 'vitest';
import { mkdtempSync, rmSync, truncateSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BRIDGE, bridgeCall, sessionPerTest, sqliteJson } from './harness';
import {
  call,
  canvas,
  contentBox,
  newSession,
  openSheet,
  pngFixture,
  poll,
  rows,
  said,
  settled,
  showSheet,
} from './canvasSupport';
import type { Page } from 'playwright-core';

const bridgeIt = it.skipIf(!process.env.QS_TEST_BRIDGE);
const sessions = sessionPerTest();
const fixtures = mkdtempSync(join(tmpdir(), 'qs-picture-'));
afterAll(() => rmSync(fixtures, { recursive: true, force: true }));

/** The client point of a point in page pixels (the page content is zoomed). */
async function contentPoint(page: Page, x: number, y: number): Promise<{ x: number; y: number }> {
  const r = await contentBox(page);
  return { x: r.x + x * r.zoom, y: r.y + y * r.zoom };
}

bridgeIt('dropped pictures land 16 px apart in order; bad files say why', async () => {
  const s = sessions.track(await newSession());
  const { db, pageId } = await openSheet(s, join(s.folder, 'Atlas.quillstow'));
  const page = s.page;
  const pngs = [pngFixture(fixtures, 40, 30), pngFixture(fixtures, 50, 30), pngFixture(fixtures, 60, 30)];
  const at = await contentPoint(page, 100, 50);
  await bridgeCall(s, BRIDGE.drop, { paths: pngs, x: at.x, y: at.y });
  await poll(() => rows(db, pageId).length).toBe(3);
  expect(rows(db, pageId).map((r) => [r.kind, r.x, r.y])).toEqual([
    ['picture', 100, 50],
    ['picture', 116, 66],
    ['picture', 132, 82],
  ]);
  await poll(() => said(page)).toContain('polite: 3 images added.');

  const fake = join(fixtures, 'notes.png');
  writeFileSync(fake, 'just some words, not a picture\n');
  await bridgeCall(s, BRIDGE.drop, { paths: [fake], x: at.x + 200, y: at.y });
  await poll(() => page.getByText("Couldn't add the dropped image.").count()).toBeGreaterThan(0);

  const huge = join(fixtures, 'huge.png');
  writeFileSync(huge, '');
  truncateSync(huge, 60 * 1024 * 1024);
  const before = (await said(page)).length;
  await bridgeCall(s, BRIDGE.drop, { paths: [huge], x: at.x + 200, y: at.y + 100 });
  await poll(() => page.getByText("Couldn't add image: file is too large.").count()).toBeGreaterThan(0);
  expect((await said(page)).slice(before).filter((t) => t.includes('added'))).toEqual([]);
  expect(rows(db, pageId)).toHaveLength(3);
  rmSync(huge);
  await settled(s);
});

bridgeIt('six pictures all show with at most four byte reads at once; Adjust rotates by the snap', async () => {
  const s = sessions.track(await newSession());
  const { db, pageId } = await openSheet(s, join(s.folder, 'Atlas.quillstow'));
  const page = s.page;
  const pngs = Array.from({ length: 6 }, (_, i) => pngFixture(fixtures, 30 + i, 20));
  const at = await contentPoint(page, 20, 20);
  await bridgeCall(s, BRIDGE.drop, { paths: pngs, x: at.x, y: at.y });
  await poll(() => rows(db, pageId).length).toBe(6);
  await page.reload();
  await showSheet(page);
  const started = s.commands.length;
  await poll(() =>
    page
      .locator('.vx-picture img')
      .evaluateAll((imgs) => imgs.filter((i) => (i as HTMLImageElement).naturalWidth > 0).length),
  ).toBe(6);
  const widths = await page
    .locator('.vx-picture img')
    .evaluateAll((imgs) => imgs.map((i) => (i as HTMLImageElement).naturalWidth).sort());
  expect(widths).toEqual([30, 31, 32, 33, 34, 35]);
  // Outstanding reads at every start: those started and not yet answered.
  const reads = s.commands.slice(started).filter((c) => c.name === 'get_blob_bytes');
  const most = Math.max(
    ...reads.map(
      (c) => reads.filter((o) => o.startedAt <= c.startedAt && (o.endedAt ?? Infinity) > c.startedAt).length,
    ),
  );
  expect(most).toBeLessThanOrEqual(4);

  // Adjust: snap 15, then ] three times gives one save of 45.
  const first = rows(db, pageId)[0]!;
  await canvas(page, first.id).click();
  await page.getByRole('combobox', { name: 'Rotation snap' }).selectOption('15');
  await poll(() => JSON.parse(rows(db, pageId)[0]!.settings).rotationSnapDeg).toBe(15);
  await canvas(page, first.id).focus();
  await page.keyboard.press('Enter');
  await poll(() => said(page)).toContain(
    'polite: Adjust mode: arrow keys move or pan, Shift plus arrows resize, Escape to exit.',
  );
  await settled(s);
  const updates = () => s.commandNames().filter((n) => n === 'update_instance').length;
  const before = updates();
  for (let i = 0; i < 3; i++) await page.keyboard.press(']');
  await poll(() => JSON.parse(rows(db, pageId)[0]!.settings).rotation).toBe(45);
  await settled(s);
  expect(updates() - before).toBe(1);
  await call(s, 'list_instances', { page_id: pageId });
});

bridgeIt('markup starts on a picture never marked up; hotspots are walked by keys', async () => {
  const s = sessions.track(await newSession());
  const { db, pageId } = await openSheet(s, join(s.folder, 'Atlas.quillstow'));
  const page = s.page;
  const at = await contentPoint(page, 40, 40);
  await bridgeCall(s, BRIDGE.drop, { paths: [pngFixture(fixtures, 200, 100)], x: at.x, y: at.y });
  await poll(() => rows(db, pageId).length).toBe(1);
  const pic = rows(db, pageId)[0]!;
  await poll(() =>
    page
      .locator('.vx-picture img')
      .evaluateAll((imgs) => imgs.filter((i) => (i as HTMLImageElement).naturalWidth > 0).length),
  ).toBe(1);
  await canvas(page, pic.id).click();
  await canvas(page, pic.id).focus();
  await page.keyboard.press('m');
  await poll(() => said(page)).toContain('polite: Markup mode: draw on the picture. Escape exits.');
  const b = (await canvas(page, pic.id).boundingBox())!;
  await page.mouse.move(b.x + 30, b.y + 30);
  await page.mouse.down();
  for (let i = 1; i <= 10; i++) await page.mouse.move(b.x + 30 + i * 10, b.y + 30 + (i % 3) * 12);
  await page.mouse.up();
  await canvas(page, pic.id).focus();
  await page.keyboard.press('Escape');
  await poll(() => said(page)).toContain('polite: Markup mode off.');
  const stored = () =>
    (sqliteJson(db, `SELECT data FROM sketch_instances WHERE instance_id = '${pic.id}'`) as { data: string }[])[0]
      ?.data;
  await poll(() => (stored() ? JSON.parse(stored()!).strokes.length : 0)).toBe(1);

  // Hotspots stored in the settings; L then ArrowRight walks them in reading order.
  const settings = JSON.parse(rows(db, pageId)[0]!.settings);
  settings.hotspots = [
    { id: 'b', shape: 'rect', x: 0.6, y: 0.1, w: 0.2, h: 0.2, href: 'https://second.example/' },
    { id: 'a', shape: 'rect', x: 0.1, y: 0.1, w: 0.2, h: 0.2, href: 'https://example.org/' },
  ];
  const row = rows(db, pageId)[0]!;
  await call(s, 'update_instance', {
    id: row.id,
    x: row.x,
    y: row.y,
    width: row.width,
    height: row.height,
    z_index: row.z_index,
    settings: JSON.stringify(settings),
  });
  await page.reload();
  await showSheet(page);
  await poll(() => page.getByRole('link', { name: 'Link: example.org' }).count()).toBe(1);
  await canvas(page, pic.id).click({ position: { x: 5, y: b.height - 5 } });
  await canvas(page, pic.id).focus();
  await page.keyboard.press('l');
  await poll(() => said(page)).toContain(
    'polite: Hotspot mode: arrow keys move between hotspots; Enter opens; E edits; Delete removes; Escape exits.',
  );
  await page.keyboard.press('ArrowRight');
  await poll(() => said(page)).toContain(
    'polite: Hotspot: second.example. Enter to open, E to edit, Delete to remove.',
  );
  await page.keyboard.press('ArrowRight');
  await poll(() => said(page)).toContain('polite: Hotspot: example.org. Enter to open, E to edit, Delete to remove.');
  await settled(s);
});
