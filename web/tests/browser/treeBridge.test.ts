// waits for: the tree and template commands over the test bridge
// The tree by keyboard and mouse and the tree actions against the test bridge, with sqlite3 and tar
// judging what reached the notebook. CTest registers a browser test whose first line names the
// bridge; this one gets that line once the node and template commands answer over it.
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { BRIDGE, bridgeCall, openPage, sessionPerTest, sqliteJson, start, type Session } from './harness';

const bridgeIt = it.skipIf(!process.env.QS_TEST_BRIDGE);
const sessions = sessionPerTest();

/** Waits until every command the page sent has its answer, so none is cut off when the session closes. */
const settled = (s: Session) => expect.poll(() => s.commands.every((c) => c.endedAt !== undefined)).toBe(true);
/** Console problems other than the browser's line for a command that answered with an error. */
const unexpected = (s: Session) => s.problems.filter((p) => !p.includes('the server responded with a status of 400'));

const row = (page: Page, name: string) => page.locator('.tree-row', { has: page.locator('.name', { hasText: new RegExp(`^${name}$`) }) });
const shownOrder = (page: Page) => page.locator('.tree-row .name').allTextContents();
const count = (s: Session, name: string) => s.commandNames().filter((n) => n === name).length;

/** A notebook "Trip" with the groups Plans (Budget, Packing) and Days (Monday, Tuesday), open in the page. */
async function openTrip(): Promise<{ s: Session; db: string; bundle: string; ids: Record<string, string> }> {
  const s = sessions.track(await start({ server: 'bridge' }));
  const bundle = join(s.folder, 'Trip.quillstow');
  const opened = (await bridgeCall(s, BRIDGE.command + 'open_or_create_notebook', { req: { path: bundle } })) as { root_nodes: { id: string }[] };
  const ids: Record<string, string> = { Trip: opened.root_nodes[0]!.id };
  await bridgeCall(s, BRIDGE.command + 'rename_node', { req: { node_id: ids.Trip, new_name: 'Trip' } });
  for (const [name, kind, parent] of [
    ['Plans', 'group', 'Trip'],
    ['Days', 'group', 'Trip'],
    ['Budget', 'page', 'Plans'],
    ['Packing', 'page', 'Plans'],
    ['Monday', 'page', 'Days'],
    ['Tuesday', 'page', 'Days'],
  ] as const) {
    const node = (await bridgeCall(s, BRIDGE.command + 'insert_node', { req: { kind, parent_id: ids[parent], name, position: { type: 'append' } } })) as { id: string };
    ids[name] = node.id;
  }
  await bridgeCall(s, BRIDGE.command + 'record_shutdown', { req: { flush_ok: true, failed_stores: 0, timed_out: false } });
  const app = (await bridgeCall(s, BRIDGE.command + 'get_app_settings')) as Record<string, unknown>;
  await bridgeCall(s, BRIDGE.command + 'set_app_settings', { req: { settings: { ...app, recent_bundle_paths: [bundle] } } });
  await openPage(s);
  await s.page.waitForSelector('main.workspace');
  await row(s.page, 'Trip').locator('.caret').click();
  await row(s.page, 'Plans').waitFor();
  return { s, db: join(bundle, 'notebook.db'), bundle, ids };
}

const announced = (page: Page) => page.evaluate(() => document.querySelector('[role="status"][aria-live="polite"]')?.textContent ?? '');

bridgeIt('keyboard: a group and a page inside it, with the page seeded; F2 renames', async () => {
  const { s, db, ids } = await openTrip();
  const page = s.page;
  await row(page, 'Trip').focus();
  await page.keyboard.press('Shift+F10');
  await page.getByRole('menuitem', { name: 'New Group' }).click();
  await page.keyboard.type('Ideas');
  await page.keyboard.press('Enter');
  await expect.poll(() => announced(page)).toBe('Created group Ideas');
  await row(page, 'Ideas').focus();
  await page.keyboard.press('Shift+F10');
  await page.getByRole('menuitem', { name: 'New Page' }).click();
  await page.keyboard.type('First');
  await page.keyboard.press('Enter');
  await expect.poll(() => count(s, 'create_rich_text_instance')).toBe(1);
  const [pageRow] = sqliteJson(db, `SELECT p.id FROM nodes p JOIN nodes g ON p.parent_id = g.id WHERE p.name = 'First' AND g.name = 'Ideas' AND g.parent_id = '${ids.Trip}'`) as { id: string }[];
  expect(pageRow).toBeDefined();
  expect(sqliteJson(db, `SELECT kind, x, y, width, height FROM canvas_instances WHERE page_id = '${pageRow!.id}'`)).toEqual([{ kind: 'rich_text', x: 40, y: 40, width: 720, height: 320 }]);
  const docs = sqliteJson(db, `SELECT d.data FROM rich_text_instances d JOIN canvas_instances i ON i.id = d.instance_id WHERE i.page_id = '${pageRow!.id}'`) as { data: string }[];
  expect(JSON.parse(docs[0]!.data)).toEqual({ type: 'doc', content: [{ type: 'heading', attrs: { level: 1 } }] });
  await row(page, 'First').click();
  const before = count(s, 'rename_node');
  await page.keyboard.press('F2');
  await page.keyboard.press('Escape');
  expect(count(s, 'rename_node')).toBe(before);
  await page.keyboard.press('F2');
  await page.keyboard.type('Opening');
  await page.keyboard.press('Enter');
  await expect.poll(() => sqliteJson(db, `SELECT name FROM nodes WHERE id = '${pageRow!.id}'`)).toEqual([{ name: 'Opening' }]);
});

/** Drags a row onto the top edge of another row (see screens.test.ts for the why of each step). */
async function drag(page: Page, from: string, onto: string): Promise<void> {
  const box = (await row(page, from).boundingBox())!;
  const start = { x: box.x + 20, y: box.y + box.height / 2 };
  await page.mouse.move(start.x, start.y);
  await page.mouse.down();
  for (let i = 1; i <= 4; i++) {
    await page.mouse.move(start.x + 2 * i, start.y + 2 * i);
    await page.waitForTimeout(30);
  }
  const target = (await row(page, onto).boundingBox())!;
  for (let i = 1; i <= 20; i++) {
    await page.mouse.move(start.x + 8 + ((target.x + 30 - start.x - 8) * i) / 20, start.y + 8 + ((target.y + 2 - start.y - 8) * i) / 20);
    await page.waitForTimeout(16);
  }
  await page.waitForTimeout(400);
  await page.mouse.up();
}

bridgeIt('mouse: a page dropped second in another group is stored in the order shown, and survives a reload', async () => {
  const { s, db, ids } = await openTrip();
  const page = s.page;
  await row(page, 'Plans').locator('.caret').click();
  await row(page, 'Days').locator('.caret').click();
  await drag(page, 'Budget', 'Tuesday');
  await expect.poll(() => count(s, 'move_node'), { timeout: 5000 }).toBe(1);
  const stored = () => (sqliteJson(db, `SELECT name FROM nodes WHERE parent_id = '${ids.Days}' ORDER BY position`) as { name: string }[]).map((r) => r.name);
  await expect.poll(stored).toEqual(['Monday', 'Budget', 'Tuesday']);
  await expect.poll(() => shownOrder(page)).toEqual(['Trip', 'Plans', 'Packing', 'Days', 'Monday', 'Budget', 'Tuesday']);
  await page.reload();
  await page.waitForSelector('main.workspace');
  await row(page, 'Trip').locator('.caret').click();
  await row(page, 'Days').locator('.caret').click();
  await row(page, 'Plans').locator('.caret').click();
  await expect.poll(() => shownOrder(page)).toEqual(['Trip', 'Plans', 'Packing', 'Days', 'Monday', 'Budget', 'Tuesday']);
  // "m" and "At end".
  await row(page, 'Packing').focus();
  await page.keyboard.press('m');
  await page.getByRole('menuitem', { name: 'Days (group)' }).click();
  await page.getByRole('menuitem', { name: 'At end' }).click();
  await expect.poll(stored).toEqual(['Monday', 'Budget', 'Tuesday', 'Packing']);
});

bridgeIt('actions: archive with a note, the archive file, retrieve, export, delete stages and the frame setting', async () => {
  const { s, db, bundle, ids } = await openTrip();
  const page = s.page;
  await row(page, 'Plans').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Archive…' }).click();
  await page.getByRole('menuitem', { name: 'Other…' }).click();
  const note = page.getByLabel('Archive reason note for group Plans');
  await note.fill('  moved away  ');
  await note.press('Enter');
  await expect.poll(() => sqliteJson(db, `SELECT is_archived, archive_reason, archive_note FROM nodes WHERE id = '${ids.Plans}'`)).toEqual([
    { is_archived: 1, archive_reason: 'other', archive_note: 'moved away' },
  ]);
  const archive = join(bundle, '.archive', `${ids.Plans}.tar.gz`);
  expect(execFileSync('tar', ['-tzf', archive], { encoding: 'utf8' }).trim()).not.toBe('');
  await row(page, 'Plans').click({ button: 'right' });
  expect(await page.getByRole('menu', { name: 'Actions for Plans' }).getByRole('menuitem').allTextContents()).toEqual(['Retrieve from Archive', 'Export…']);
  await page.getByRole('menuitem', { name: 'Retrieve from Archive' }).click();
  expect(count(s, 'retrieve_node')).toBe(0);
  await page.getByRole('menuitem', { name: 'Confirm — discards the archive reason and note' }).click();
  await expect.poll(() => sqliteJson(db, `SELECT is_archived FROM nodes WHERE id = '${ids.Plans}'`)).toEqual([{ is_archived: 0 }]);
  await page.locator('.tree-toolbar [data-action="export"]').click();
  await expect.poll(() => announced(page)).toMatch(/^Exported group Plans to .*migrate-.*\.tar\.gz$/);
  const exported = (await announced(page)).replace(/^Exported group Plans to /, '');
  expect(existsSync(exported)).toBe(true);
  await row(page, 'Plans').locator('.caret').click();
  await row(page, 'Budget').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Hide canvas frames on this page' }).click();
  await expect.poll(() => sqliteJson(db, `SELECT settings FROM nodes WHERE id = '${ids.Budget}'`)).toEqual([{ settings: '{"hideCanvasFrames":true}' }]);
  await row(page, 'Budget').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Show canvas frames on this page' }).click();
  await expect.poll(() => sqliteJson(db, `SELECT settings FROM nodes WHERE id = '${ids.Budget}'`)).toEqual([{ settings: null }]);
  await row(page, 'Trip').click();
  const remove = page.locator('.tree-toolbar [data-action="delete"]');
  await remove.click();
  await remove.click();
  await page.waitForTimeout(3100);
  expect(await remove.textContent()).toBe('Delete');
  for (let i = 0; i < 3; i++) await remove.click();
  await expect.poll(() => sqliteJson(db, 'SELECT count(*) AS n FROM nodes')).toEqual([{ n: 0 }]);
});
