// The picker, the tree, the settings dialog and the health panel in Chromium, driven by keyboard
// and mouse against a page-side shell that holds one notebook in memory (fakeNotebook.js) and logs
// every command: what the screens send, in which order, and what they show.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import {
  createByKeyboard,
  dragRowBefore,
  openPage,
  politeText,
  renameByKeyboard,
  sessionPerTest,
  shownOrder,
  start,
  treeRow as row,
  type Session,
} from './harness';

const sessions = sessionPerTest();
const FAKE = readFileSync(join(import.meta.dirname, 'fakeNotebook.js'), 'utf8');

interface FakeConfig {
  appSettings?: Record<string, unknown>;
  tree?: [string, 'notebook' | 'group' | 'page', string | null][];
  rootName?: string;
  missing?: string[];
  saveAnswer?: string;
  healthReport?: unknown;
  repairReply?: unknown;
}

interface Logged {
  name: string;
  args: { req?: Record<string, unknown> } & Record<string, unknown>;
}

async function withFake(config: FakeConfig): Promise<Session> {
  const s = sessions.track(
    await start({ server: 'static', initScript: `window.__fakeConfig = ${JSON.stringify(config)};\n${FAKE}` }),
  );
  await openPage(s);
  return s;
}

/** The next call of the command is answered only once `release` is called for it. */
const holdNext = (page: Page, name: string) =>
  page.evaluate((n) => (window as unknown as { __holdNext: (n: string) => void }).__holdNext(n), name);
const release = (page: Page, name: string) =>
  page.evaluate((n) => (window as unknown as { __release: (n: string) => void }).__release(n), name);

const log = (page: Page) => page.evaluate(() => (window as unknown as { __log: Logged[] }).__log);
const sent = async (page: Page, name: string) => (await log(page)).filter((c) => c.name === name);

/** A notebook with two groups holding two pages each and one loose page, the notebook row expanded. */
const TREE: FakeConfig['tree'] = [
  ['Trip', 'notebook', null],
  ['Plans', 'group', 'Trip'],
  ['Days', 'group', 'Trip'],
  ['Budget', 'page', 'Plans'],
  ['Packing', 'page', 'Plans'],
  ['Monday', 'page', 'Days'],
  ['Tuesday', 'page', 'Days'],
  ['Loose', 'page', 'Trip'],
];

async function openTrip(): Promise<Session> {
  const s = await withFake({ appSettings: { recent_bundle_paths: ['/n/Trip.quillstow'] }, tree: TREE });
  await s.page.waitForSelector('main.workspace');
  await row(s.page, 'Trip').locator('.caret').click();
  await row(s.page, 'Plans').waitFor();
  return s;
}

it('the picker lists recents newest first; "New notebook…" opens once however often it is clicked, then records the path', async () => {
  const s = await withFake({
    appSettings: { recent_bundle_paths: ['/n/Old.quillstow', '/n/Newer', '/n/Gone.quillstow'] },
    missing: ['/n/Gone.quillstow'],
    saveAnswer: '/n/Trip',
  });
  const page = s.page;
  await page.waitForSelector('.launch');
  // The start tried the newest, which is gone, and forgot it.
  await expect.poll(() => page.locator('.entry-name').allTextContents()).toEqual(['Newer', 'Old']);
  await holdNext(page, 'open_or_create_notebook');
  await page.getByRole('button', { name: 'New notebook…' }).click();
  await expect.poll(() => page.getByRole('button', { name: 'New notebook…' }).isDisabled()).toBe(true);
  await page.getByRole('button', { name: 'Open notebook…' }).click({ force: true });
  await release(page, 'open_or_create_notebook');
  await page.waitForSelector('main.workspace');
  expect((await sent(page, 'open_or_create_notebook')).map((c) => c.args.req)).toEqual([{ path: '/n/Trip.quillstow' }]);
  await expect
    .poll(async () =>
      (await sent(page, 'set_app_settings')).map(
        (c) => (c.args.req!.settings as { recent_bundle_paths: string[] }).recent_bundle_paths,
      ),
    )
    .toEqual([
      ['/n/Old.quillstow', '/n/Newer'],
      ['/n/Old.quillstow', '/n/Newer', '/n/Trip.quillstow'],
    ]);
  expect(await page.locator('.notebook-name').textContent()).toBe('Notebook');
  // Switching notebooks shows the picker again; the recent entry reopens the notebook.
  await page.getByRole('button', { name: 'Switch notebooks' }).click();
  await page.waitForSelector('.launch');
  await page.locator('.entry', { hasText: '/n/Trip.quillstow' }).click();
  await page.waitForSelector('main.workspace');
  expect((await sent(page, 'open_notebook')).map((c) => c.args.req)).toEqual([
    { path: '/n/Gone.quillstow' },
    { path: '/n/Trip.quillstow' },
  ]);
  expect(s.problems).toEqual([]);
});

it('at start a recent notebook that is gone is forgotten with the exact text', async () => {
  const s = await withFake({
    appSettings: { recent_bundle_paths: ['/n/A.quillstow', '/n/Gone.quillstow'] },
    missing: ['/n/Gone.quillstow'],
  });
  await s.page.waitForSelector('.launch');
  expect(await s.page.locator('.launch-error').textContent()).toBe(
    'That notebook no longer exists at its saved location — removed from Recent.',
  );
  const stored = await sent(s.page, 'set_app_settings');
  expect(stored.map((c) => (c.args.req!.settings as { recent_bundle_paths: string[] }).recent_bundle_paths)).toEqual([
    ['/n/A.quillstow'],
  ]);
});

it('creates a group and a page by keyboard, seeds the page, and renames in place', async () => {
  const s = await openTrip();
  const page = s.page;
  await createByKeyboard(page, 'Trip', 'Group', 'Ideas');
  await expect.poll(() => politeText(page)).toBe('Created group Ideas');
  await createByKeyboard(page, 'Ideas', 'Page', 'First');
  await expect.poll(() => politeText(page)).toBe('Created page First');
  const inserted = await sent(page, 'insert_node');
  expect(inserted.map((c) => [c.args.req!.kind, c.args.req!.name, c.args.req!.position])).toEqual([
    ['group', 'Ideas', { type: 'append' }],
    ['page', 'First', { type: 'append' }],
  ]);
  const seed = await sent(page, 'create_rich_text_instance');
  expect(seed.map((c) => c.args.req)).toEqual([
    {
      page_id: expect.stringMatching(/^page-/),
      x: 40,
      y: 40,
      width: 720,
      height: 320,
      z_index: 0,
      settings: '{}',
      page_opening: true,
    },
  ]);
  // F2 then Escape sends nothing; a trailing space is no change; a new name is stored.
  await row(page, 'First').click();
  await page.keyboard.press('F2');
  await page.keyboard.press('Escape');
  await page.keyboard.press('F2');
  await page.keyboard.press('End');
  await page.keyboard.type(' ');
  await page.keyboard.press('Enter');
  expect(await sent(page, 'rename_node')).toEqual([]);
  await renameByKeyboard(page, 'Opening');
  await expect.poll(() => politeText(page)).toBe('Renamed to Opening');
  expect((await sent(page, 'rename_node')).map((c) => c.args.req!.new_name)).toEqual(['Opening']);
  expect(s.problems).toEqual([]);
});

it('arrow keys, Home and End walk the shown rows; m moves through the two-stage menu', async () => {
  const s = await openTrip();
  const page = s.page;
  await row(page, 'Plans').locator('.caret').click();
  await row(page, 'Budget').waitFor();
  const focusedName = () => page.evaluate(() => document.activeElement?.querySelector('.name')?.textContent ?? null);
  await row(page, 'Trip').focus();
  const walk: [string, string][] = [
    ['ArrowDown', 'Plans'],
    ['ArrowDown', 'Budget'],
    ['ArrowDown', 'Packing'],
    ['ArrowDown', 'Days'],
    ['ArrowRight', 'Days'],
    ['ArrowRight', 'Monday'],
    ['ArrowLeft', 'Days'],
    ['ArrowLeft', 'Days'],
    ['End', 'Loose'],
    ['Home', 'Trip'],
    ['ArrowUp', 'Trip'],
  ];
  for (const [key, name] of walk) {
    await page.keyboard.press(key);
    await expect.poll(focusedName, { message: `${key} → ${name}` }).toBe(name);
    // Expanding loads the children; the next key waits for them to show.
    if (key === 'ArrowRight' && name === 'Days') await row(page, 'Monday').waitFor();
  }
  await row(page, 'Budget').focus();
  await page.keyboard.press('m');
  expect(await page.locator('.move-title').textContent()).toBe('Move page "Budget" to:');
  expect(
    await page.getByRole('menu', { name: 'Choose destination parent' }).getByRole('menuitem').allTextContents(),
  ).toEqual(['Trip (notebook)', 'Plans (group)', 'Days (group)']);
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  expect(await page.getByRole('menu', { name: 'Choose position' }).getByRole('menuitem').allTextContents()).toEqual([
    'Before Monday',
    'Before Tuesday',
    'At end',
  ]);
  await page.getByRole('menuitem', { name: 'At end' }).click();
  await expect.poll(() => politeText(page)).toBe('Moved Budget into Days.');
  const moves = await sent(page, 'move_node');
  expect(moves.map((c) => c.args.req)).toEqual([
    {
      node_id: expect.any(String),
      new_parent_id: expect.any(String),
      position: { type: 'after', sibling_id: expect.any(String) },
    },
  ]);
  await row(page, 'Days').locator('.caret').click();
  await expect
    .poll(() => shownOrder(page))
    .toEqual(['Trip', 'Plans', 'Packing', 'Days', 'Monday', 'Tuesday', 'Budget', 'Loose']);
  // A group's move menu leaves out the group itself.
  await row(page, 'Plans').focus();
  await page.keyboard.press('m');
  expect(
    await page.getByRole('menu', { name: 'Choose destination parent' }).getByRole('menuitem').allTextContents(),
  ).toEqual(['Trip (notebook)', 'Days (group)']);
  await page.keyboard.press('Escape');
  expect(s.problems).toEqual([]);
});

// The drag watches the gap the list opens (see dragRowBefore), which takes many looks on a loaded machine.
it(
  'a page dragged into another group lands where it was dropped; a group dropped into its own list is refused',
  { timeout: 180_000 },
  async () => {
    const s = await openTrip();
    const page = s.page;
    await row(page, 'Plans').locator('.caret').click();
    // The list opens before its rows arrive: a click aimed below it waits until they stand.
    await row(page, 'Budget').waitFor();
    await row(page, 'Days').locator('.caret').click();
    await row(page, 'Tuesday').waitFor();
    await dragRowBefore(page, 'Budget', 'Tuesday');
    await expect.poll(async () => (await sent(page, 'move_node')).length, { timeout: 5000 }).toBe(1);
    const [move] = await sent(page, 'move_node');
    const ids = await page.evaluate(() =>
      Object.fromEntries(
        [...(window as unknown as { __fakeNodes: Map<string, { name: string }> }).__fakeNodes].map(([id, n]) => [
          n.name,
          id,
        ]),
      ),
    );
    expect(move!.args.req).toEqual({
      node_id: ids.Budget,
      new_parent_id: ids.Days,
      position: { type: 'after', sibling_id: ids.Monday },
    });
    await expect.poll(() => politeText(page)).toBe('Moved Budget into Days.');
    await expect
      .poll(() => shownOrder(page))
      .toEqual(['Trip', 'Plans', 'Packing', 'Days', 'Monday', 'Budget', 'Tuesday', 'Loose']);
    // A group dropped into its own child list. The pointer cannot reach that list (it travels with
    // the dragged row), so the list gets the drop event the drag kit would send it.
    await page.evaluate((plans) => {
      const zone = document.querySelector(`.tree-row[data-node-id="${plans}"] ~ ul.tree-children`)!;
      const items = [...zone.querySelectorAll(':scope > li .tree-row')].map((r) => ({
        id: r.getAttribute('data-node-id'),
        kind: 'page',
        name: '',
      }));
      items.splice(1, 0, { id: plans, kind: 'group', name: 'Plans' });
      zone.dispatchEvent(
        new CustomEvent('finalize', {
          detail: { items, info: { trigger: 'droppedIntoZone', id: plans, source: 'pointer' } },
        }),
      );
    }, ids.Plans!);
    await expect
      .poll(() => page.evaluate(() => document.querySelector('.vx-notice-text')?.textContent ?? null))
      .toBe("Can't move Plans into its own subtree.");
    expect(await sent(page, 'move_node')).toHaveLength(1);
    expect(s.problems).toEqual([]);
  },
);

it('archive with a note, the archived row’s menu, retrieve in two presses, export, and the frame setting', async () => {
  const s = await openTrip();
  const page = s.page;
  await row(page, 'Loose').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Archive…' }).click();
  await page.getByRole('menuitem', { name: 'Other…' }).click();
  const note = page.getByLabel('Archive reason note for page Loose');
  await note.fill('  moved away  ');
  await note.press('Enter');
  await expect.poll(() => politeText(page)).toBe('Archived page Loose');
  expect((await sent(page, 'archive_node')).map((c) => [c.args.req!.reason, c.args.req!.note])).toEqual([
    ['other', 'moved away'],
  ]);
  await row(page, 'Loose').click({ button: 'right' });
  const items = page.getByRole('menu', { name: 'Actions for Loose' }).getByRole('menuitem');
  expect(await items.allTextContents()).toEqual(['Retrieve from Archive', 'Export…']);
  await page.getByRole('menuitem', { name: 'Retrieve from Archive' }).click();
  expect(await items.allTextContents()).toEqual(['Confirm — discards the archive reason and note', 'Export…']);
  expect(await sent(page, 'retrieve_node')).toEqual([]);
  await page.getByRole('menuitem', { name: 'Confirm — discards the archive reason and note' }).click();
  await expect.poll(() => politeText(page)).toBe('Retrieved page Loose');
  // The toolbar retrieves at once.
  await row(page, 'Loose').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Archive…' }).click();
  await page.getByRole('menuitem', { name: 'Superseded' }).click();
  await expect.poll(() => page.locator('.tree-toolbar [data-action="retrieve"]').count()).toBe(1);
  await page.locator('.tree-toolbar [data-action="retrieve"]').click();
  await expect.poll(async () => (await sent(page, 'retrieve_node')).length).toBe(2);
  await page.locator('.tree-toolbar [data-action="export"]').click();
  await expect
    .poll(() => politeText(page))
    .toMatch(/^Exported page Loose to \/n\/Trip\.quillstow\/\.archive\/migrate-page-\d+-1\.tar\.gz$/);
  await row(page, 'Loose').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Hide canvas frames on this page' }).click();
  await expect
    .poll(async () => (await sent(page, 'set_node_settings')).map((c) => c.args.req!.settings))
    .toEqual(['{"hideCanvasFrames":true}']);
  await row(page, 'Loose').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Show canvas frames on this page' }).click();
  await expect
    .poll(async () => (await sent(page, 'set_node_settings')).map((c) => c.args.req!.settings))
    .toEqual(['{"hideCanvasFrames":true}', null]);
  expect(s.problems).toEqual([]);
});

it('deleting the notebook node takes three presses, and the stage falls back 3 s after the second', async () => {
  const s = await openTrip();
  const page = s.page;
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 60_000);
  await row(page, 'Trip').click();
  const button = page.locator('.tree-toolbar [data-action="delete"]');
  await button.click();
  expect(await button.textContent()).toBe('Delete notebook?');
  await button.click();
  expect(await button.textContent()).toBe('Confirm — removes this notebook and 3 loaded item(s)');
  await page.clock.runFor(2900);
  expect(await button.textContent()).toBe('Confirm — removes this notebook and 3 loaded item(s)');
  await page.clock.runFor(100);
  expect(await button.textContent()).toBe('Delete');
  for (let i = 0; i < 3; i++) await button.click();
  await page.clock.runFor(10);
  await expect.poll(async () => (await sent(page, 'delete_node')).length).toBe(1);
  await expect.poll(() => page.locator('.tree-row').count()).toBe(0);
});

it('settings: the scale slider stores once on Escape, presets, padding and notebook settings, one save at a time', async () => {
  const s = await withFake({
    appSettings: { recent_bundle_paths: ['/n/Trip.quillstow'], theme: 'system', palette: 'blue', ui_scale: 100 },
    tree: TREE,
  });
  const page = s.page;
  await page.waitForSelector('main.workspace');
  // The start recorded the reopened notebook in the recent list: one save before the dialog's.
  await expect.poll(async () => (await sent(page, 'set_app_settings')).length).toBe(1);
  const dialogSaves = async () => (await sent(page, 'set_app_settings')).slice(1);
  await page.getByRole('button', { name: 'Settings' }).click();
  const slider = page.locator('.scale input[type="range"]');
  await slider.focus();
  // The presses come within the 250 ms rest on the page's clock, however slowly they arrive.
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 1000);
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('Escape');
  await expect
    .poll(async () => (await dialogSaves()).map((c) => (c.args.req!.settings as { ui_scale: number }).ui_scale))
    .toEqual([115]);
  await page.clock.runFor(1000);
  await page.clock.resume();
  expect(await dialogSaves()).toHaveLength(1);
  await page.getByRole('button', { name: 'Settings' }).click();
  const scheme = page.getByRole('group', { name: 'Scheme' });
  await scheme.getByRole('button', { name: 'Light' }).click();
  await expect.poll(() => scheme.getByRole('button', { name: 'Light' }).getAttribute('aria-pressed')).toBe('true');
  const last = async () => (await sent(page, 'set_app_settings')).at(-1)!.args.req!.settings as Record<string, unknown>;
  expect([(await last()).theme, (await last()).palette]).toEqual(['light', 'blue']);
  const padding = page.locator('.padding input');
  for (const [entered, stored] of [
    ['12.6', 13],
    ['-5', 0],
  ] as const) {
    await expect.poll(() => padding.isDisabled()).toBe(false);
    await padding.fill(entered);
    await padding.press('Tab');
    await expect.poll(async () => (await last()).canvas_padding_px).toBe(stored);
  }
  await expect.poll(() => padding.isDisabled()).toBe(false);
  const before = (await sent(page, 'set_app_settings')).length;
  await holdNext(page, 'set_app_settings');
  await page.getByLabel('Show true stored values').click();
  await page.getByLabel('Show on-canvas controls').click({ force: true });
  // An absence has no event to wait for: this waits out the time the page would take to act.
  await page.waitForTimeout(500);
  const after = (await sent(page, 'set_app_settings'))
    .slice(before)
    .map((c) => c.args.req!.settings as Record<string, unknown>);
  expect(after.map((x) => [x.show_true_stored_values, x.show_oncanvas_controls])).toEqual([[true, undefined]]);
  await release(page, 'set_app_settings');
  await page.getByLabel('Hide canvas frames in this notebook').click();
  await expect
    .poll(async () => (await sent(page, 'set_bundle_settings')).map((c) => c.args.req))
    .toEqual([{ bundle_root: '/n/Trip.quillstow', settings: expect.objectContaining({ hide_canvas_frames: true }) }]);
  expect(s.problems).toEqual([]);
});

it('health: the panel lists repairable findings with their boxes ticked and reports the repair', async () => {
  const findings = [
    { check: 'blob_refcount', severity: 'warning', detail: 'A content reference count is wrong.', repairable: true },
    { check: 'blob_orphan_file', severity: 'warning', detail: 'A content file is not referred to.', repairable: true },
  ];
  const s = await withFake({
    appSettings: { recent_bundle_paths: ['/n/Trip.quillstow'], check_notebook_on_open: false },
    tree: TREE,
    healthReport: { findings, has_critical: false },
    repairReply: {
      refused: null,
      detail: 'Repair finished.',
      backup_bytes: 4096,
      refcounts_corrected: 1,
      orphan_files_removed: 1,
      vacuumed: false,
      search_index_rebuilt: false,
      required_bytes: null,
      available_bytes: null,
      remaining: { findings: [], has_critical: false },
    },
  });
  const page = s.page;
  await page.waitForSelector('main.workspace');
  expect(await sent(page, 'check_notebook_health')).toEqual([]);
  await page.getByRole('button', { name: 'Settings' }).click();
  await page.getByRole('tab', { name: 'Backup' }).click();
  await page.getByRole('button', { name: 'Check database' }).click();
  const repairable = page.getByRole('region', { name: 'Can be repaired' });
  await repairable.waitFor();
  expect(await repairable.locator('li').allTextContents()).toEqual([
    '🟡 A content reference count is wrong.',
    '🟡 A content file is not referred to.',
  ]);
  expect(await page.getByLabel('Correct content reference counts').isChecked()).toBe(true);
  expect(await page.getByLabel('Remove content files nothing refers to').isChecked()).toBe(true);
  expect(await page.getByLabel('Reorganise the database to reclaim space').isChecked()).toBe(false);
  await page.getByRole('button', { name: 'Repair selected' }).click();
  await expect
    .poll(() => page.locator('.outcome').innerText())
    .toBe('✓ Repair finished.\n\n1 reference count(s) corrected\n\n1 unused content file(s) removed');
  expect((await sent(page, 'repair_notebook')).map((c) => c.args.req)).toEqual([
    { plan: { recompute_refcounts: true, remove_orphan_files: true, vacuum: false, rebuild_search_index: false } },
  ]);
  expect(await page.locator('.healthy').textContent()).toBe('✓ No problems found.');
});
