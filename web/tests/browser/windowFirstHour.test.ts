// needs: qs_test_bridge
// What a new person trips over in the first hour: a new page opening scrolled to where the last
// page was; the toolbar not showing the heading or bold the caret is in; a wrapping text showing a
// horizontal scroll bar or running under the vertical one; a click on a cell of a table that leaves
// the table unselected.
import { join } from 'node:path';
import { afterAll, expect } from 'vitest';
import { bridgeIt, sessionPerTest, stopBrowser, treeRow } from './harness';
import { call, canvas, isSelected, newSession, openPages, openSheet, poll, showSheet } from './canvasSupport';
import { P, addText, doc, editor, text } from './richTextSupport';

afterAll(stopBrowser);
const sessions = sessionPerTest();

const viewportTop = (page: import('playwright-core').Page) =>
  page.locator('.vx-page-viewport').evaluate((el) => Math.round(el.scrollTop));

bridgeIt('a new page opens at its top, and a page shown again opens where it was left', async () => {
  const s = sessions.track(await newSession());
  let longText = '';
  const { pages } = await openPages(s, join(s.folder, 'Atlas.quillstow'), ['Long'], async (ids) => {
    longText = await addText(s, ids.Long!, { y: 2400, height: 200 }, doc(P(text('The end of a long page.'))));
  });
  const page = s.page;
  await treeRow(page, 'Atlas').locator('.caret').click();
  await treeRow(page, 'Long').click();
  await poll(() => page.locator('.vx-canvas').count()).toBe(1);
  await page.locator('.vx-page-viewport').evaluate((el) => el.scrollTo({ top: el.scrollHeight }));
  await poll(() => viewportTop(page)).toBeGreaterThan(1000);
  const leftAt = await viewportTop(page);

  // The notebook chosen in the tree, then its "New Page".
  await treeRow(page, 'Atlas').locator('.name').click();
  await page.getByRole('toolbar', { name: 'Actions for selected item' }).locator('[data-action="new-page"]').click();
  await page.keyboard.type('Fresh');
  await page.keyboard.press('Enter');
  await poll(() => page.locator('.tree-row.selected .name').allTextContents()).toEqual(['Fresh']);
  // The long page's text is gone: the new page is the one shown.
  await poll(() => canvas(page, longText).count()).toBe(0);
  expect(await viewportTop(page)).toBe(0);

  await treeRow(page, 'Long').click();
  await poll(() => page.locator('.vx-canvas').count()).toBe(1);
  await poll(() => viewportTop(page)).toBe(leftAt);
  expect(pages.Long).toBeTruthy();
});

bridgeIt('the toolbar shows the heading and the bold the caret is in', async () => {
  const s = sessions.track(await newSession());
  let id = '';
  await openSheet(s, join(s.folder, 'Atlas.quillstow'), async (pageId) => {
    id = await addText(
      s,
      pageId,
      { x: 40, y: 40, width: 600, height: 300 },
      doc(
        { type: 'heading', attrs: { level: 1, align: 'left' }, content: [text('Title')] },
        P(text('plain words then '), text('boldword', [{ type: 'strong' }]), text(' and more plain words')),
      ),
    );
  });
  const page = s.page;
  await poll(() => editor(page, id).evaluate((el) => (el as HTMLElement).contentEditable)).toBe('true');
  // A click where the word is drawn (the text's scrolling surface lies over the drawn words).
  const brick = (word: string) => ({
    click: async () => {
      const box = (await canvas(page, id)
        .locator('[data-rt-brick]', { hasText: new RegExp(`^${word}$`) })
        .first()
        .boundingBox())!;
      await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    },
  });
  const toolbar = page.getByRole('toolbar', { name: 'Formatting' });
  const pressed = (name: string) => toolbar.getByRole('button', { name, exact: true }).getAttribute('aria-pressed');

  // One click selects the canvas, the next one places the caret in the word.
  await brick('Title').click();
  await poll(() => isSelected(page, id)).toBe(true);
  await brick('Title').click();
  await poll(() => editor(page, id).evaluate((el) => el === document.activeElement)).toBe(true);
  await poll(() => pressed('Heading 1')).toBe('true');
  expect(await pressed('Bold')).not.toBe('true');

  await brick('boldword').click();
  await poll(() => pressed('Bold')).toBe('true');
  expect(await pressed('Heading 1')).not.toBe('true');
  await brick('plain').click();
  await poll(() => pressed('Bold')).not.toBe('true');

  // A new page whose first text starts as a heading: the heading shows while it is typed into.
  const bundle = join(s.folder, 'Atlas.quillstow');
  await call(s, 'set_bundle_settings', {
    bundle_root: bundle,
    settings: { h1_default_enabled: true, page_layout_mode: 'reflow' },
  });
  await treeRow(page, 'Atlas').locator('.name').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'New Page' }).click();
  await page.keyboard.type('Diary');
  await page.keyboard.press('Enter');
  await poll(() => page.locator('.tree-row.selected .name').allTextContents()).toEqual(['Diary']);
  const first = page.locator('.vx-canvas .vx-richtext');
  await poll(() => first.evaluate((el) => el === document.activeElement).catch(() => false)).toBe(true);
  await page.keyboard.type('Hello');
  await poll(() => first.evaluate((el) => el.querySelector('h1')?.textContent ?? '')).toBe('Hello');
  await poll(() => pressed('Heading 1')).toBe('true');
});

bridgeIt('a text that wraps shows no horizontal scroll bar', async () => {
  const s = sessions.track(await newSession());
  let id = '';
  const words = Array.from({ length: 120 }, (_, i) => `word${i}`).join(' ');
  await openSheet(s, join(s.folder, 'Atlas.quillstow'), async (pageId) => {
    id = await addText(s, pageId, { width: 260, height: 160 }, doc(P(text(words)), P(text(words))));
  });
  const page = s.page;
  await poll(() => canvas(page, id).locator('[data-rt-brick]').count()).toBeGreaterThan(10);
  const host = canvas(page, id).locator('.vx-rt-host');
  // Taller than its canvas, so it scrolls down; every line wraps inside the canvas's width.
  await poll(() => host.evaluate((el) => el.scrollHeight > el.clientHeight)).toBe(true);
  expect(await host.evaluate((el) => el.scrollWidth - el.clientWidth)).toBe(0);
  for (const native of [false, true]) {
    const app = (await call(s, 'get_app_settings')) as Record<string, unknown>;
    await call(s, 'set_app_settings', { settings: { ...app, rich_text_native_scrollbar: native } });
    await page.reload();
    await showSheet(page);
    await poll(() => canvas(page, id).locator('[data-rt-brick]').count()).toBeGreaterThan(10);
    await poll(() => host.evaluate((el) => el.scrollHeight > el.clientHeight)).toBe(true);
    expect(await host.evaluate((el) => el.scrollWidth - el.clientWidth), `native bar: ${native}`).toBe(0);
    if (!native) {
      // The wrapped lines end before the painted vertical bar begins.
      const gap = await canvas(page, id).evaluate((frame) => {
        const bar = frame.querySelector('[data-rt-scroll-track="y"]')!.getBoundingClientRect();
        const right = Math.max(
          ...[...frame.querySelectorAll('[data-rt-brick]')].map((b) => b.getBoundingClientRect().right),
        );
        return bar.left - right;
      });
      expect(gap).toBeGreaterThanOrEqual(0);
    }
  }
});

bridgeIt('one click on a cell of an unselected table selects the table and focuses the cell', async () => {
  const s = sessions.track(await newSession());
  const ids: string[] = [];
  await openSheet(s, join(s.folder, 'Atlas.quillstow'), async (pageId) => {
    const pasted = (await call(s, 'paste_dataset', {
      text: 'Item\tAmount\nTea\t3\nCake\t7',
      page_id: pageId,
      x: 24,
      y: 24,
      width: 360,
      height: 200,
      z_index: 0,
      settings: '{}',
    })) as { instance: { id: string } };
    ids.push(pasted.instance.id);
    const editable = (await call(s, 'create_editable_table', {
      page_id: pageId,
      x: 420,
      y: 24,
      width: 360,
      height: 200,
      z_index: 1,
      settings: '{}',
    })) as { id: string };
    ids.push(editable.id);
  });
  const page = s.page;
  for (const id of ids) {
    const cell = canvas(page, id).locator('td[data-r="1"][data-c="0"]');
    await poll(() => cell.count()).toBe(1);
    expect(await isSelected(page, id)).toBe(false);
    await cell.click();
    await poll(() => isSelected(page, id)).toBe(true);
    await poll(() => cell.evaluate((td) => td === document.activeElement || td.contains(document.activeElement))).toBe(
      true,
    );
    await poll(() => page.getByRole('button', { name: 'Sort ascending' }).count()).toBeGreaterThan(0);
  }
});
