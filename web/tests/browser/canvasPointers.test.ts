// needs: qs_test_bridge
// Pointer kinds and failures: a pen press takes over a touch drag (sent through the DevTools
// protocol), and on a notebook opened read-only a drag reports its failed save once and keeps the
// stored place, while two failed deletes both say so.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, expect, it } from 'vitest';
import { BRIDGE, bridgeCall, openPage, sessionPerTest } from './harness';
import {
  box,
  call,
  canvas,
  isSelected,
  drag,
  newSession,
  openSheet,
  rowOf,
  said,
  settled,
  showSheet,
  poll,
} from './canvasSupport';

const bridgeIt = it.skipIf(!process.env.QS_TEST_BRIDGE);
const sessions = sessionPerTest();
const fixtures = mkdtempSync(join(tmpdir(), 'qs-canvas-'));
afterAll(() => rmSync(fixtures, { recursive: true, force: true }));

bridgeIt('a pen press during a touch drag takes over; the touch move is not saved', async () => {
  const s = sessions.track(await newSession());
  let id = '';
  const { db } = await openSheet(s, join(s.folder, 'Atlas.quillstow'), async (page) => {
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
  });
  const page = s.page;
  const cdp = await s.context.newCDPSession(page);
  const b = await box(canvas(page, id));
  const x = b.x + 3;
  const y = b.y + 40;
  const touch = (type: 'touchStart' | 'touchMove' | 'touchEnd', px: number, py: number) =>
    cdp.send('Input.dispatchTouchEvent', { type, touchPoints: type === 'touchEnd' ? [] : [{ x: px, y: py, id: 1 }] });
  await touch('touchStart', x, y);
  for (let i = 1; i <= 5; i++) await touch('touchMove', x + 10 * i, y + 5 * i);
  // The pen presses in the canvas's interior and lifts without moving: a click.
  const pen = (type: 'mousePressed' | 'mouseReleased') =>
    cdp.send('Input.dispatchMouseEvent', {
      type,
      x: b.x + 150,
      y: b.y + 100,
      button: 'left',
      buttons: type === 'mousePressed' ? 1 : 0,
      clickCount: 1,
      pointerType: 'pen',
    });
  await pen('mousePressed');
  for (let i = 6; i <= 10; i++) await touch('touchMove', x + 10 * i, y + 5 * i);
  await pen('mouseReleased');
  await touch('touchEnd', 0, 0);
  await poll(() => isSelected(page, id)).toBe(true);
  // An absence has no event to wait for: this waits out the time the page would take to act.
  await page.waitForTimeout(1500);
  expect(rowOf(db, id)).toMatchObject({ x: 100, y: 100, width: 300, height: 200 });
  expect(s.commandNames()).not.toContain('update_instance');
  expect(await canvas(page, id).evaluate((el) => [el.style.left, el.style.top])).toEqual(['100px', '100px']);
  await settled(s);
});

bridgeIt('on a read-only notebook a drag reports once and deletes fail twice', async () => {
  // The fixture: a notebook with one sketch, its database then marked one version newer.
  const bundle = join(fixtures, 'Atlas.quillstow');
  const first = await newSession();
  let id = '';
  try {
    await openSheet(first, bundle, async (page) => {
      id = (
        (await call(first, 'create_sketch_instance', {
          page_id: page,
          x: 100,
          y: 100,
          width: 300,
          height: 200,
          z_index: 0,
          settings: '{}',
        })) as { id: string }
      ).id;
    });
    await settled(first);
  } finally {
    await first.close();
  }
  const db = join(bundle, 'notebook.db');
  execFileSync('sqlite3', [db, 'PRAGMA user_version = 19;']);

  const s = sessions.track(await newSession());
  await call(s, 'record_shutdown', { flush_ok: true, failed_stores: 0, timed_out: false });
  const app = (await bridgeCall(s, BRIDGE.command + 'get_app_settings')) as Record<string, unknown>;
  await call(s, 'set_app_settings', { settings: { ...app, recent_bundle_paths: [bundle] } });
  await openPage(s);
  await showSheet(s.page);
  const page = s.page;
  const b = await box(canvas(page, id));
  await drag(page, b.x + 3, b.y + 40, 60, 30);
  const text = "assertive: A canvas's position could not be saved. The notebook still has its old position.";
  await poll(() => said(page)).toContain(text);
  // An absence has no event to wait for: this waits out the time the page would take to act.
  await page.waitForTimeout(1000);
  expect((await said(page)).filter((t) => t === text)).toHaveLength(1);
  expect(rowOf(db, id)).toMatchObject({ x: 100, y: 100 });

  // A failed delete leaves the canvas unselected (the delete takes it out of the selection first).
  for (let attempt = 0; attempt < 2; attempt++) {
    const shown = await box(canvas(page, id));
    await page.mouse.click(shown.x + shown.width / 2, shown.y + shown.height / 2);
    await poll(() => isSelected(page, id)).toBe(true);
    await page.keyboard.press('Delete');
    await page.keyboard.press('Delete');
    await poll(() => isSelected(page, id)).toBe(false);
  }
  await poll(async () => (await said(page)).filter((t) => t === "assertive: Couldn't delete the sketch.").length).toBe(
    2,
  );
  expect(await said(page)).not.toContain('polite: Sketch deleted.');
  expect(rowOf(db, id)).toBeDefined();
  await settled(s);
});
