// needs: qs_test_bridge
// Editing pictures over the loopback bridge: hotspots added through the link popover (a refused
// address, an overlap, pressing one reaches the fake xdg-open, E edits and Delete removes), and the
// crop window moved by crop edit, a pan and a pointer resize with what the notebook stores (and a
// resize reverted when its offset cannot be saved).
import { expect, it } from 'vitest';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { sessionPerTest } from './harness';
import { box, canvas, drag, newSession, openSheet, poll, rowOf, said, settled } from './canvasSupport';
import { dropPicture, stored, usePictureFixtures } from './pictureSupport';

const bridgeIt = it.skipIf(!process.env.QS_TEST_BRIDGE);
const sessions = sessionPerTest();
usePictureFixtures();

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
  expect(stored(db, id).hotspots ?? []).toEqual([]);
  await field.fill('example.org');
  await field.press('Enter');
  await poll(() => (stored(db, id).hotspots ?? []).length).toBe(1);
  const [h] = stored(db, id).hotspots ?? [];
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
  expect(stored(db, id).hotspots ?? []).toHaveLength(1);

  // Adding off: pressing the hotspot opens its address through the fake xdg-open.
  await page.getByRole('button', { name: 'Add hotspot' }).click();
  await page.mouse.click(area.x + 50, area.y + 40);
  await poll(() => s.commandNames()).toContain('open_external_link');
  await poll(() =>
    existsSync(join(s.folder, 'xdg-open.log')) ? readFileSync(join(s.folder, 'xdg-open.log'), 'utf8') : '',
  ).toBe('https://example.org\n');

  // L, E: the popover holds the address; a new one is stored; Delete removes the hotspot.
  await canvas(page, id).focus();
  await page.keyboard.press('l');
  await poll(() => said(page)).toContain(
    'polite: Hotspot mode: arrow keys move between hotspots; Enter opens; E edits; Delete removes; Escape exits.',
  );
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
  await poll(() => stored(db, id).hotspots ?? []).toEqual([]);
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
  await poll(() => said(page)).toContain(
    'polite: Crop mode: arrow keys select an edge, Shift plus arrows move it, Escape to exit. Left edge selected.',
  );
  await page.keyboard.press('Shift+ArrowRight');
  await poll(() => [stored(db, id).cropOffsetX, rowOf(db, id)!.x, rowOf(db, id)!.width]).toEqual([
    8,
    start.x + 8,
    start.width - 8,
  ]);
  await page.keyboard.press('ArrowUp');
  await poll(() => said(page)).toContain('polite: top edge selected.');
  await page.keyboard.press('Shift+ArrowDown');
  await poll(() => [stored(db, id).cropOffsetY, rowOf(db, id)!.y, rowOf(db, id)!.height]).toEqual([
    8,
    start.y + 8,
    start.height - 8,
  ]);
  await page.keyboard.press('Escape');

  // A pan to the right and down by 50 px: the window stops at the picture's top-left corner.
  const b = await box(canvas(page, id));
  await drag(page, b.x + b.width / 2 - 20, b.y + b.height / 2 - 20, 50, 50);
  await poll(() => [stored(db, id).cropOffsetX, stored(db, id).cropOffsetY]).toEqual([0, 0]);
  // A pan the other way by 100 px stops where the window meets the picture's far sides.
  await drag(page, b.x + b.width / 2 + 20, b.y + b.height / 2 + 20, -100, -100);
  await poll(() => [stored(db, id).cropOffsetX, stored(db, id).cropOffsetY]).toEqual([
    300 - (areaW - 8),
    200 - (start.height - chrome - 8),
  ]);

  // The left edge dragged 50 px out: the frame only grows until the window reaches the picture's
  // left side, so the window then spans the whole picture width.
  await drag(page, b.x + 2, b.y + b.height / 2, -50, 0);
  await poll(() => [rowOf(db, id)!.x, rowOf(db, id)!.width, stored(db, id).cropOffsetX]).toEqual([
    start.x + areaW - 300,
    300 + chrome,
    0,
  ]);
  expect(stored(db, id).cropOffsetY).toBe(200 - (start.height - chrome - 8));

  // The left edge 30 px in, with the offset's save refused: the frame goes back where it was.
  await settled(s);
  const before = rowOf(db, id)!;
  let writes = 0;
  await page.route('**/__qs/invoke/update_instance', (route) =>
    ++writes === 2
      ? route.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify('disk full') })
      : route.fallback(),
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
