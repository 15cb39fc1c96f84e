// needs: qs_test_bridge
// Notebook links in rich text against the test bridge: "[[" opens the picker, the keys walk this
// notebook down to a canvas on another page and insert its link (judged by sqlite3 and jq on the
// stored document), Ctrl+Enter follows it to that page and canvas, and a link whose canvas was
// deleted says so; in hover mode a link looks like one only under the pointer.
import { join } from 'node:path';
import { expect } from 'vitest';
import { bridgeIt, sessionPerTest, treeRow } from './harness';
import { call, canvas, isSelected, newSession, openSheet, poll, settled, showSheet } from './canvasSupport';
import { addText, editor, enter, stored } from './richTextSupport';

const sessions = sessionPerTest();

bridgeIt(
  'a notebook link is picked with the keys, followed with Ctrl+Enter, and reports a deleted target',
  async () => {
    const s = sessions.track(await newSession());
    let id = '';
    let target = '';
    const { db } = await openSheet(s, join(s.folder, 'Atlas.quillstow'), async (pageId) => {
      id = await addText(s, pageId);
      const root = ((await call(s, 'get_children', { parent_id: null })) as { id: string }[])[0]!.id;
      const other = (await call(s, 'insert_node', {
        kind: 'page',
        parent_id: root,
        name: 'Target',
        position: { type: 'append' },
      })) as { id: string };
      target = await addText(s, other.id, { x: 80, y: 60, width: 300, height: 200 });
      const goal = { type: 'doc', content: [{ type: 'paragraph', content: [{ type: 'text', text: 'Goal' }] }] };
      await call(s, 'set_rich_text_instance_doc', { instance_id: target, data: JSON.stringify(goal) });
    });
    const page = s.page;
    await poll(() => editor(page, id).getAttribute('contenteditable')).toBe('true');
    await enter(page, id);
    await page.keyboard.type('See [[');
    await poll(() => page.getByText('Notebook link — choose a notebook').isVisible()).toBe(true);
    const list = page.getByRole('listbox');
    await poll(() => list.getAttribute('aria-label')).toBe('Link to a notebook');
    await poll(() => list.getByRole('option').allTextContents()).toEqual(['This notebook']);
    await poll(() => list.evaluate((el) => el === document.activeElement)).toBe(true);
    await page.keyboard.press('ArrowRight');
    await poll(() => list.getAttribute('aria-label')).toBe('Link to a page in This notebook');
    await poll(() => list.getByRole('option').allTextContents()).toEqual(['Sheet', 'Target']);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowRight');
    await poll(() => list.getAttribute('aria-label')).toBe('Link to a canvas in Target');
    await poll(() => list.getByRole('option').allTextContents()).toEqual(['Goal']);
    await page.keyboard.press('Enter');
    const atom = {
      type: 'notebook_link',
      attrs: { canvasId: target, labelSnapshot: 'Goal', notebookId: '', notebookLabelSnapshot: '' },
    };
    await poll(() => stored(db, id)).toEqual({
      type: 'doc',
      content: [{ type: 'paragraph', attrs: { align: 'left' }, content: [{ type: 'text', text: 'See ' }, atom] }],
    });
    expect(target).toHaveLength(36);

    // The cursor sits after the atom: Ctrl+Enter goes to its page and selects the canvas there.
    await page.keyboard.press('Control+Enter');
    await poll(() => treeRow(page, 'Target').getAttribute('aria-selected')).toBe('true');
    await poll(() => isSelected(page, target)).toBe(true);

    await call(s, 'delete_instance', { id: target });
    await showSheet(page);
    await enter(page, id);
    await page.keyboard.press('End');
    await page.keyboard.press('Control+Enter');
    await poll(() => page.getByText("This link's target no longer exists.").count()).toBeGreaterThan(0);
    expect(await canvas(page, id).count()).toBe(1);
    await settled(s);
  },
);

bridgeIt('in hover mode a link looks like one only under the pointer', async () => {
  const s = sessions.track(await newSession());
  const bundle = join(s.folder, 'Atlas.quillstow');
  let id = '';
  await openSheet(s, bundle, async (pageId) => {
    const settings = (await call(s, 'get_bundle_settings', { bundle_root: bundle })) as Record<string, unknown>;
    await call(s, 'set_bundle_settings', {
      bundle_root: bundle,
      settings: { ...settings, link_highlight_mode: 'hover' },
    });
    id = await addText(s, pageId);
    const link = [{ type: 'link', attrs: { href: 'https://example.com' } }];
    const doc = {
      type: 'doc',
      content: [
        {
          type: 'paragraph',
          content: [
            { type: 'text', text: 'plain ' },
            { type: 'text', text: 'linked', marks: link },
          ],
        },
      ],
    };
    await call(s, 'set_rich_text_instance_doc', { instance_id: id, data: JSON.stringify(doc) });
  });
  const page = s.page;
  const linked = canvas(page, id).locator('[data-rt-drawn] [data-rt-brick="linked"]');
  const decoration = () => linked.evaluate((el) => getComputedStyle(el).textDecorationLine);
  await poll(() => linked.count()).toBe(1);
  await poll(decoration).toBe('none');
  const at = (await linked.boundingBox())!;
  await page.mouse.move(at.x + at.width / 2, at.y + at.height / 2);
  await poll(decoration).toBe('underline');
  const plain = (await canvas(page, id).locator('[data-rt-drawn] [data-rt-brick="plain"]').boundingBox())!;
  await page.mouse.move(plain.x + plain.width / 2, plain.y + plain.height / 2);
  await poll(decoration).toBe('none');
  await settled(s);
});
