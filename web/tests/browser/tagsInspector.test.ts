// needs: qs_test_bridge
// The item inspector in Chromium against the test bridge, with sqlite3 judging what the notebook
// stored: applying, creating and removing tags on a page, a canvas as the target, metadata seeded
// through set_item_meta, the settings that differ from their defaults, the combobox's ARIA wiring
// and keys, and names whose fold keeps compatibility characters.
import { join } from 'node:path';
import { expect } from 'vitest';
import { bridgeIt, politeText, sessionPerTest, sqliteJson } from './harness';
import { box, call, canvas, isSelected, newSession, openSheet, poll, settled } from './canvasSupport';
import { applyTag, createTag, inspector, optionNames, rail, sparePages, storeSettings, type Tag } from './tagSupport';

const sessions = sessionPerTest();

bridgeIt(
  'the inspector: suggestions, apply, create, remove, a canvas as target, metadata and settings',
  { timeout: 150_000 },
  async () => {
    const s = sessions.track(await newSession());
    let sketch = '';
    let tags: Record<string, Tag> = {};
    const { db, pageId } = await openSheet(s, join(s.folder, 'Atlas.quillstow'), async (sheet) => {
      const spares = await sparePages(s, sheet, 4);
      for (const name of [
        'travel',
        'train',
        'trip',
        'tram',
        'trek',
        'trail',
        'tractor',
        'trance',
        'trivia',
        'tree',
        'other',
      ])
        tags[name] = await createTag(s, name);
      for (const spare of spares) await applyTag(s, tags.travel!, 'node', spare);
      for (const spare of spares.slice(0, 2)) {
        await applyTag(s, tags.trip!, 'node', spare);
        await applyTag(s, tags.train!, 'node', spare);
      }
      await applyTag(s, tags.other!, 'node', spares[0]!);
      await call(s, 'set_item_meta', {
        source_kind: 'node',
        source_id: sheet,
        key: 'geo',
        value: { type: 'geo', lat: 38.7223, lon: -9.1393 },
      });
      await call(s, 'set_item_meta', {
        source_kind: 'node',
        source_id: sheet,
        key: 'note',
        value: { type: 'text', value: 'Lisbon, again' },
      });
      sketch = (
        (await call(s, 'create_sketch_instance', {
          page_id: sheet,
          x: 30,
          y: 40,
          width: 200,
          height: 150,
          z_index: 0,
          settings: '{}',
        })) as { id: string }
      ).id;
      await storeSettings(s, { notice_duration: 'until_dismissed', canvas_padding_px: 0, protect_group_sizes: false });
    });
    const page = s.page;
    await rail(page, 'Inspector').click();
    const panel = inspector(page);
    await poll(() => panel.locator('.target').textContent()).toBe('Page · Sheet');
    await poll(() => panel.getByText('No tags yet').count()).toBe(1);

    // Metadata as seeded, each with its pill.
    const metaRows = () =>
      panel
        .locator('.row.meta')
        .evaluateAll((rows) =>
          rows.map((r) => [
            r.querySelector('dt')!.firstChild!.textContent!.trim(),
            r.querySelector('.pill')!.textContent,
            r.querySelector('dd')!.textContent,
          ]),
        );
    await poll(metaRows).toEqual([
      ['geo', 'user', '38.7223, -9.1393'],
      ['note', 'user', 'Lisbon, again'],
    ]);
    // Only the settings that differ from their fallbacks.
    const settings = panel.getByRole('region', { name: 'Relevant Settings' });
    await poll(() => settings.locator('dt').allTextContents()).toEqual(['Protect group member sizes', 'Notices']);
    await poll(() => settings.locator('dd').allTextContents()).toEqual([
      'Off default On',
      'until dismissed default normal',
    ]);

    // "tr": at most 8, most used first, then by name.
    const input = panel.getByRole('combobox', { name: 'Add tag' });
    await input.click();
    await input.pressSequentially('tr');
    await poll(() => optionNames(panel)).toEqual([
      'travel',
      'train',
      'trip',
      'tractor',
      'trail',
      'tram',
      'trance',
      'tree',
    ]);
    await input.press('ArrowDown');
    await input.press('Enter');
    await poll(() => politeText(page)).toBe('Tag travel added');
    await poll(() => panel.locator('.chip span').allTextContents()).toEqual(['travel']);
    const stored = () =>
      sqliteJson(
        db,
        `SELECT t.name, i.source_kind FROM item_tags i JOIN tags t ON t.id = i.tag_id WHERE i.source_id = '${pageId}' ORDER BY t.name`,
      );
    expect(stored()).toEqual([{ name: 'travel', source_kind: 'node' }]);
    // Applied tags are not offered again.
    await input.pressSequentially('tr');
    await poll(() => optionNames(panel)).toEqual([
      'train',
      'trip',
      'tractor',
      'trail',
      'tram',
      'trance',
      'tree',
      'trek',
    ]);
    await input.fill('');

    // A new name creates the tag and applies it.
    await input.pressSequentially('  Road trip ');
    await input.press('Enter');
    await poll(() => politeText(page)).toBe('Tag Road trip added');
    await poll(stored).toEqual([
      { name: 'Road trip', source_kind: 'node' },
      { name: 'travel', source_kind: 'node' },
    ]);
    expect(await input.inputValue()).toBe('');

    await panel.getByRole('button', { name: 'Remove tag travel' }).click();
    await poll(() => politeText(page)).toBe('Tag travel removed');
    await poll(stored).toEqual([{ name: 'Road trip', source_kind: 'node' }]);
    await poll(() => panel.locator('.chip span').allTextContents()).toEqual(['Road trip']);

    // The canvas becomes the target while selected, in the Part's row order; the page comes back.
    const b = await box(canvas(page, sketch));
    await page.mouse.click(b.x + b.width / 2, b.y + b.height / 2);
    await poll(() => isSelected(page, sketch)).toBe(true);
    await poll(() => panel.locator('.target').textContent()).toBe('Instance · sketch');
    await poll(() => panel.getByRole('region', { name: 'Properties' }).locator('dt').allTextContents()).toEqual([
      'Type',
      'Editing',
      'Position',
      'Size',
      'Grouped',
      'Created',
      'Modified',
    ]);
    await poll(() =>
      panel
        .getByRole('region', { name: 'Properties' })
        .locator('dd')
        .allTextContents()
        .then((v) => v.slice(0, 5)),
    ).toEqual(['Sketch', 'Editable', '30, 40', '200 × 150', 'No']);
    await poll(() => panel.getByText('No embedded metadata (imported or user-added)').count()).toBe(1);
    await page.mouse.click(b.x + b.width + 120, b.y + b.height + 120);
    await poll(() => isSelected(page, sketch)).toBe(false);
    await poll(() => panel.locator('.target').textContent()).toBe('Page · Sheet');
    await poll(() => panel.locator('.chip span').allTextContents()).toEqual(['Road trip']);

    await panel.getByRole('button', { name: 'Close inspector' }).click();
    await poll(() => inspector(page).count()).toBe(0);
    await settled(s);
  },
);

bridgeIt(
  'the combobox: ARIA wiring, a pointer pick keeps the focus, and names the fold keeps',
  { timeout: 150_000 },
  async () => {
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
    await poll(attrs).toEqual({ expanded: 'true', controls: listId, active: null, autocomplete: 'list' });
    const listbox = page.locator(`#${listId}`);
    expect(await listbox.getAttribute('role')).toBe('listbox');
    expect(await listbox.getAttribute('aria-label')).toBe('Tag suggestions');
    await input.press('ArrowDown');
    await input.press('ArrowDown');
    await input.press('ArrowDown');
    const base = listId.replace(/-listbox$/, '');
    await poll(attrs).toEqual({ expanded: 'true', controls: listId, active: `${base}-opt-1`, autocomplete: 'list' });
    expect(
      await listbox.getByRole('option').evaluateAll((os) => os.map((o) => [o.id, o.getAttribute('aria-selected')])),
    ).toEqual([
      [`${base}-opt-0`, 'false'],
      [`${base}-opt-1`, 'true'],
    ]);
    await input.press('ArrowUp');
    await input.press('ArrowUp');
    await poll(attrs).toEqual({ expanded: 'true', controls: listId, active: null, autocomplete: 'list' });
    await input.press('Escape');
    await poll(attrs).toEqual({ expanded: 'false', controls: listId, active: null, autocomplete: 'list' });
    expect(await input.inputValue()).toBe('tr');

    // A pointer pick applies the tag, keeps the focus in the input and empties it.
    await input.press('ArrowDown');
    await listbox.getByRole('option', { name: /train/ }).click();
    await poll(() => politeText(page)).toBe('Tag train added');
    await poll(() => input.evaluate((el) => document.activeElement === el)).toBe(true);
    expect(await input.inputValue()).toBe('');

    // Each name is offered when typed as it is written.
    for (const name of ['한국', 'ﬁle', 'Ｔｅｓｔ']) {
      await input.fill(name);
      await poll(() => optionNames(panel)).toEqual([name]);
    }
    await input.fill('');
    expect(sqliteJson(db, `SELECT count(*) AS n FROM item_tags WHERE source_id = '${pageId}'`)).toEqual([{ n: 1 }]);
    await settled(s);
  },
);

bridgeIt(
  'a click on the page in the tree makes the page the inspector\u2019s item, though a canvas was selected before',
  async () => {
    const s = sessions.track(await newSession());
    let sketch = '';
    await openSheet(s, join(s.folder, 'Atlas.quillstow'), async (sheet) => {
      sketch = (
        (await call(s, 'create_sketch_instance', {
          page_id: sheet,
          x: 30,
          y: 40,
          width: 200,
          height: 150,
          z_index: 0,
          settings: '{}',
        })) as { id: string }
      ).id;
    });
    const page = s.page;
    const b = await box(canvas(page, sketch));
    await page.mouse.click(b.x + b.width / 2, b.y + b.height / 2);
    await poll(() => isSelected(page, sketch)).toBe(true);
    await rail(page, 'Inspector').click();
    const panel = inspector(page);
    await poll(() => panel.locator('.target').textContent()).toBe('Instance · sketch');
    // The same page's row, chosen with the pointer, then with Enter after the canvas was chosen again.
    const row = page.locator('.tree-row', { has: page.locator('.name', { hasText: /^Sheet$/ }) });
    await row.click();
    await poll(() => panel.locator('.target').textContent()).toBe('Page · Sheet');
    expect(await isSelected(page, sketch)).toBe(false);
    await page.mouse.click(b.x + b.width / 2, b.y + b.height / 2);
    await poll(() => panel.locator('.target').textContent()).toBe('Instance · sketch');
    await row.focus();
    await page.keyboard.press('Enter');
    await poll(() => panel.locator('.target').textContent()).toBe('Page · Sheet');
    await settled(s);
  },
);
