// needs: qs_test_bridge
// Sketch canvases over the loopback bridge: a click draws nothing, a stroke is stored 800 ms later
// in range and with the defaults, a straight line keeps its two ends, the eraser and Ctrl+Z store
// their changes, a newer drawing is shown read-only and never saved, and a drawing at its size
// limit refuses the pen until erasing brings it under.
import { afterAll, expect, it } from 'vitest';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import { sessionPerTest, sqliteJson } from './harness';
import { box, call, canvas, drag, newSession, openSheet, poll, said, settled } from './canvasSupport';
import type { Page } from 'playwright-core';

const bridgeIt = it.skipIf(!process.env.QS_TEST_BRIDGE);
const sessions = sessionPerTest();
const fixtures = mkdtempSync(join(tmpdir(), 'qs-sketch-'));
afterAll(() => rmSync(fixtures, { recursive: true, force: true }));

interface StoredStroke {
  id: string;
  points: { x: number; y: number; p: number }[];
  color: string;
  width: number;
  tool: string;
}

const storedStrokes = (db: string, id: string): StoredStroke[] | null => {
  const row = (
    sqliteJson(db, `SELECT data FROM sketch_instances WHERE instance_id = '${id}'`) as { data: string }[]
  )[0];
  return row ? (JSON.parse(row.data).strokes as StoredStroke[]) : null;
};
const saves = (s: { commandNames(): string[] }) =>
  s.commandNames().filter((n) => n === 'set_sketch_instance_doc').length;

async function sketchOnSheet(seedData?: string) {
  const s = sessions.track(await newSession());
  let id = '';
  const opened = await openSheet(s, join(s.folder, 'Atlas.quillstow'), async (page) => {
    id = (
      (await call(s, 'create_sketch_instance', {
        page_id: page,
        x: 100,
        y: 100,
        width: 300,
        height: 200,
        z_index: 0,
        settings: '{}',
      })) as { id: string }
    ).id;
    if (seedData !== undefined) await call(s, 'set_sketch_instance_doc', { instance_id: id, data: seedData });
  });
  await canvas(s.page, id).waitFor();
  return { ...opened, id };
}

/** Selects the sketch with a click in its middle and waits for its load. */
async function select(page: Page, id: string): Promise<{ x: number; y: number; width: number; height: number }> {
  const b = await box(canvas(page, id));
  await page.mouse.click(b.x + b.width / 2, b.y + b.height / 2);
  await poll(() => canvas(page, id).evaluate((el) => el.classList.contains('selected'))).toBe(true);
  return box(canvas(page, id));
}

bridgeIt('a click saves nothing; a stroke, a straight line, erasing and undo are each stored', async () => {
  const { s, id, db } = await sketchOnSheet();
  const page = s.page;
  const b = await select(page, id);
  await settled(s);
  await page.mouse.click(b.x + 120, b.y + 90);
  // An absence has no event to wait for: this waits out the time the page would take to act.
  await page.waitForTimeout(1500);
  expect(saves(s)).toBe(0);

  // A curved stroke.
  await page.mouse.move(b.x + 60, b.y + 60);
  await page.mouse.down();
  for (let i = 1; i <= 20; i++) await page.mouse.move(b.x + 60 + i * 8, b.y + 60 + Math.sin(i / 3) * 40);
  await page.mouse.up();
  await poll(() => storedStrokes(db, id)?.length ?? 0).toBe(1);
  const [stroke] = storedStrokes(db, id)!;
  expect(stroke).toMatchObject({ color: '#111111', width: 2, tool: 'pen' });
  expect(stroke!.points.length).toBeGreaterThan(2);
  for (const p of stroke!.points) {
    expect(p.x).toBeGreaterThanOrEqual(0);
    expect(p.x).toBeLessThanOrEqual(1);
    expect(p.y).toBeGreaterThanOrEqual(0);
    expect(p.y).toBeLessThanOrEqual(1);
  }

  // A straight line of 50 steps keeps its two ends.
  await drag(page, b.x + 40, b.y + 150, 200, 0, 50);
  await poll(() => storedStrokes(db, id)?.length ?? 0).toBe(2);
  expect(storedStrokes(db, id)![1]!.points).toHaveLength(2);

  // The eraser takes the line away; Ctrl+Z brings it back.
  const fill = (name: string) =>
    page.getByRole('button', { name }).evaluate((el) => getComputedStyle(el).backgroundColor);
  const penFill = await fill('Pen');
  await page.getByRole('button', { name: 'Eraser' }).click();
  // The chosen tool looks chosen: the eraser now has the pen's pressed fill, the pen a plain one.
  await poll(() => fill('Eraser')).toBe(penFill);
  expect(await fill('Pen')).not.toBe(penFill);
  await canvas(page, id).focus();
  await page.mouse.click(b.x + 140, b.y + 150);
  await poll(() => storedStrokes(db, id)?.length ?? 0).toBe(1);
  expect(await said(page)).toContain('polite: Stroke erased');
  await canvas(page, id).focus();
  await page.keyboard.press('Control+z');
  await poll(() => storedStrokes(db, id)?.length ?? 0).toBe(2);
  expect(await said(page)).toContain('polite: Stroke restored');
  await settled(s);
});

bridgeIt('a drawing of a newer version is shown read-only and never saved', async () => {
  const { s, id, db } = await sketchOnSheet('{"v":1,"strokes":[]}');
  execFileSync('sqlite3', [
    db,
    `UPDATE sketch_instances SET data = '{"v":2,"strokes":[]}' WHERE instance_id = '${id}'`,
  ]);
  await s.page.reload();
  const { showSheet } = await import('./canvasSupport');
  await showSheet(s.page);
  const page = s.page;
  await expect
    .poll(
      () =>
        page
          .getByText(
            'This drawing was made by a newer version of the app. It is shown read-only so it is not overwritten.',
          )
          .count(),
      { timeout: 20_000 },
    )
    .toBe(1);
  const b = await select(page, id);
  const before = saves(s);
  await drag(page, b.x + 60, b.y + 60, 120, 40, 10);
  // An absence has no event to wait for: this waits out the time the page would take to act.
  await page.waitForTimeout(1500);
  expect(saves(s)).toBe(before);
  await settled(s);
});

bridgeIt('at the size limit the pen is refused until erasing brings the drawing under it', async () => {
  // Strokes with long ids fill the document to just under 8,388,608 bytes.
  const filler = (n: number, size: number) => ({
    id: `f${n}-` + 'x'.repeat(size),
    points: [
      { x: 0.1, y: 0.05 + n * 0.1, p: 0.5 },
      { x: 0.9, y: 0.05 + n * 0.1, p: 0.5 },
    ],
    color: '#111111',
    width: 2,
    tool: 'pen',
  });
  const base = JSON.stringify({ v: 1, strokes: [filler(0, 10), filler(1, 10)] });
  const spare = 8388608 - base.length - 40;
  const data = JSON.stringify({ v: 1, strokes: [filler(0, spare), filler(1, 10)] });
  expect(data.length).toBeLessThan(8388608);
  const { s, id, db } = await sketchOnSheet(data);
  const page = s.page;
  const b = await select(page, id);
  await settled(s);
  const before = saves(s);
  await drag(page, b.x + 40, b.y + 100, 100, 60, 10);
  await poll(() =>
    page.getByText('This drawing is too large to save. Switch to the eraser and remove some strokes.').count(),
  ).toBe(1);
  expect(saves(s)).toBe(before);
  // The eraser takes away the big first stroke (drawn along y = 0.05).
  await page.getByRole('button', { name: 'Eraser' }).click();
  await page.mouse.click(b.x + b.width / 2, b.y + b.height * 0.05);
  // The stroke ids are read inside sqlite3: the stored text is too large to hand over whole.
  const kinds = () =>
    (
      sqliteJson(
        db,
        `SELECT substr(json_extract(value, '$.id'), 1, 3) AS head FROM sketch_instances, json_each(data, '$.strokes') WHERE instance_id = '${id}'`,
      ) as { head: string }[]
    ).map((r) => (r.head === 'f1-' ? 'filler' : r.head.startsWith('s-') ? 'new' : r.head));
  await poll(kinds).toEqual(['filler', 'new']);
  expect(
    await page.getByText('This drawing is too large to save. Switch to the eraser and remove some strokes.').count(),
  ).toBe(0);
  await settled(s);
});
