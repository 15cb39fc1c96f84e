// needs: qs_test_bridge
// Editing pictures over the loopback bridge: hotspots added through the link popover (a refused
// address, an overlap, pressing one reaches the fake xdg-open, E edits and Delete removes), the
// crop window moved by crop edit, a pan and a pointer resize with what the notebook stores (and a
// resize reverted when its offset cannot be saved), the rotation handle, a picture made through "New canvas" checked against sha256sum, and a drop while
// no page is shown.
import { afterAll, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BRIDGE, bridgeCall, sessionPerTest, sqliteJson } from './harness';
import { box, call, canvas, drag, newSession, openSheet, pngFixture, poll, rowOf, rows, said, settled, showSheet } from './canvasSupport';
import type { Page } from 'playwright-core';

const bridgeIt = it.skipIf(!process.env.QS_TEST_BRIDGE);
const sessions = sessionPerTest();
const fixtures = mkdtempSync(join(tmpdir(), 'qs-picture-edit-'));
afterAll(() => rmSync(fixtures, { recursive: true, force: true }));

async function dropPicture(page: Page, s: Parameters<typeof bridgeCall>[0], db: string, pageId: string, w: number, h: number): Promise<string> {
  const r = (await page.locator('.vx-page-content').boundingBox())!;
  await bridgeCall(s, BRIDGE.drop, { paths: [pngFixture(fixtures, w, h)], x: r.x + 40, y: r.y + 40 });
  await poll(() => rows(db, pageId).length).toBe(1);
  await poll(() => page.locator('.vx-picture img').evaluateAll((imgs) => imgs.filter((i) => (i as HTMLImageElement).naturalWidth > 0).length)).toBe(1);
  return rows(db, pageId)[0]!.id;
}

const stored = (db: string, id: string) => JSON.parse(rowOf(db, id)!.settings) as Record<string, unknown> & { hotspots?: { id: string; x: number; y: number; w: number; h: number; href: string }[] };

bridgeIt('hotspots: added through the link popover, refused, overlapping, opened, edited and removed', async () => {
  const s = sessions.track(await newSession());
  const { db, pageId } = await openSheet(s, join(s.folder, 'Atlas.quillstow'));
  const page = s.page;
  const id = await dropPicture(page, s, db, pageId, 200, 100);
  const area = (await box(page.locator('.vx-picture')))!;
  await canvas(page, id).click();
  await page.getByRole('button', { name: 'Add hotspot' }).click();
  await poll(() => said(page)).toContain('polite: Add hotspot: drag a rectangle on the picture, then enter a link.');

  // A drag from (20, 20) to (80, 60) of the 200 × 100 picture, then a refused address, then a good one.
  await drag(page, area.x + 20, area.y + 20, 60, 40);
  const field = page.getByRole('textbox', { name: 'URL' });
  await field.fill('javascript:alert(1)');
  await field.press('Enter');
  await poll(() => said(page)).toContain('assertive: That link was rejected — it is not a safe URL.');
  expect(await field.getAttribute('aria-invalid')).toBe('true');
  expect((stored(db, id).hotspots ?? [])).toEqual([]);
  await field.fill('example.org');
  await field.press('Enter');
  await poll(() => (stored(db, id).hotspots ?? []).length).toBe(1);
  const [h] = (stored(db, id).hotspots ?? []);
  expect(h).toMatchObject({ shape: 'rect', href: 'https://example.org' });
  const scale = area.width / 200;
  expect(h!.x).toBeCloseTo(20 / scale / 200, 1);
  expect(h!.y).toBeCloseTo(20 / scale / 100, 1);
  expect(h!.w).toBeCloseTo(60 / scale / 200, 1);
  expect(h!.h).toBeCloseTo(40 / scale / 100, 1);
  expect(await field.count()).toBe(0);

  // One over the first: refused before the popover opens.
  await drag(page, area.x + 50, area.y + 30, 60, 40);
  await poll(() => page.getByText("Hotspots can't overlap.").count()).toBeGreaterThan(0);
  expect(await field.count()).toBe(0);
  expect((stored(db, id).hotspots ?? [])).toHaveLength(1);

  // Adding off: pressing the hotspot opens its address through the fake xdg-open.
  await page.getByRole('button', { name: 'Add hotspot' }).click();
  await page.mouse.click(area.x + 50, area.y + 40);
  await poll(() => s.commandNames()).toContain('open_external_link');
  await poll(() => (existsSync(join(s.folder, 'xdg-open.log')) ? readFileSync(join(s.folder, 'xdg-open.log'), 'utf8') : '')).toBe('https://example.org\n');

  // L, E: the popover holds the address; a new one is stored; Delete removes the hotspot.
  await canvas(page, id).focus();
  await page.keyboard.press('l');
  await poll(() => said(page)).toContain('polite: Hotspot mode: arrow keys move between hotspots; Enter opens; E edits; Delete removes; Escape exits.');
  await page.keyboard.press('e');
  await poll(() => field.inputValue()).toBe('https://example.org');
  await field.fill('https://example.net/atlas');
  await field.press('Enter');
  await poll(() => (stored(db, id).hotspots ?? []).map((x) => x.href)).toEqual(['https://example.net/atlas']);
  await poll(() => page.evaluate(() => document.activeElement?.getAttribute('data-vx-canvas-id'))).toBe(id);
  await poll(() => page.getByRole('link', { name: 'Link: example.net' }).count()).toBe(1);
  await page.keyboard.press('ArrowRight');
  await poll(() => said(page)).toContain('polite: Hotspot: example.net. Enter to open, E to edit, Delete to remove.');
  await page.keyboard.press('Delete');
  await poll(() => (stored(db, id).hotspots ?? [])).toEqual([]);
  await settled(s);
});

bridgeIt('the crop window: crop edit, a pan and a pointer resize store clamped offsets and sizes', async () => {
  const s = sessions.track(await newSession());
  const { db, pageId } = await openSheet(s, join(s.folder, 'Atlas.quillstow'));
  const page = s.page;
  const id = await dropPicture(page, s, db, pageId, 300, 200);
  const start = rowOf(db, id)!;
  await canvas(page, id).click();
  await page.getByRole('button', { name: 'Sizing: Crop' }).click();
  await poll(() => stored(db, id).sizingMode).toBe('crop');
  const areaW = await page.locator('.vx-picture').evaluate((el) => el.clientWidth);
  const chrome = start.width - areaW;

  // Crop edit: Shift+ArrowRight moves the left edge 8 px in; the offset follows once, 250 ms later.
  await canvas(page, id).focus();
  await page.keyboard.press('c');
  await poll(() => said(page)).toContain('polite: Crop mode: arrow keys select an edge, Shift plus arrows move it, Escape to exit. Left edge selected.');
  await page.keyboard.press('Shift+ArrowRight');
  await poll(() => [stored(db, id).cropOffsetX, rowOf(db, id)!.x, rowOf(db, id)!.width]).toEqual([8, start.x + 8, start.width - 8]);
  await page.keyboard.press('ArrowUp');
  await poll(() => said(page)).toContain('polite: top edge selected.');
  await page.keyboard.press('Shift+ArrowDown');
  await poll(() => [stored(db, id).cropOffsetY, rowOf(db, id)!.y, rowOf(db, id)!.height]).toEqual([8, start.y + 8, start.height - 8]);
  await page.keyboard.press('Escape');

  // A pan to the right and down by 50 px: the window stops at the picture's top-left corner.
  const b = await box(canvas(page, id));
  await drag(page, b.x + b.width / 2 - 20, b.y + b.height / 2 - 20, 50, 50);
  await poll(() => [stored(db, id).cropOffsetX, stored(db, id).cropOffsetY]).toEqual([0, 0]);
  // A pan the other way by 100 px stops where the window meets the picture's far sides.
  await drag(page, b.x + b.width / 2 + 20, b.y + b.height / 2 + 20, -100, -100);
  await poll(() => [stored(db, id).cropOffsetX, stored(db, id).cropOffsetY]).toEqual([300 - (areaW - 8), 200 - (start.height - chrome - 8)]);

  // The left edge dragged 50 px out: the frame only grows until the window reaches the picture's
  // left side, so the window then spans the whole picture width.
  await drag(page, b.x + 2, b.y + b.height / 2, -50, 0);
  await poll(() => [rowOf(db, id)!.x, rowOf(db, id)!.width, stored(db, id).cropOffsetX]).toEqual([start.x + areaW - 300, 300 + chrome, 0]);
  expect(stored(db, id).cropOffsetY).toBe(200 - (start.height - chrome - 8));

  // The left edge 30 px in, with the offset's save refused: the frame goes back where it was.
  await settled(s);
  const before = rowOf(db, id)!;
  let writes = 0;
  await page.route('**/__qs/invoke/update_instance', (route) =>
    ++writes === 2 ? route.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify('disk full') }) : route.fallback(),
  );
  const now = await box(canvas(page, id));
  await drag(page, now.x + 2, now.y + now.height / 2, 30, 0);
  await poll(() => page.getByText('Crop reverted — the change could not be saved.').count()).toBeGreaterThan(0);
  await settled(s);
  expect(writes).toBe(3);
  expect(rowOf(db, id)).toMatchObject({ x: before.x, width: before.width });
  expect(stored(db, id).cropOffsetX).toBe(0);
  await page.unroute('**/__qs/invoke/update_instance');
});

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
  const handle = page.getByRole('button', { name: 'Rotate picture — drag to rotate freely, hold Shift to snap to 15 degrees; or press [ and ] in Adjust' });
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

bridgeIt('"New canvas" → Picture stores the chosen file as its blob; a drop with no page shown places nothing', async () => {
  const s = sessions.track(await newSession());
  const { db, pageId } = await openSheet(s, join(s.folder, 'Atlas.quillstow'));
  const page = s.page;
  const file = pngFixture(fixtures, 120, 80);
  await bridgeCall(s, BRIDGE.dialog, { answer: file });
  await page.getByRole('button', { name: 'New canvas' }).click();
  await page.getByRole('menuitem', { name: 'Picture', exact: true }).click();
  await poll(() => rows(db, pageId).length).toBe(1);
  const sum = execFileSync('sha256sum', [file], { encoding: 'utf8' }).split(' ')[0];
  const hash = (sqliteJson(db, `SELECT source_hash FROM canvas_instances WHERE page_id = '${pageId}'`) as { source_hash: string }[])[0]!.source_hash;
  expect(hash).toBe(sum);
  expect(sqliteJson(db, `SELECT size_bytes FROM blobs WHERE hash = '${sum}'`)).toEqual([{ size_bytes: readFileSync(file).length }]);
  expect([rows(db, pageId)[0]!.width, rows(db, pageId)[0]!.height]).toEqual([120, 80]);
  await poll(() => page.locator('.vx-picture img').evaluate((i) => [(i as HTMLImageElement).naturalWidth, (i as HTMLImageElement).naturalHeight])).toEqual([120, 80]);

  // The notebook's row shown instead of the page: a drop finds no page and adds nothing.
  await page.locator('.tree-row', { has: page.locator('.name', { hasText: /^Atlas$/ }) }).click();
  await poll(() => page.locator('.vx-picture').count()).toBe(0);
  const saidBefore = (await said(page)).length;
  await bridgeCall(s, BRIDGE.drop, { paths: [pngFixture(fixtures, 30, 30)], x: 300, y: 300 });
  await page.waitForTimeout(1500);
  await settled(s);
  expect(sqliteJson(db, 'SELECT count(*) AS n FROM canvas_instances')).toEqual([{ n: 1 }]);
  expect(s.commandNames()).not.toContain('add_photo');
  expect((await said(page)).slice(saidBefore).filter((t) => t.includes('added'))).toEqual([]);
});
