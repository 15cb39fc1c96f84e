// needs: qs_test_bridge
// The tree by keyboard and mouse and the tree actions against the test bridge, with sqlite3 and tar
// judging what reached the notebook.
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { expect } from 'vitest';
import {
  BRIDGE,
  bridgeCall,
  bridgeIt,
  count,
  createByKeyboard,
  dragRowBefore,
  openPage,
  politeText,
  renameByKeyboard,
  sessionPerTest,
  settled,
  shownOrder,
  sqliteJson,
  start,
  treeRow as row,
  unexpectedProblems,
  type Session,
} from './harness';

const sessions = sessionPerTest();

/** A notebook "Trip" with the groups Plans (Budget, Packing) and Days (Monday, Tuesday), open in the page. */
async function openTrip(): Promise<{ s: Session; db: string; bundle: string; ids: Record<string, string> }> {
  const s = sessions.track(await start({ server: 'bridge' }));
  const bundle = join(s.folder, 'Trip.quillstow');
  const opened = (await bridgeCall(s, BRIDGE.command + 'open_or_create_notebook', { req: { path: bundle } })) as {
    root_nodes: { id: string }[];
  };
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
    const node = (await bridgeCall(s, BRIDGE.command + 'insert_node', {
      req: { kind, parent_id: ids[parent], name, position: { type: 'append' } },
    })) as { id: string };
    ids[name] = node.id;
  }
  await bridgeCall(s, BRIDGE.command + 'record_shutdown', {
    req: { flush_ok: true, failed_stores: 0, timed_out: false },
  });
  const app = (await bridgeCall(s, BRIDGE.command + 'get_app_settings')) as Record<string, unknown>;
  await bridgeCall(s, BRIDGE.command + 'set_app_settings', {
    req: { settings: { ...app, recent_bundle_paths: [bundle] } },
  });
  await openPage(s);
  await s.page.waitForSelector('main.workspace');
  await row(s.page, 'Trip').locator('.caret').click();
  await row(s.page, 'Plans').waitFor();
  return { s, db: join(bundle, 'notebook.db'), bundle, ids };
}

bridgeIt('keyboard: a group and a page inside it, with the page seeded; F2 renames', async () => {
  const { s, db, ids } = await openTrip();
  const page = s.page;
  await createByKeyboard(page, 'Trip', 'Group', 'Ideas');
  await expect.poll(() => politeText(page)).toBe('Created group Ideas');
  await createByKeyboard(page, 'Ideas', 'Page', 'First');
  await expect.poll(() => count(s, 'create_rich_text_instance')).toBe(1);
  const [pageRow] = sqliteJson(
    db,
    `SELECT p.id FROM nodes p JOIN nodes g ON p.parent_id = g.id WHERE p.name = 'First' AND g.name = 'Ideas' AND g.parent_id = '${ids.Trip}'`,
  ) as { id: string }[];
  expect(pageRow).toBeDefined();
  await expect
    .poll(() =>
      sqliteJson(db, `SELECT kind, x, y, width, height FROM canvas_instances WHERE page_id = '${pageRow!.id}'`),
    )
    .toEqual([{ kind: 'rich_text', x: 40, y: 40, width: 720, height: 320 }]);
  const docs = sqliteJson(
    db,
    `SELECT d.data FROM rich_text_instances d JOIN canvas_instances i ON i.id = d.instance_id WHERE i.page_id = '${pageRow!.id}'`,
  ) as { data: string }[];
  expect(JSON.parse(docs[0]!.data)).toEqual({ type: 'doc', content: [{ type: 'heading', attrs: { level: 1 } }] });
  // The new page's text takes the typing once its editor is up; only then does the tree get it back.
  await expect
    .poll(() => page.evaluate(() => document.activeElement?.classList.contains('vx-richtext') ?? false))
    .toBe(true);
  await row(page, 'First').click();
  const before = count(s, 'rename_node');
  await page.keyboard.press('F2');
  await page.keyboard.press('Escape');
  expect(count(s, 'rename_node')).toBe(before);
  await renameByKeyboard(page, 'Opening');
  await expect
    .poll(() => sqliteJson(db, `SELECT name FROM nodes WHERE id = '${pageRow!.id}'`))
    .toEqual([{ name: 'Opening' }]);
  expect(unexpectedProblems(s)).toEqual([]);
  await settled(s);
});

// Nested rows sit inside the drag kit's list items, whose own key listeners claim Enter and Space
// for a keyboard drag unless the row answers them first.
bridgeIt('keyboard: Enter selects a nested page row and opens its page; Space opens its menu', async () => {
  const { s } = await openTrip();
  const page = s.page;
  await row(page, 'Plans').locator('.caret').click();
  await row(page, 'Packing').focus();
  await page.keyboard.press('Enter');
  await expect.poll(() => row(page, 'Packing').getAttribute('aria-selected')).toBe('true');
  await page.locator('[role="region"][aria-label="Page"]').waitFor();
  await page.keyboard.press(' ');
  await expect(page.getByRole('menu', { name: 'Actions for Packing' }).isVisible()).resolves.toBe(true);
  await page.keyboard.press('Escape');
  expect(count(s, 'move_node')).toBe(0);
  expect(unexpectedProblems(s)).toEqual([]);
  await settled(s);
});

// The drag watches the gap the list opens (see dragRowBefore), which takes many looks on a loaded machine.
bridgeIt(
  'mouse: a page dropped second in another group is stored in the order shown, and survives a reload',
  { timeout: 180_000 },
  async () => {
    const { s, db, ids } = await openTrip();
    const page = s.page;
    await row(page, 'Plans').locator('.caret').click();
    // The list opens before its rows arrive: a click aimed below it waits until they stand.
    await row(page, 'Budget').waitFor();
    await row(page, 'Days').locator('.caret').click();
    await row(page, 'Tuesday').waitFor();
    await dragRowBefore(page, 'Budget', 'Tuesday');
    await expect.poll(() => count(s, 'move_node'), { timeout: 5000 }).toBe(1);
    const stored = () =>
      (
        sqliteJson(db, `SELECT name FROM nodes WHERE parent_id = '${ids.Days}' ORDER BY position`) as { name: string }[]
      ).map((r) => r.name);
    await expect.poll(stored).toEqual(['Monday', 'Budget', 'Tuesday']);
    await expect
      .poll(() => shownOrder(page))
      .toEqual(['Trip', 'Plans', 'Packing', 'Days', 'Monday', 'Budget', 'Tuesday']);
    await page.reload();
    await page.waitForSelector('main.workspace');
    await row(page, 'Trip').locator('.caret').click();
    await row(page, 'Days').locator('.caret').click();
    await row(page, 'Plans').locator('.caret').click();
    await expect
      .poll(() => shownOrder(page))
      .toEqual(['Trip', 'Plans', 'Packing', 'Days', 'Monday', 'Budget', 'Tuesday']);
    // "m" and "At end".
    await row(page, 'Packing').focus();
    await page.keyboard.press('m');
    await page.getByRole('menuitem', { name: 'Days (group)' }).click();
    await page.getByRole('menuitem', { name: 'At end' }).click();
    await expect.poll(stored).toEqual(['Monday', 'Budget', 'Tuesday', 'Packing']);
    expect(unexpectedProblems(s)).toEqual([]);
    await settled(s);
  },
);

bridgeIt(
  'actions: archive with a note, the archive file, retrieve, export, delete stages and the frame setting',
  async () => {
    const { s, db, bundle, ids } = await openTrip();
    const page = s.page;
    await row(page, 'Plans').click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Archive…' }).click();
    await page.getByRole('menuitem', { name: 'Other…' }).click();
    const note = page.getByLabel('Archive reason note for group Plans');
    await note.fill('  moved away  ');
    await note.press('Enter');
    await expect
      .poll(() =>
        sqliteJson(db, `SELECT is_archived, archive_reason, archive_note FROM nodes WHERE id = '${ids.Plans}'`),
      )
      .toEqual([{ is_archived: 1, archive_reason: 'other', archive_note: 'moved away' }]);
    const archive = join(bundle, '.archive', `${ids.Plans}.tar.gz`);
    expect(execFileSync('tar', ['-tzf', archive], { encoding: 'utf8' }).trim()).not.toBe('');
    await row(page, 'Plans').click({ button: 'right' });
    expect(await page.getByRole('menu', { name: 'Actions for Plans' }).getByRole('menuitem').allTextContents()).toEqual(
      ['Retrieve from Archive', 'Export…'],
    );
    await page.getByRole('menuitem', { name: 'Retrieve from Archive' }).click();
    expect(count(s, 'retrieve_node')).toBe(0);
    await page.getByRole('menuitem', { name: 'Confirm — discards the archive reason and note' }).click();
    await expect
      .poll(() => sqliteJson(db, `SELECT is_archived FROM nodes WHERE id = '${ids.Plans}'`))
      .toEqual([{ is_archived: 0 }]);
    await page.locator('.tree-toolbar [data-action="export"]').click();
    await expect.poll(() => politeText(page)).toMatch(/^Exported group Plans to .*migrate-.*\.tar\.gz$/);
    const exported = (await politeText(page)).replace(/^Exported group Plans to /, '');
    expect(existsSync(exported)).toBe(true);
    await row(page, 'Plans').locator('.caret').click();
    await row(page, 'Budget').click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Hide canvas frames on this page' }).click();
    await expect
      .poll(() => sqliteJson(db, `SELECT settings FROM nodes WHERE id = '${ids.Budget}'`))
      .toEqual([{ settings: '{"hideCanvasFrames":true}' }]);
    await row(page, 'Budget').click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Show canvas frames on this page' }).click();
    await expect
      .poll(() => sqliteJson(db, `SELECT settings FROM nodes WHERE id = '${ids.Budget}'`))
      .toEqual([{ settings: null }]);
    await row(page, 'Trip').click();
    const remove = page.locator('.tree-toolbar [data-action="delete"]');
    await remove.click();
    await remove.click();
    expect(await remove.textContent()).toMatch(/^Confirm — /);
    // The stage falls back 3 s after the second press (its exact timing is proven under the page's clock).
    await expect.poll(() => remove.textContent(), { timeout: 15_000 }).toBe('Delete');
    for (let i = 0; i < 3; i++) await remove.click();
    await expect.poll(() => sqliteJson(db, 'SELECT count(*) AS n FROM nodes')).toEqual([{ n: 0 }]);
    expect(unexpectedProblems(s)).toEqual([]);
    await settled(s);
  },
);
