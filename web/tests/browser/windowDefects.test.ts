// needs: qs_test_bridge
// What a first hour in the window trips over: a picture shown again after leaving its page and
// coming back, keys typed right after a toolbar press or a cell double-click while the page's task
// queue is held busy, reaching the editor in order; "New notebook…" asking in the newest recent
// notebook's folder; a read-only table saying so; rows that keep their height; search results
// naming their page.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { bridgeIt, count, createByKeyboard, openPage, sessionPerTest, sqliteJson, start, stopBrowser } from './harness';
import { call, canvas, newSession, openPages, openSheet, openSheetWithTable, poll, rows } from './canvasSupport';
import { dropPicture, usePictureFixtures } from './pictureSupport';
import { addText, editor, enter, stored as storedDoc } from './richTextSupport';
import { resultRows, searchBox, searchButton, tripsSession } from './searchSupport';

afterAll(stopBrowser);
const sessions = sessionPerTest();
usePictureFixtures();

const treeRow = (page: Page, name: string) =>
  page.locator('.tree-row', { has: page.locator('.name', { hasText: new RegExp(`^${name}$`) }) });
const shownPictures = (page: Page) =>
  page
    .locator('.vx-picture img')
    .evaluateAll(
      (imgs) => imgs.filter((i) => (i as HTMLImageElement).complete && (i as HTMLImageElement).naturalWidth > 0).length,
    );

/**
 * Keeps the page's task queue busy for `ms`: a chain of 40 ms tasks, as a loaded machine gives the
 * page. Keys sent meanwhile wait in the browser's input queue and arrive between those tasks.
 */
async function holdTasksBusy(page: Page, ms: number): Promise<void> {
  await page.evaluate((total) => {
    const until = performance.now() + total;
    const spin = () => {
      const end = performance.now() + 40;
      while (performance.now() < end) {
        // busy on purpose
      }
      if (performance.now() < until) setTimeout(spin, 0);
    };
    setTimeout(spin, 0);
  }, ms);
}

bridgeIt('a picture is drawn again after leaving its page and coming back, while the list reloads', async () => {
  const s = sessions.track(await newSession());
  const bundle = join(s.folder, 'Atlas.quillstow');
  const { db, pages } = await openPages(s, bundle, ['Sheet', 'Other']);
  const page = s.page;
  await treeRow(page, 'Atlas').locator('.caret').click();
  await treeRow(page, 'Sheet').click();
  await page.waitForSelector('.vx-page-content');
  await dropPicture(page, s, db, pages.Sheet!, 60, 40);

  for (let round = 0; round < 2; round++) {
    await treeRow(page, 'Other').click();
    await poll(() => page.locator('.vx-picture').count()).toBe(0);
    // The bytes answer after the page's instance list has been asked for again.
    const lists = count(s, 'list_instances');
    s.holdNext('get_blob_bytes');
    await treeRow(page, 'Sheet').click();
    await poll(() => count(s, 'list_instances')).toBeGreaterThan(lists);
    s.release('get_blob_bytes');
    await poll(() => shownPictures(page)).toBe(1);
    await poll(() => page.locator('.vx-picture').getByText('loading…').count()).toBe(0);
  }
  expect(rows(db, pages.Sheet!)).toHaveLength(1);
});

interface Case {
  name: string;
  button: string;
  keys: string;
  /** The stored document's first block. */
  want: unknown;
}

const CASES: Case[] = [
  {
    name: 'bullet list',
    button: 'Bullet list',
    keys: 'eggs',
    want: {
      type: 'bullet_list',
      content: [
        {
          type: 'list_item',
          content: [{ type: 'paragraph', attrs: { align: 'left' }, content: [{ type: 'text', text: 'eggs' }] }],
        },
      ],
    },
  },
  {
    name: 'italic',
    button: 'Italic',
    keys: 'abc',
    want: {
      type: 'paragraph',
      attrs: { align: 'left' },
      content: [{ type: 'text', text: 'abc', marks: [{ type: 'em' }] }],
    },
  },
];

for (const c of CASES) {
  bridgeIt(`keys typed right after the ${c.name} button reach the text in order, formatted`, async () => {
    let id = '';
    const s = sessions.track(await newSession());
    const { db } = await openSheet(s, join(s.folder, 'Atlas.quillstow'), async (pageId) => {
      id = await addText(s, pageId);
    });
    const page = s.page;
    await enter(page, id);
    // Every focus change of the text while the button is pressed: a blur hands the first keys to
    // wherever the focus went until the editor takes it back.
    await editor(page, id).evaluate((el) => {
      const w = window as unknown as { __textBlurs: number };
      w.__textBlurs = 0;
      el.addEventListener('blur', () => w.__textBlurs++);
    });
    const button = page
      .getByRole('toolbar', { name: 'Formatting' })
      .getByRole('button', { name: c.button, exact: true });
    await holdTasksBusy(page, 800);
    await button.click({ noWaitAfter: true });
    await page.keyboard.type(c.keys);
    await poll(() => (storedDoc(db, id) as { content?: unknown[] } | undefined)?.content?.[0]).toEqual(c.want);
    expect(await page.evaluate(() => (window as unknown as { __textBlurs: number }).__textBlurs)).toBe(0);
  });
}

bridgeIt('keys typed right after a cell double-click reach the cell editor in order', async () => {
  const s = sessions.track(await newSession());
  const { db, id } = await openSheetWithTable(s);
  const page = s.page;
  await poll(() => canvas(page, id).locator('td[data-r]').count()).toBe(9);
  const [first] = sqliteJson(
    db,
    `SELECT r.id FROM dataset_rows r JOIN datasets d ON d.id = r.dataset_id WHERE d.instance_id = '${id}' ORDER BY r.seq`,
  ) as { id: string }[];
  const cell = canvas(page, id).locator('td[data-r="0"][data-c="1"]');
  await cell.click();
  await holdTasksBusy(page, 800);
  // The double-click and the first key arrive before the page has run anything in between: the
  // key lands on the cell while its editor is still opening.
  await cell.evaluate((td) => {
    td.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, detail: 2 }));
    td.dispatchEvent(new KeyboardEvent('keydown', { key: '0', bubbles: true, cancelable: true }));
  });
  await page.keyboard.type('.65');
  await page.keyboard.press('Enter');
  const storedCell = () => {
    const [row] = sqliteJson(db, `SELECT cells FROM dataset_rows WHERE id = '${first!.id}'`) as { cells: string }[];
    return JSON.parse(
      execFileSync('jq', ['-c', '[.c1, (.c1 | type)]'], { input: row!.cells, encoding: 'utf8' }),
    ) as unknown;
  };
  await poll(storedCell).toEqual([0.65, 'number']);
});

it('"New notebook…" opens the save chooser in the folder of the newest recent notebook', async () => {
  const fake = readFileSync(join(import.meta.dirname, 'fakeNotebook.js'), 'utf8');
  // The newest recent notebook is gone: the start forgets it and shows the picker.
  const config = {
    appSettings: { recent_bundle_paths: ['/home/ada/Notebooks/Atlas.quillstow', '/home/ada/Old/Gone.quillstow'] },
    missing: ['/home/ada/Old/Gone.quillstow'],
  };
  const s = sessions.track(
    await start({ server: 'static', initScript: `window.__fakeConfig = ${JSON.stringify(config)};\n${fake}` }),
  );
  await openPage(s);
  await s.page.waitForSelector('.launch');
  await poll(() => s.page.locator('.entry-name').allTextContents()).toEqual(['Atlas']);
  await s.page.getByRole('button', { name: 'New notebook…' }).click();
  const asked = () =>
    s.page.evaluate(() =>
      (window as unknown as { __log: { name: string; args: unknown }[] }).__log
        .filter((c) => c.name === 'dialog.save')
        .map((c) => c.args),
    );
  await poll(asked).toEqual([{ title: 'New Notebook', defaultPath: '/home/ada/Notebooks/Notebook.quillstow' }]);
});

bridgeIt(
  'typing into a read-only table says so and names the action; its editable copy is shown and selected',
  async () => {
    const s = sessions.track(await newSession());
    let id = '';
    const { db, pageId } = await openSheet(s, join(s.folder, 'Atlas.quillstow'), async (page) => {
      // Tall enough that the copy, placed below it, starts outside the visible part of the page.
      id = (
        (await call(s, 'paste_dataset', {
          text: 'Item\tAmount\nTea\t3\nCake\t7',
          page_id: page,
          x: 24,
          y: 24,
          width: 420,
          height: 900,
          z_index: 0,
          settings: '{}',
        })) as { instance: { id: string } }
      ).instance.id;
    });
    const page = s.page;
    const cell = canvas(page, id).locator('td[data-r="1"][data-c="0"]');
    await cell.click();
    await page.keyboard.type('x');
    const TEXT = 'This is a read-only Data Table. Use “Make Editable” to edit cells.';
    await poll(() => page.locator('.vx-notice-text').allTextContents()).toContain(TEXT);

    await canvas(page, id).locator('th[data-col="c0"]').click();
    await page.getByRole('button', { name: 'Editable', exact: true }).click();
    await poll(() => rows(db, pageId).length).toBe(2);
    const copy = rows(db, pageId).find((r) => r.id !== id)!;
    await poll(() => canvas(page, copy.id).evaluate((el) => el.classList.contains('selected'))).toBe(true);
    // The copy's frame is inside the page's visible area.
    await poll(() =>
      canvas(page, copy.id).evaluate((el) => {
        const r = el.getBoundingClientRect();
        const view = el.closest('.vx-page-viewport')!;
        const v = view.getBoundingClientRect();
        return r.top >= v.top - 1 && r.top < v.bottom;
      }),
    ).toBe(true);
  },
);

it('the tree action panel and the settings dialog keep their height whatever is selected or shown', async () => {
  const fake = readFileSync(join(import.meta.dirname, 'fakeNotebook.js'), 'utf8');
  const config = {
    appSettings: { recent_bundle_paths: ['/n/Trip.quillstow'] },
    tree: [
      ['Trip', 'notebook', null],
      ['Plans', 'group', 'Trip'],
      ['Budget', 'page', 'Plans'],
    ],
  };
  const s = sessions.track(
    await start({ server: 'static', initScript: `window.__fakeConfig = ${JSON.stringify(config)};\n${fake}` }),
  );
  await openPage(s);
  const page = s.page;
  await page.waitForSelector('main.workspace');
  await treeRow(page, 'Trip').locator('.caret').click();
  await treeRow(page, 'Plans').locator('.caret').click();
  const panel = page.getByRole('toolbar', { name: 'Actions for selected item' });
  const measure = async () => ({
    panel: (await panel.boundingBox())!.height,
    firstRow: (await treeRow(page, 'Trip').boundingBox())!.y,
  });
  const seen: { panel: number; firstRow: number }[] = [];
  for (const name of ['Plans', 'Budget', 'Trip', 'Plans']) {
    await treeRow(page, name).click();
    await poll(() => panel.locator('.name').textContent()).toBe(name);
    seen.push(await measure());
  }
  expect(new Set(seen.map((m) => m.panel)).size).toBe(1);
  expect(new Set(seen.map((m) => m.firstRow)).size).toBe(1);

  await page.getByRole('button', { name: 'Settings', exact: true }).click();
  const strips: number[] = [];
  const heights: number[] = [];
  for (const tab of ['General', 'Appearance', 'Backup', 'General']) {
    await page.getByRole('tab', { name: tab }).click();
    await poll(() => page.getByRole('tab', { name: tab }).getAttribute('aria-selected')).toBe('true');
    strips.push((await page.getByRole('tablist', { name: 'Settings sections' }).boundingBox())!.y);
    heights.push((await page.locator('dialog.settings-dialog').boundingBox())!.height);
  }
  expect(new Set(strips).size).toBe(1);
  expect(new Set(heights).size).toBe(1);
});

bridgeIt('each search result names the page its hit is on, also for pages the tree has not loaded', async () => {
  const { s } = await tripsSession();
  sessions.track(s);
  const page = s.page;
  await searchButton(page).click();
  await searchBox(page).fill('colosseum');
  await poll(() => resultRows(page).count()).toBeGreaterThan(1);
  const rowsShown = async () =>
    (
      await resultRows(page).evaluateAll((rows) =>
        rows.map((r) => [
          r.querySelector('.label')?.textContent ?? '',
          r.querySelector('.page-name')?.textContent ?? '',
        ]),
      )
    ).map(([label, where]) => `${label} | ${where}`);
  // The rich text and the calendar are on "Rome itinerary" (inside a group not expanded), the
  // budget table's cell on "Budget".
  await poll(rowsShown).toEqual(
    expect.arrayContaining([
      expect.stringMatching(/^rich text.* \| on Rome itinerary$/),
      expect.stringMatching(/^cell .* \| on Budget$/),
    ]),
  );
});

bridgeIt('an empty page says what to do next, and stops saying it once a canvas is there', async () => {
  const s = sessions.track(await newSession());
  await openSheet(s, join(s.folder, 'Atlas.quillstow'));
  const page = s.page;
  const note = page.locator('.vx-page-empty');
  await poll(() => note.textContent()).toBe(
    'This page is empty. Add a canvas with “New canvas”, or drop a picture or a CSV file here.',
  );
  await page.getByRole('button', { name: 'New canvas' }).click();
  await page.getByRole('menuitem', { name: 'Sketch', exact: true }).click();
  await poll(() => page.locator('.vx-canvas').count()).toBe(1);
  await poll(() => note.count()).toBe(0);
});

bridgeIt('an empty notebook says what to do next, and stops once it has a page', async () => {
  const s = sessions.track(await newSession());
  await openPages(s, join(s.folder, 'Atlas.quillstow'), []);
  const page = s.page;
  const hint = page.locator('.tree-empty');
  await poll(() => hint.textContent()).toBe(
    'This notebook is empty. Select it above and choose “New Page” to start writing.',
  );
  await createByKeyboard(page, 'Atlas', 'Page', 'First');
  await poll(() => page.locator('.tree-row .name').allTextContents()).toContain('First');
  await poll(() => hint.count()).toBe(0);
});
