// needs: qs_test_bridge
// A notebook link into another notebook against the test bridge: picked through the catalog's
// levels, then followed after that notebook's database was made unreadable, ending on the launch
// screen with the open error.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { expect } from 'vitest';
import { bridgeIt, sessionPerTest } from './harness';
import { call, newSession, openSheet, poll, settled } from './canvasSupport';
import { addText, editor, enter, stored } from './richTextSupport';

const sessions = sessionPerTest();

bridgeIt(
  'a link into another notebook that has since become unreadable ends on the launch screen with the open error',
  async () => {
    const s = sessions.track(await newSession());
    const other = join(s.folder, 'Other.quillstow');
    const opened = (await call(s, 'open_or_create_notebook', { path: other })) as { root_nodes: { id: string }[] };
    const root = opened.root_nodes[0]!.id;
    await call(s, 'rename_node', { node_id: root, new_name: 'Other' });
    const far = (await call(s, 'insert_node', {
      kind: 'page',
      parent_id: root,
      name: 'Far',
      position: { type: 'append' },
    })) as { id: string };
    const target = await addText(s, far.id, { width: 300, height: 200 });
    // Opened again, so the catalog's snapshot holds its page and canvas.
    await call(s, 'open_notebook', { path: other });
    let id = '';
    const { db } = await openSheet(s, join(s.folder, 'Atlas.quillstow'), async (pageId) => {
      id = await addText(s, pageId);
    });
    const page = s.page;
    await poll(() => editor(page, id).getAttribute('contenteditable')).toBe('true');
    await enter(page, id);
    await page.keyboard.type('[[');
    const list = page.getByRole('listbox');
    await poll(() => list.getByRole('option').allTextContents()).toEqual(['This notebook', 'Other']);
    await poll(() => list.evaluate((el) => el === document.activeElement)).toBe(true);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowRight');
    await poll(() => list.getByRole('option').allTextContents()).toEqual(['Far']);
    await page.keyboard.press('ArrowRight');
    await poll(() => list.getByRole('option').allTextContents()).toEqual(['Text']);
    await page.keyboard.press('Enter');
    const catalog = (await call(s, 'get_notebook_catalog')) as { entries: { notebook_id: string; path: string }[] };
    const notebookId = catalog.entries.find((e) => e.path === other)?.notebook_id;
    expect(notebookId).toHaveLength(36);
    const atom = {
      type: 'notebook_link',
      attrs: { canvasId: target, labelSnapshot: 'Text', notebookId, notebookLabelSnapshot: 'Other' },
    };
    await poll(() => stored(db, id)).toEqual({
      type: 'doc',
      content: [{ type: 'paragraph', attrs: { align: 'left' }, content: [atom] }],
    });

    execFileSync('sqlite3', [join(other, 'notebook.db'), 'PRAGMA user_version = 20']);
    await page.keyboard.press('Control+Enter');
    await page.waitForSelector('.launch');
    await poll(() => page.locator('.launch-error').textContent()).toMatch(/^openExistingNotebook: ./);
    await settled(s);
  },
);
