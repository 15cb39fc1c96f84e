// needs: qs_test_bridge
// Layers, layout mode and the page actions against the test bridge, judged by sqlite3 and jq on
// what the notebook stored: the Layers panel and "Bring to front", the placement panel's refusal,
// hiding and bringing on-page, auto-layout's grid, grouping, captions that follow their picture,
// and archiving with a note.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { BRIDGE, bridgeCall, jq, sessionPerTest, sqliteJson, type Session } from './harness';
import {
  box,
  call,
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
  poll,
} from './canvasSupport';

const bridgeIt = it.skipIf(!process.env.QS_TEST_BRIDGE);
const sessions = sessionPerTest();

const sketchAt = (s: Session, pageId: string, x: number, y: number, width = 200, height = 150) =>
  call(s, 'create_sketch_instance', { page_id: pageId, x, y, width, height, z_index: 0, settings: '{}' }) as Promise<{
    id: string;
  }>;

async function select(page: Page, id: string, additive = false): Promise<void> {
  const b = await box(canvas(page, id));
  if (additive) await page.keyboard.down('Shift');
  await page.mouse.click(b.x + b.width / 2, b.y + b.height / 2);
  if (additive) await page.keyboard.up('Shift');
  await poll(() => isSelected(page, id)).toBe(true);
}

bridgeIt('layers, bring to front, layout mode and hiding', async () => {
  const s = sessions.track(await newSession());
  const ids: string[] = [];
  const { db, pageId } = await openSheet(s, join(s.folder, 'Atlas.quillstow'), async (page) => {
    for (const [x, y] of [
      [20, 20],
      [260, 20],
      [500, 20],
    ])
      ids.push((await sketchAt(s, page, x!, y!)).id);
    ids.push((await sketchAt(s, page, -500, 300)).id);
  });
  const page = s.page;
  const [a, b, c, off] = ids as [string, string, string, string];
  const minors = () => Object.fromEntries(rows(db, pageId).map((r) => [r.id, r.z_minor]));
  const start = minors();
  expect(new Set(Object.values(start)).size).toBe(4);

  // "Bring to front" on the canvas at the back of the layer hands the layer's minors round.
  const order = [...ids].sort((p, q) => start[p]! - start[q]!);
  await select(page, order[0]!);
  await page.getByRole('button', { name: 'Bring to front' }).click();
  await poll(() => said(page)).toContain('polite: Canvas brought to front.');
  const sorted = Object.values(start).sort((p, q) => p - q);
  await poll(minors).toEqual(Object.fromEntries([...order.slice(1), order[0]!].map((id, k) => [id, sorted[k]])));

  // "⇑" in the Layers panel raises the layer by one.
  await page.getByRole('button', { name: 'Layers' }).click();
  const panel = page.getByRole('dialog', { name: 'Layers' });
  await panel.locator(`[data-layer-row="${a}"]`).getByRole('button', { name: 'Move Sketch up a layer' }).click();
  await poll(() => rowOf(db, a)?.z_index).toBe(1);
  await poll(() => said(page)).toContain(`polite: Now on layer 1.${rowOf(db, a)!.z_minor}.`);
  await panel.getByRole('button', { name: 'Done' }).click();

  // Layout mode: 0 into "W" is refused and nothing is written.
  await page.getByRole('button', { name: 'Layout mode' }).click();
  await select(page, b);
  await settled(s);
  const before = rowOf(db, b);
  const width = page.getByLabel('Width in pixels');
  await width.fill('0');
  await width.press('Enter');
  await poll(() => said(page)).toContain(
    'assertive: A canvas must be at least 1 × 1. To take it off the page, use Hide instead.',
  );
  // An absence has no event to wait for: this waits out the time the page would take to act.
  await page.waitForTimeout(300);
  expect(rowOf(db, b)).toEqual(before);

  // "Hide canvas" stores "hidden": true in the settings.
  await page.getByRole('button', { name: 'Hide canvas', exact: true }).click();
  await poll(() => rowOf(db, b)?.settings).toContain('hidden');
  const settingsFile = join(s.folder, 'settings.json');
  writeFileSync(settingsFile, rowOf(db, b)!.settings);
  expect(jq(settingsFile, '.hidden')).toBe(true);
  await poll(() => page.getByRole('button', { name: 'sketch — hidden. Select to edit or delete.' }).count()).toBe(1);

  // The canvas stored at x −500 is marked on the left edge; "Bring on-page" moves it to x 0.
  await page.getByRole('button', { name: 'sketch — off the page at -500, 300. Select to edit or delete.' }).click();
  await page.getByRole('button', { name: 'Bring on-page' }).click();
  await poll(() => [rowOf(db, off)?.x, rowOf(db, off)?.y]).toEqual([0, 300]);
  await poll(() => said(page)).toContain('polite: Brought on-page at 0, 300.');
  expect(rowOf(db, c)).toMatchObject({ x: 500, y: 20 });
  await settled(s);
});

bridgeIt('auto-layout grid, grouping and archiving', async () => {
  const s = sessions.track(await newSession());
  const ids: string[] = [];
  const { db, pageId } = await openSheet(s, join(s.folder, 'Atlas.quillstow'), async (page) => {
    for (const [x, y, h] of [
      [10, 10, 100],
      [300, 40, 120],
      [40, 300, 90],
      [400, 400, 140],
      [120, 700, 110],
    ])
      ids.push((await sketchAt(s, page, x!, y!, 150, h)).id);
  });
  const page = s.page;
  await page.getByRole('button', { name: 'Auto-layout' }).click();
  await page.getByRole('menuitem', { name: /^Grid/ }).click();
  await poll(() => said(page)).toContain('polite: Arranged in a grid: 5 canvases.');
  // The grid rule, computed here from the page's own width.
  const pageWidth = await page.locator('.vx-page-content').evaluate((el) => el.clientWidth);
  const W = Math.max(80, pageWidth - 48);
  const columns = Math.max(1, Math.min(3, Math.floor((W + 16) / 96)));
  const cellW = Math.max(80, (W - 16 * (columns - 1)) / columns);
  const cellH = 140;
  const byPlace = [...rows(db, pageId)];
  const original: Record<string, [number, number]> = {
    [ids[0]!]: [10, 10],
    [ids[1]!]: [300, 40],
    [ids[2]!]: [40, 300],
    [ids[3]!]: [400, 400],
    [ids[4]!]: [120, 700],
  };
  const inOrder = [...ids].sort((p, q) => original[p]![1] - original[q]![1] || original[p]![0] - original[q]![0]);
  await settled(s);
  const stored = Object.fromEntries(rows(db, pageId).map((r) => [r.id, [r.x, r.y, r.width, r.height]]));
  expect(stored).toEqual(
    Object.fromEntries(
      inOrder.map((id, k) => [
        id,
        [
          Math.round(24 + (k % columns) * (cellW + 16)),
          Math.round(24 + Math.floor(k / columns) * (cellH + 16)),
          Math.round(cellW),
          cellH,
        ],
      ]),
    ),
  );
  expect(byPlace).toHaveLength(5);

  // "Group" writes a groups row and both canvases' group.
  await select(page, ids[0]!);
  await select(page, ids[1]!, true);
  await page.getByRole('button', { name: 'Group', exact: true }).click();
  await page.getByRole('menuitem', { name: 'Group', exact: true }).click();
  await poll(() => rowOf(db, ids[0]!)?.group_id).not.toBeNull();
  const group = rowOf(db, ids[0]!)!.group_id;
  expect(rowOf(db, ids[1]!)?.group_id).toBe(group);
  expect(sqliteJson(db, `SELECT page_id FROM groups WHERE id = '${group}'`)).toEqual([{ page_id: pageId }]);
  await poll(() => said(page)).toContain('polite: Grouped 2 canvases.');

  // "Archive canvas" → "Other" with a note.
  await select(page, ids[4]!);
  await page.getByRole('button', { name: 'Archive canvas' }).click();
  await page.getByRole('menuitem', { name: /^Other/ }).click();
  await page.getByPlaceholder('A short explanation').fill('  kept for the record  ');
  await page.getByRole('menuitem', { name: 'Archive', exact: true }).click();
  await poll(() =>
    sqliteJson(
      db,
      `SELECT lifecycle, lifecycle_reason, lifecycle_note, lifecycle_at IS NOT NULL AS dated FROM canvas_instances WHERE id = '${ids[4]}'`,
    ),
  ).toEqual([{ lifecycle: 'archived', lifecycle_reason: 'other', lifecycle_note: 'kept for the record', dated: 1 }]);
  await poll(() => canvas(page, ids[4]!).locator('.vx-archived-badge').textContent()).toBe('Archived · Other');
  expect(await canvas(page, ids[4]!).getByRole('note', { name: 'Archived — Other: kept for the record' }).count()).toBe(
    1,
  );
  await settled(s);
});

bridgeIt('a caption follows its picture', async () => {
  const s = sessions.track(await newSession());
  let pictureId = '';
  const { db, pageId } = await openSheet(s, join(s.folder, 'Atlas.quillstow'), async (page) => {
    await bridgeCall(s, BRIDGE.dialog, { answer: pngFixture(s.folder, 300, 200) });
    const photo = (await call(s, 'pick_photo')) as { blob_sha256: string };
    const made = (await call(s, 'create_instance', {
      page_id: page,
      kind: 'picture',
      source_hash: photo.blob_sha256,
      x: 100,
      y: 100,
      width: 300,
      height: 200,
      z_index: 0,
      settings: '{}',
    })) as { id: string };
    pictureId = made.id;
  });
  const page = s.page;
  await select(page, pictureId);
  const addCaption = page.getByRole('button', { name: 'Add caption' });
  await poll(() => addCaption.isEnabled()).toBe(true);
  await addCaption.click();
  await poll(() => rows(db, pageId).length).toBe(2);
  const caption = () => rows(db, pageId).find((r) => r.kind === 'rich_text')!;
  await poll(() => JSON.parse(caption().settings)).toEqual({
    backgroundTransparent: true,
    caption: { anchor: pictureId, placement: 'bottom' },
  });
  expect(caption()).toMatchObject({ x: 100, y: 252, width: 300, height: 48 });
  expect(caption().group_id).not.toBeNull();
  expect(caption().group_id).toBe(rowOf(db, pictureId)?.group_id);

  // Dragging the picture (by its middle, as pictures move) to 0, 0 moves the caption to 0, 152.
  // The caption is selected once the page has loaded again after making it.
  const captionId = caption().id;
  await poll(() => isSelected(page, captionId)).toBe(true);
  await select(page, pictureId);
  const pic = await box(canvas(page, pictureId));
  const z = await pageZoom(page);
  await drag(page, pic.x + 150 * z, pic.y + 60 * z, -100 * z, -100 * z);
  await poll(() => [rowOf(db, pictureId)?.x, rowOf(db, pictureId)?.y]).toEqual([0, 0]);
  await poll(() => [caption().x, caption().y, caption().width, caption().height]).toEqual([0, 152, 300, 48]);
  await settled(s);
});
