// needs: qs_test_bridge
// The tag browser in Chromium against the test bridge, with sqlite3 judging what the notebook
// stored: the filter, rename, aliases, merge by exact folded name, delete, Escape and the focus
// back on the rail, and the browser across a change of notebook.
import { join } from 'node:path';
import { expect } from 'vitest';
import { bridgeIt, openPage, sessionPerTest, sqliteJson } from './harness';
import { call, newSession, openSheet, poll, settled } from './canvasSupport';
import { applyTag, createTag, optionNames, rail, sparePages, storeSettings, tagBrowser, type Tag } from './tagSupport';

const sessions = sessionPerTest();

bridgeIt(
  'the tag browser: filter, rename, aliases, merge by exact name, delete, Escape and focus',
  { timeout: 150_000 },
  async () => {
    const s = sessions.track(await newSession());
    const t: Record<string, Tag> = {};
    const { db } = await openSheet(s, join(s.folder, 'Atlas.quillstow'), async (sheet) => {
      const spares = await sparePages(s, sheet, 3);
      for (const name of ['travel', 'eagle', 'Écho', 'zebra', 'café', 'old', '한국', 'ﬁle', 'Ｔｅｓｔ'])
        t[name] = await createTag(s, name);
      await applyTag(s, t.travel!, 'node', spares[0]!);
      await applyTag(s, t['café']!, 'node', spares[1]!);
      await applyTag(s, t.old!, 'node', spares[0]!);
      await applyTag(s, t.old!, 'node', spares[2]!);
    });
    const page = s.page;
    await rail(page, 'Tags').click();
    const panel = tagBrowser(page);
    await poll(() => panel.getByRole('heading').first().textContent()).toBe('Tags (9)');
    const filter = panel.getByRole('textbox', { name: 'Filter tags' });
    expect(await filter.evaluate((el) => document.activeElement === el)).toBe(true);
    const rowNames = () => panel.getByRole('group', { name: 'Tags' }).locator('.row .name').allTextContents();
    await filter.fill('é');
    await poll(rowNames).toEqual(['eagle', 'Écho']);
    await filter.fill('');
    await poll(() => rowNames().then((n) => n.slice(0, 3))).toEqual(['old', 'café', 'travel']);
    expect(
      await panel
        .getByRole('group', { name: 'Tags' })
        .locator('.row .count')
        .evaluateAll((cs) => cs.slice(0, 3).map((c) => c.getAttribute('aria-label'))),
    ).toEqual(['2 items', '1 item', '1 item']);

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
    await poll(() => panel.locator('.status').textContent()).toBe('Renamed to “Voyage”');
    expect(sqliteJson(db, `SELECT name FROM tags WHERE id = '${t.travel!.id}'`)).toEqual([{ name: 'Voyage' }]);
    const voyage = panel.getByRole('group', { name: 'Manage tag Voyage' });
    await poll(() => voyage.getByRole('button', { name: 'Save' }).isDisabled()).toBe(true);

    // Aliases: add, remove, and one already gone.
    const aliasInput = voyage.getByRole('textbox', { name: 'Add alias' });
    const aliases = () =>
      sqliteJson(db, `SELECT alias_name FROM tag_aliases WHERE tag_id = '${t.travel!.id}' ORDER BY alias_folded`);
    await aliasInput.fill('TX');
    await aliasInput.press('Enter');
    await poll(() => panel.locator('.status').textContent()).toBe('Alias “TX” added');
    await aliasInput.fill('journeys');
    await voyage.getByRole('button', { name: 'Add', exact: true }).click();
    await poll(aliases).toEqual([{ alias_name: 'journeys' }, { alias_name: 'TX' }]);
    await voyage.getByRole('button', { name: 'Remove alias TX' }).click();
    await poll(() => panel.locator('.status').textContent()).toBe('Alias “TX” removed');
    await poll(() => voyage.locator('.chip span').allTextContents()).toEqual(['journeys']);
    expect(aliases()).toEqual([{ alias_name: 'journeys' }]);
    await call(s, 'delete_tag_alias', { alias: 'journeys' });
    await voyage.getByRole('button', { name: 'Remove alias journeys' }).click();
    await poll(() => panel.locator('.status').textContent()).toBe('No alias “journeys” to remove');

    // Merge by the exact name in another case and with accents; three Escapes in the picker.
    const picker = voyage.getByRole('combobox', { name: 'Add tag' });
    await picker.pressSequentially('ca');
    await poll(() => optionNames(voyage)).toEqual(['café']);
    await picker.press('Escape');
    await poll(() => picker.getAttribute('aria-expanded')).toBe('false');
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
    await poll(() => confirm.locator('p').textContent()).toBe(
      'Merge “café” into “Voyage” — “café” will be deleted and its 1 application repointed.',
    );
    const applicationsOf = (id: string) =>
      (sqliteJson(db, `SELECT count(*) AS n FROM item_tags WHERE tag_id = '${id}'`) as { n: number }[])[0]!.n;
    expect([applicationsOf(t.travel!.id), applicationsOf(t['café']!.id)]).toEqual([1, 1]);
    await confirm.getByRole('button', { name: 'Confirm merge' }).click();
    await poll(() => panel.locator('.status').textContent()).toBe('1 application repointed');
    expect([applicationsOf(t.travel!.id), applicationsOf(t['café']!.id)]).toEqual([2, 0]);
    expect(sqliteJson(db, `SELECT count(*) AS n FROM tags WHERE id = '${t['café']!.id}'`)).toEqual([{ n: 0 }]);

    // Names whose fold keeps compatibility characters are found by their exact names.
    for (const name of ['한국', 'ﬁle', 'Ｔｅｓｔ']) {
      await picker.fill(name);
      await picker.press('Enter');
      await poll(() => voyage.getByRole('group', { name: 'Confirm merge' }).locator('p').textContent()).toMatch(
        new RegExp(`^Merge “${name}” into “Voyage”`),
      );
      await voyage.getByRole('group', { name: 'Confirm merge' }).getByRole('button', { name: 'Cancel' }).click();
    }

    // Delete a tag used twice.
    await panel.getByRole('button', { name: /^old/ }).click();
    const old = panel.getByRole('group', { name: 'Manage tag old' });
    await old.getByRole('button', { name: 'Delete tag' }).click();
    const confirmDelete = old.getByRole('group', { name: 'Confirm delete' });
    expect(await confirmDelete.locator('p').textContent()).toBe(
      'Delete “old” — applied to 2 items? This cannot be undone.',
    );
    await confirmDelete.getByRole('button', { name: 'Confirm delete' }).click();
    await poll(() => panel.locator('.status').textContent()).toBe('Tag “old” deleted');
    await poll(rowNames).not.toContain('old');
    expect(sqliteJson(db, `SELECT count(*) AS n FROM tags WHERE name = 'old'`)).toEqual([{ n: 0 }]);
    expect(await panel.getByText('Select a tag to rename, alias, merge, or delete it.').count()).toBe(1);

    // Closing by its button and by the rail hands the focus to the rail's tags button.
    const tagsButton = rail(page, 'Tags');
    await panel.getByRole('button', { name: 'Close tag browser' }).click();
    await poll(() => panel.count()).toBe(0);
    await poll(() => tagsButton.evaluate((el) => document.activeElement === el)).toBe(true);
    await tagsButton.click();
    await poll(() => panel.count()).toBe(1);
    await page.getByRole('button', { name: /^zebra/ }).click();
    await tagsButton.click();
    await poll(() => panel.count()).toBe(0);
    await poll(() => tagsButton.evaluate((el) => document.activeElement === el)).toBe(true);
    await tagsButton.click();
    expect(await panel.getByText('Select a tag to rename, alias, merge, or delete it.').count()).toBe(1);
    // Escape elsewhere in the browser closes it.
    await panel.getByRole('textbox', { name: 'Filter tags' }).press('Escape');
    await poll(() => panel.count()).toBe(0);
    await settled(s);
  },
);

bridgeIt(
  'a change of notebook: the browser closes with none left and the next one lists only its own tags',
  { timeout: 150_000 },
  async () => {
    const s = sessions.track(await newSession());
    const [other, atlas] = [join(s.folder, 'Other.quillstow'), join(s.folder, 'Atlas.quillstow')];
    for (const [bundle, tagName] of [
      [other, 'elsewhere'],
      [atlas, 'atlas only'],
    ] as const) {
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
    await poll(() => panel.getByRole('group', { name: 'Manage tag atlas only' }).count()).toBe(1);
    await page.getByRole('button', { name: 'Switch notebooks' }).click();
    await page.waitForSelector('.launch');
    expect(await panel.count()).toBe(0);
    await page.locator('.entry', { hasText: other }).click();
    await page.waitForSelector('main.workspace');
    await rail(page, 'Tags').click();
    await poll(() => panel.getByRole('group', { name: 'Tags' }).locator('.row .name').allTextContents()).toEqual([
      'elsewhere',
    ]);
    expect(await panel.getByText('Select a tag to rename, alias, merge, or delete it.').count()).toBe(1);
    await settled(s);
  },
);
