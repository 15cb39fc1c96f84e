// needs: qs_test_bridge
// Tags and the item inspector in Chromium against the test bridge, with sqlite3 judging what the
// notebook stored: applying, creating and removing tags on a page, the canvas as target, metadata
// seeded through set_item_meta, the settings that differ from their defaults, the tag browser's
// filter, rename, aliases, merge and delete, the combobox's ARIA wiring and keys, names whose
// fold keeps compatibility characters, and the browser across a change of notebook.
import { join } from 'node:path';
import { expect } from 'vitest';
import type { Locator, Page } from 'playwright-core';
import { BRIDGE, bridgeCall, bridgeIt, openPage, politeText, sessionPerTest, sqliteJson, type Session } from './harness';
import { box, call, canvas, isSelected, newSession, openSheet, poll, settled } from './canvasSupport';

const sessions = sessionPerTest();

interface Tag {
  id: string;
  name: string;
}

const createTag = (s: Session, name: string) => call(s, 'create_or_get_tag', { name }) as Promise<Tag>;
const applyTag = (s: Session, tag: Tag, kind: string, id: string) => call(s, 'apply_tag', { tag_id: tag.id, source_kind: kind, source_id: id });

/** Pages "Spare 1" … "Spare n" beside the sheet, for tags to be applied to. */
async function sparePages(s: Session, sheet: string, n: number): Promise<string[]> {
  const node = (await call(s, 'get_node', { node_id: sheet })) as { parent_id: string };
  const ids: string[] = [];
  for (let i = 1; i <= n; i++) {
    ids.push(((await call(s, 'insert_node', { kind: 'page', parent_id: node.parent_id, name: `Spare ${i}`, position: { type: 'append' } })) as { id: string }).id);
  }
  return ids;
}

const inspector = (page: Page) => page.getByRole('complementary', { name: 'Item inspector' });
const tagBrowser = (page: Page) => page.getByRole('region', { name: 'Tag browser' });
const optionNames = (scope: Locator) => scope.getByRole('option').locator('.name').allTextContents();
const rail = (page: Page, name: 'Tags' | 'Inspector') => page.getByRole('button', { name, exact: true });

async function storeSettings(s: Session, change: Record<string, unknown>): Promise<void> {
  const app = (await bridgeCall(s, BRIDGE.command + 'get_app_settings')) as Record<string, unknown>;
  await call(s, 'set_app_settings', { settings: { ...app, ...change } });
}

bridgeIt('the inspector: suggestions, apply, create, remove, a canvas as target, metadata and settings', async () => {
  const s = sessions.track(await newSession());
  let sketch = '';
  let tags: Record<string, Tag> = {};
  const { db, pageId } = await openSheet(s, join(s.folder, 'Atlas.quillstow'), async (sheet) => {
    const spares = await sparePages(s, sheet, 4);
    for (const name of ['travel', 'train', 'trip', 'tram', 'trek', 'trail', 'tractor', 'trance', 'trivia', 'tree', 'other']) tags[name] = await createTag(s, name);
    for (const spare of spares) await applyTag(s, tags.travel!, 'node', spare);
    for (const spare of spares.slice(0, 2)) {
      await applyTag(s, tags.trip!, 'node', spare);
      await applyTag(s, tags.train!, 'node', spare);
    }
    await applyTag(s, tags.other!, 'node', spares[0]!);
    await call(s, 'set_item_meta', { source_kind: 'node', source_id: sheet, key: 'geo', value: { type: 'geo', lat: 38.7223, lon: -9.1393 } });
    await call(s, 'set_item_meta', { source_kind: 'node', source_id: sheet, key: 'note', value: { type: 'text', value: 'Lisbon, again' } });
    sketch = ((await call(s, 'create_sketch_instance', { page_id: sheet, x: 30, y: 40, width: 200, height: 150, z_index: 0, settings: '{}' })) as { id: string }).id;
    await storeSettings(s, { notice_duration: 'until_dismissed', canvas_padding_px: 0, protect_group_sizes: false });
  });
  const page = s.page;
  await rail(page, 'Inspector').click();
  const panel = inspector(page);
  await expect.poll(() => panel.locator('.target').textContent()).toBe('Page · Sheet');
  await expect.poll(() => panel.getByText('No tags yet').count()).toBe(1);

  // Metadata as seeded, each with its pill.
  const metaRows = () => panel.locator('.row.meta').evaluateAll((rows) => rows.map((r) => [r.querySelector('dt')!.firstChild!.textContent!.trim(), r.querySelector('.pill')!.textContent, r.querySelector('dd')!.textContent]));
  await expect.poll(metaRows).toEqual([
    ['geo', 'user', '38.7223, -9.1393'],
    ['note', 'user', 'Lisbon, again'],
  ]);
  // Only the settings that differ from their fallbacks.
  const settings = panel.getByRole('region', { name: 'Relevant Settings' });
  await expect.poll(() => settings.locator('dt').allTextContents()).toEqual(['Protect group member sizes', 'Notices']);
  await expect.poll(() => settings.locator('dd').allTextContents()).toEqual(['Off default On', 'until dismissed default normal']);

  // "tr": at most 8, most used first, then by name.
  const input = panel.getByRole('combobox', { name: 'Add tag' });
  await input.click();
  await input.pressSequentially('tr');
  await expect.poll(() => optionNames(panel)).toEqual(['travel', 'train', 'trip', 'tractor', 'trail', 'tram', 'trance', 'tree']);
  await input.press('ArrowDown');
  await input.press('Enter');
  await expect.poll(() => politeText(page)).toBe('Tag travel added');
  await expect.poll(() => panel.locator('.chip span').allTextContents()).toEqual(['travel']);
  const stored = () => sqliteJson(db, `SELECT t.name, i.source_kind FROM item_tags i JOIN tags t ON t.id = i.tag_id WHERE i.source_id = '${pageId}' ORDER BY t.name`);
  expect(stored()).toEqual([{ name: 'travel', source_kind: 'node' }]);
  // Applied tags are not offered again.
  await input.pressSequentially('tr');
  await expect.poll(() => optionNames(panel)).toEqual(['train', 'trip', 'tractor', 'trail', 'tram', 'trance', 'tree', 'trek']);
  await input.fill('');

  // A new name creates the tag and applies it.
  await input.pressSequentially('  Road trip ');
  await input.press('Enter');
  await expect.poll(() => politeText(page)).toBe('Tag Road trip added');
  await expect.poll(stored).toEqual([{ name: 'Road trip', source_kind: 'node' }, { name: 'travel', source_kind: 'node' }]);
  expect(await input.inputValue()).toBe('');

  await panel.getByRole('button', { name: 'Remove tag travel' }).click();
  await expect.poll(() => politeText(page)).toBe('Tag travel removed');
  await expect.poll(stored).toEqual([{ name: 'Road trip', source_kind: 'node' }]);
  await expect.poll(() => panel.locator('.chip span').allTextContents()).toEqual(['Road trip']);

  // The canvas becomes the target while selected, in the Part's row order; the page comes back.
  const b = await box(canvas(page, sketch));
  await page.mouse.click(b.x + b.width / 2, b.y + b.height / 2);
  await poll(() => isSelected(page, sketch)).toBe(true);
  await expect.poll(() => panel.locator('.target').textContent()).toBe('Instance · sketch');
  await expect.poll(() => panel.getByRole('region', { name: 'Properties' }).locator('dt').allTextContents()).toEqual(['Type', 'Editing', 'Position', 'Size', 'Grouped', 'Created', 'Modified']);
  await expect.poll(() => panel.getByRole('region', { name: 'Properties' }).locator('dd').allTextContents().then((v) => v.slice(0, 5))).toEqual(['Sketch', 'Editable', '30, 40', '200 × 150', 'No']);
  await expect.poll(() => panel.getByText('No embedded metadata (imported or user-added)').count()).toBe(1);
  await page.mouse.click(b.x + b.width + 120, b.y + b.height + 120);
  await poll(() => isSelected(page, sketch)).toBe(false);
  await expect.poll(() => panel.locator('.target').textContent()).toBe('Page · Sheet');
  await expect.poll(() => panel.locator('.chip span').allTextContents()).toEqual(['Road trip']);

  await panel.getByRole('button', { name: 'Close inspector' }).click();
  await expect.poll(() => inspector(page).count()).toBe(0);
  await settled(s);
});

bridgeIt('the combobox: ARIA wiring, a pointer pick keeps the focus, and names the fold keeps', async () => {
  const s = sessions.track(await newSession());
  const { db, pageId } = await openSheet(s, join(s.folder, 'Atlas.quillstow'), async () => {
    for (const name of ['travel', 'train', '한국', 'ﬁle', 'Ｔｅｓｔ']) await createTag(s, name);
  });
  const page = s.page;
  await rail(page, 'Inspector').click();
  const panel = inspector(page);
  const input = panel.getByRole('combobox', { name: 'Add tag' });
  await input.click();
  const attrs = () =>
    input.evaluate((el) => ({
      expanded: el.getAttribute('aria-expanded'),
      controls: el.getAttribute('aria-controls'),
      active: el.getAttribute('aria-activedescendant'),
      autocomplete: el.getAttribute('aria-autocomplete'),
    }));
  const listId = (await attrs()).controls!;
  expect(listId).toMatch(/^tag-combo-[0-9a-z]{6}-listbox$/);
  expect(await attrs()).toEqual({ expanded: 'false', controls: listId, active: null, autocomplete: 'list' });
  await input.pressSequentially('tr');
  await expect.poll(attrs).toEqual({ expanded: 'true', controls: listId, active: null, autocomplete: 'list' });
  const listbox = page.locator(`#${listId}`);
  expect(await listbox.getAttribute('role')).toBe('listbox');
  expect(await listbox.getAttribute('aria-label')).toBe('Tag suggestions');
  await input.press('ArrowDown');
  await input.press('ArrowDown');
  await input.press('ArrowDown');
  const base = listId.replace(/-listbox$/, '');
  await expect.poll(attrs).toEqual({ expanded: 'true', controls: listId, active: `${base}-opt-1`, autocomplete: 'list' });
  expect(await listbox.getByRole('option').evaluateAll((os) => os.map((o) => [o.id, o.getAttribute('aria-selected')]))).toEqual([
    [`${base}-opt-0`, 'false'],
    [`${base}-opt-1`, 'true'],
  ]);
  await input.press('ArrowUp');
  await input.press('ArrowUp');
  await expect.poll(attrs).toEqual({ expanded: 'true', controls: listId, active: null, autocomplete: 'list' });
  await input.press('Escape');
  await expect.poll(attrs).toEqual({ expanded: 'false', controls: listId, active: null, autocomplete: 'list' });
  expect(await input.inputValue()).toBe('tr');

  // A pointer pick applies the tag, keeps the focus in the input and empties it.
  await input.press('ArrowDown');
  await listbox.getByRole('option', { name: /train/ }).click();
  await expect.poll(() => politeText(page)).toBe('Tag train added');
  expect(await input.evaluate((el) => document.activeElement === el)).toBe(true);
  expect(await input.inputValue()).toBe('');

  // Each name is offered when typed as it is written.
  for (const name of ['한국', 'ﬁle', 'Ｔｅｓｔ']) {
    await input.fill(name);
    await expect.poll(() => optionNames(panel)).toEqual([name]);
  }
  await input.fill('');
  expect(sqliteJson(db, `SELECT count(*) AS n FROM item_tags WHERE source_id = '${pageId}'`)).toEqual([{ n: 1 }]);
  await settled(s);
});

bridgeIt('the tag browser: filter, rename, aliases, merge by exact name, delete, Escape and focus', async () => {
  const s = sessions.track(await newSession());
  const t: Record<string, Tag> = {};
  const { db } = await openSheet(s, join(s.folder, 'Atlas.quillstow'), async (sheet) => {
    const spares = await sparePages(s, sheet, 3);
    for (const name of ['travel', 'eagle', 'Écho', 'zebra', 'café', 'old', '한국', 'ﬁle', 'Ｔｅｓｔ']) t[name] = await createTag(s, name);
    await applyTag(s, t.travel!, 'node', spares[0]!);
    await applyTag(s, t['café']!, 'node', spares[1]!);
    await applyTag(s, t.old!, 'node', spares[0]!);
    await applyTag(s, t.old!, 'node', spares[2]!);
  });
  const page = s.page;
  await rail(page, 'Tags').click();
  const panel = tagBrowser(page);
  await expect.poll(() => panel.getByRole('heading').first().textContent()).toBe('Tags (9)');
  const filter = panel.getByRole('textbox', { name: 'Filter tags' });
  expect(await filter.evaluate((el) => document.activeElement === el)).toBe(true);
  const rowNames = () => panel.getByRole('group', { name: 'Tags' }).locator('.row .name').allTextContents();
  await filter.fill('é');
  await expect.poll(rowNames).toEqual(['eagle', 'Écho']);
  await filter.fill('');
  await expect.poll(() => rowNames().then((n) => n.slice(0, 3))).toEqual(['old', 'café', 'travel']);
  expect(await panel.getByRole('group', { name: 'Tags' }).locator('.row .count').evaluateAll((cs) => cs.slice(0, 3).map((c) => c.getAttribute('aria-label')))).toEqual(['2 items', '1 item', '1 item']);

  // Rename.
  await panel.getByRole('button', { name: /^travel/ }).click();
  const editor = panel.getByRole('group', { name: 'Manage tag travel' });
  const nameInput = editor.getByLabel('Name', { exact: true });
  const save = editor.getByRole('button', { name: 'Save' });
  expect(await save.isDisabled()).toBe(true);
  await nameInput.fill('  travel ');
  expect(await save.isDisabled()).toBe(true);
  await nameInput.fill('Voyage');
  await save.click();
  await expect.poll(() => panel.locator('.status').textContent()).toBe('Renamed to “Voyage”');
  expect(sqliteJson(db, `SELECT name FROM tags WHERE id = '${t.travel!.id}'`)).toEqual([{ name: 'Voyage' }]);
  const voyage = panel.getByRole('group', { name: 'Manage tag Voyage' });
  await expect.poll(() => voyage.getByRole('button', { name: 'Save' }).isDisabled()).toBe(true);

  // Aliases: add, remove, and one already gone.
  const aliasInput = voyage.getByRole('textbox', { name: 'Add alias' });
  const aliases = () => sqliteJson(db, `SELECT alias_name FROM tag_aliases WHERE tag_id = '${t.travel!.id}' ORDER BY alias_folded`);
  await aliasInput.fill('TX');
  await aliasInput.press('Enter');
  await expect.poll(() => panel.locator('.status').textContent()).toBe('Alias “TX” added');
  await aliasInput.fill('journeys');
  await voyage.getByRole('button', { name: 'Add', exact: true }).click();
  await expect.poll(aliases).toEqual([{ alias_name: 'journeys' }, { alias_name: 'TX' }]);
  await voyage.getByRole('button', { name: 'Remove alias TX' }).click();
  await expect.poll(() => panel.locator('.status').textContent()).toBe('Alias “TX” removed');
  await expect.poll(() => voyage.locator('.chip span').allTextContents()).toEqual(['journeys']);
  expect(aliases()).toEqual([{ alias_name: 'journeys' }]);
  await call(s, 'delete_tag_alias', { alias: 'journeys' });
  await voyage.getByRole('button', { name: 'Remove alias journeys' }).click();
  await expect.poll(() => panel.locator('.status').textContent()).toBe('No alias “journeys” to remove');

  // Merge by the exact name in another case and with accents; three Escapes in the picker.
  const picker = voyage.getByRole('combobox', { name: 'Add tag' });
  await picker.pressSequentially('ca');
  await expect.poll(() => optionNames(voyage)).toEqual(['café']);
  await picker.press('Escape');
  await expect.poll(() => picker.getAttribute('aria-expanded')).toBe('false');
  expect(await picker.inputValue()).toBe('ca');
  await picker.press('Escape');
  expect(await picker.inputValue()).toBe('');
  await picker.press('Escape');
  expect(await panel.count()).toBe(1);
  // An alias does not count; neither does a name that is not there.
  await call(s, 'create_tag_alias', { alias: 'coffee', tag_id: t['café']!.id });
  await picker.fill('COFFEE');
  await picker.press('Enter');
  expect(await voyage.getByRole('group', { name: 'Confirm merge' }).count()).toBe(0);
  await picker.fill('CAFÉ');
  await picker.press('Enter');
  const confirm = voyage.getByRole('group', { name: 'Confirm merge' });
  await expect.poll(() => confirm.locator('p').textContent()).toBe('Merge “café” into “Voyage” — “café” will be deleted and its 1 application repointed.');
  const applicationsOf = (id: string) => (sqliteJson(db, `SELECT count(*) AS n FROM item_tags WHERE tag_id = '${id}'`) as { n: number }[])[0]!.n;
  expect([applicationsOf(t.travel!.id), applicationsOf(t['café']!.id)]).toEqual([1, 1]);
  await confirm.getByRole('button', { name: 'Confirm merge' }).click();
  await expect.poll(() => panel.locator('.status').textContent()).toBe('1 application repointed');
  expect([applicationsOf(t.travel!.id), applicationsOf(t['café']!.id)]).toEqual([2, 0]);
  expect(sqliteJson(db, `SELECT count(*) AS n FROM tags WHERE id = '${t['café']!.id}'`)).toEqual([{ n: 0 }]);

  // Names whose fold keeps compatibility characters are found by their exact names.
  for (const name of ['한국', 'ﬁle', 'Ｔｅｓｔ']) {
    await picker.fill(name);
    await picker.press('Enter');
    await expect.poll(() => voyage.getByRole('group', { name: 'Confirm merge' }).locator('p').textContent()).toMatch(new RegExp(`^Merge “${name}” into “Voyage”`));
    await voyage.getByRole('group', { name: 'Confirm merge' }).getByRole('button', { name: 'Cancel' }).click();
  }

  // Delete a tag used twice.
  await panel.getByRole('button', { name: /^old/ }).click();
  const old = panel.getByRole('group', { name: 'Manage tag old' });
  await old.getByRole('button', { name: 'Delete tag' }).click();
  const confirmDelete = old.getByRole('group', { name: 'Confirm delete' });
  expect(await confirmDelete.locator('p').textContent()).toBe('Delete “old” — applied to 2 items? This cannot be undone.');
  await confirmDelete.getByRole('button', { name: 'Confirm delete' }).click();
  await expect.poll(() => panel.locator('.status').textContent()).toBe('Tag “old” deleted');
  await expect.poll(rowNames).not.toContain('old');
  expect(sqliteJson(db, `SELECT count(*) AS n FROM tags WHERE name = 'old'`)).toEqual([{ n: 0 }]);
  expect(await panel.getByText('Select a tag to rename, alias, merge, or delete it.').count()).toBe(1);

  // Closing by its button and by the rail hands the focus to the rail's tags button.
  const tagsButton = rail(page, 'Tags');
  await panel.getByRole('button', { name: 'Close tag browser' }).click();
  await expect.poll(() => panel.count()).toBe(0);
  await expect.poll(() => tagsButton.evaluate((el) => document.activeElement === el)).toBe(true);
  await tagsButton.click();
  await expect.poll(() => panel.count()).toBe(1);
  await page.getByRole('button', { name: /^zebra/ }).click();
  await tagsButton.click();
  await expect.poll(() => panel.count()).toBe(0);
  await expect.poll(() => tagsButton.evaluate((el) => document.activeElement === el)).toBe(true);
  await tagsButton.click();
  expect(await panel.getByText('Select a tag to rename, alias, merge, or delete it.').count()).toBe(1);
  // Escape elsewhere in the browser closes it.
  await panel.getByRole('textbox', { name: 'Filter tags' }).press('Escape');
  await expect.poll(() => panel.count()).toBe(0);
  await settled(s);
});

bridgeIt('a change of notebook: the browser closes with none left and the next one lists only its own tags', async () => {
  const s = sessions.track(await newSession());
  const [other, atlas] = [join(s.folder, 'Other.quillstow'), join(s.folder, 'Atlas.quillstow')];
  for (const [bundle, tagName] of [[other, 'elsewhere'], [atlas, 'atlas only']] as const) {
    await call(s, 'open_or_create_notebook', { path: bundle });
    await createTag(s, tagName);
    await call(s, 'record_shutdown', { flush_ok: true, failed_stores: 0, timed_out: false });
  }
  await storeSettings(s, { recent_bundle_paths: [other, atlas] });
  await openPage(s);
  const page = s.page;
  await page.waitForSelector('main.workspace');
  await rail(page, 'Tags').click();
  const panel = tagBrowser(page);
  await page.getByRole('button', { name: /^atlas only/ }).click();
  await expect.poll(() => panel.getByRole('group', { name: 'Manage tag atlas only' }).count()).toBe(1);
  await page.getByRole('button', { name: 'Switch notebooks' }).click();
  await page.waitForSelector('.launch');
  expect(await panel.count()).toBe(0);
  await page.locator('.entry', { hasText: other }).click();
  await page.waitForSelector('main.workspace');
  await rail(page, 'Tags').click();
  await expect.poll(() => panel.getByRole('group', { name: 'Tags' }).locator('.row .name').allTextContents()).toEqual(['elsewhere']);
  expect(await panel.getByText('Select a tag to rename, alias, merge, or delete it.').count()).toBe(1);
  await settled(s);
});
