// needs: qs_test_bridge
// A new page and a new form, made by keys alone: the new page's empty opening text is a level-1
// heading, and its "Type here" is drawn at the size the toolbar names for it; the new form's first
// canvas, its answer box, holds body text (the stored document, read with sqlite3 and jq), and
// its "Type here" is drawn at the body size the toolbar names.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { afterAll, expect } from 'vitest';
import type { Page } from 'playwright-core';
import { bridgeIt, sessionPerTest, sqliteJson, stopBrowser, treeRow } from './harness';
import { newSession, openSheet, pageZoom, poll } from './canvasSupport';

afterAll(stopBrowser);
const sessions = sessionPerTest();

/** Presses `key` until the focused menu item reads `label`, then Enter. */
async function chooseByKeys(page: Page, label: string, key = 'ArrowDown'): Promise<void> {
  for (let i = 0; i < 30; i++) {
    const focused = await page.evaluate(() => document.activeElement?.textContent?.trim() ?? '');
    if (focused === label) return page.keyboard.press('Enter');
    await page.keyboard.press(key);
  }
  throw new Error(`no menu item "${label}" was reached`);
}

const CASES = [
  {
    what: 'a new page',
    make: async (page: Page) => {
      await treeRow(page, 'Atlas').focus();
      await page.keyboard.press('Shift+F10');
      await chooseByKeys(page, 'New Page');
      await page.keyboard.type('Trip');
      await page.keyboard.press('Enter');
    },
    block: 'heading',
    px: 32,
  },
  {
    what: 'a new form',
    make: async (page: Page) => {
      await page.getByRole('button', { name: 'New canvas' }).focus();
      await page.keyboard.press('Enter');
      await chooseByKeys(page, 'Form');
    },
    block: 'paragraph',
    px: 16,
  },
];

for (const c of CASES) {
  bridgeIt(`${c.what}: its empty text is stored as a ${c.block}, and "Type here" is drawn at ${c.px} px`, async () => {
    const s = sessions.track(await newSession());
    const { db, pageId } = await openSheet(s, join(s.folder, 'Atlas.quillstow'));
    const page = s.page;
    await c.make(page);

    // The new page's text canvas, as stored.
    const texts = () =>
      sqliteJson(
        db,
        `SELECT t.data FROM rich_text_instances t JOIN canvas_instances i ON i.id = t.instance_id WHERE i.page_id <> '${pageId}'`,
      ) as { data: string }[];
    await poll(() => texts().length).toBe(1);
    const first = execFileSync('jq', ['-r', '.content[0].type'], { input: texts()[0]!.data, encoding: 'utf8' }).trim();
    expect(first).toBe(c.block);

    // The hint as drawn, beside the size the toolbar shows for the empty text.
    const hint = page.locator('[data-rt-hint]');
    await hint.waitFor();
    // The keys go on into the new text: its caret is there.
    await poll(() => page.evaluate(() => document.activeElement?.closest('.vx-rt') !== null)).toBe(true);
    const size = page.getByRole('toolbar', { name: 'Formatting' }).getByRole('combobox', { name: 'Font size' });
    await poll(() => size.inputValue()).toBe(String(c.px));
    const drawn = await hint.evaluate((el) => ({
      text: el.textContent,
      px: parseFloat(getComputedStyle(el).fontSize),
      height: el.getBoundingClientRect().height,
    }));
    expect(drawn.text).toBe('Type here');
    expect(drawn.px).toBe(c.px);
    // One line of the text's own height: the line layout gives a line one and a half times its size.
    expect(Math.round(drawn.height / (await pageZoom(page)))).toBe(c.px * 1.5);
  });
}
