// needs: qs_test_bridge
// The toolbar rows (the tree's actions, the page's actions, the selected canvas's tools) at the
// desktop size and at a narrow window: each row is one line whatever is selected, its buttons are
// icons named by their labels, what does not fit is offered by its "More" menu in the row's order
// and does what the button does, and the menu works from the keyboard. Screenshots of the busy page
// in both themes go to the build folder.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, describe, expect } from 'vitest';
import type { Page } from 'playwright-core';
import { bridgeIt, DIST, sessionPerTest, stopBrowser } from './harness';
import { canvas, poll, said } from './canvasSupport';
import { KINDS, openBusyPage } from './everyKindSupport';
import { editor, enter, P, stored, text } from './richTextSupport';

afterAll(stopBrowser);
const sessions = sessionPerTest();

const PAGE_ROW = '[role="toolbar"][aria-label="Page actions"]';
const KIND_ROW = '[role="toolbar"][aria-label="Formatting"]';
const TREE_ROW = '[role="toolbar"][aria-label="Actions for selected item"]';
const ROWS = { page: PAGE_ROW, kind: KIND_ROW, tree: TREE_ROW } as const;

const frame = (page: Page) =>
  page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));

async function selectKind(page: Page, id: string): Promise<void> {
  await canvas(page, id).click({ position: { x: 6, y: 6 } });
  await page.waitForFunction(
    (i) => document.querySelector(`[data-vx-canvas-id="${i}"]`)?.classList.contains('selected'),
    id,
  );
  await frame(page);
}

/**
 * A row as the eye sees it: its box, the names of the controls drawn inside it (in order) and the
 * tops and bottoms of their boxes, and the names of every control it holds, drawn or not, in order.
 */
const rowSeen = (page: Page, selector: string) =>
  page.evaluate((sel) => {
    const row = document.querySelector<HTMLElement>(sel)!;
    const r = row.getBoundingClientRect();
    const nameOf = (el: HTMLElement) => {
      if (el.getAttribute('aria-label')) return el.getAttribute('aria-label')!;
      let text = '';
      const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
      for (let n = walk.nextNode(); n; n = walk.nextNode())
        if (!n.parentElement?.closest('[aria-hidden="true"]')) text += n.textContent;
      return text.replace(/\s+/g, ' ').trim();
    };
    const controls = [...row.querySelectorAll<HTMLElement>('button, select, input')].filter(
      (el) => !el.closest('[role="menu"], [role="dialog"], .vx-popover') && !el.classList.contains('vx-more-button'),
    );
    const drawn = controls.filter((el) => el.getClientRects().length > 0);
    const boxes = drawn.map((el) => el.getBoundingClientRect());
    return {
      top: r.top,
      height: r.height,
      left: r.left,
      right: r.right,
      all: controls.map(nameOf),
      drawn: drawn.map(nameOf),
      oneLine: boxes.length === 0 || Math.max(...boxes.map((b) => b.top)) < Math.min(...boxes.map((b) => b.bottom)),
      within: boxes.every(
        (b) => b.left >= r.left - 0.5 && b.right <= r.right + 0.5 && b.top >= r.top - 0.5 && b.bottom <= r.bottom + 0.5,
      ),
      more: row.querySelector('.vx-more-button') !== null,
      // Controls drawn with a text label instead of an icon (the kind rows keep some words).
      textOnly: drawn.filter((el) => el.querySelector('svg') === null).map(nameOf),
    };
  }, selector);

const more = (page: Page, selector: string) => page.locator(`${selector} .vx-more-button`);
const moreMenu = (page: Page) => page.locator('.vx-more-menu');

/** The names the row's "More" menu offers: a list's options are offered under the list's name, once. */
async function offered(page: Page): Promise<string[]> {
  return moreMenu(page).evaluate((menu) => {
    const out: string[] = [];
    for (const el of menu.querySelectorAll<HTMLElement>('[role^="menuitem"], .field')) {
      const list = el.parentElement?.closest<HTMLElement>('[role="group"][aria-label]');
      const choice = el.getAttribute('role') === 'menuitemradio' && list && list.querySelector('.heading');
      const name = choice
        ? list!.getAttribute('aria-label')!
        : el.getAttribute('role')
          ? el.textContent!.trim()
          : el.firstChild!.textContent!.trim();
      if (out.at(-1) !== name) out.push(name);
    }
    return out;
  });
}

describe.each([
  ['light', 1280],
  ['dark', 1280],
  ['light', 800],
] as const)('%s theme, %d px wide', (theme, width) => {
  bridgeIt(
    'every row is one line that keeps its height across canvas kinds, and "More" holds the rest in order',
    async () => {
      const { s, ids } = await openBusyPage(sessions, theme, width);
      const page = s.page;
      const heights: Record<string, number[]> = { page: [], kind: [], tree: [] };
      const tops: Record<string, number[]> = { page: [], kind: [], tree: [] };
      let overflowSeen = false;
      // Screenshots for a reviewer: the busy page with a rich-text canvas being edited.
      await selectKind(page, ids.text!);
      await canvas(page, ids.text!).click();
      await page.locator(`${KIND_ROW} [aria-label="Bold"]`).waitFor({ state: 'attached' });
      await frame(page);
      const dir = join(DIST, '..', 'screenshots');
      mkdirSync(dir, { recursive: true });
      await page.screenshot({ path: join(dir, `toolbars-${theme}-${width}.png`) });
      for (const kind of KINDS) {
        await selectKind(page, ids[kind]!);
        if (theme === 'light')
          await page.screenshot({
            path: join(dir, `toolbars-${kind}-${width}.png`),
            clip: { x: 0, y: 0, width, height: 140 },
          });
        for (const [name, sel] of Object.entries(ROWS)) {
          const row = await rowSeen(page, sel);
          heights[name]!.push(row.height);
          tops[name]!.push(row.top);
          // One line: every drawn control lies inside the row, all at one top.
          expect(row.within, `${name} row with the ${kind} selected: controls inside the row`).toBe(true);
          expect(row.oneLine, `${name} row with the ${kind} selected: one line`).toBe(true);
          // The drawn controls are the row's first ones; "More" offers exactly the rest, in order.
          expect(row.all.slice(0, row.drawn.length)).toEqual(row.drawn);
          expect(row.more).toBe(row.drawn.length < row.all.length);
          if (row.more) {
            overflowSeen = true;
            await more(page, sel).click();
            await moreMenu(page).waitFor();
            expect(await offered(page), `${name} row with the ${kind} selected: "More" holds the rest`).toEqual(
              row.all.slice(row.drawn.length),
            );
            if (kind === 'picture')
              await page.screenshot({ path: join(dir, `toolbars-more-${name}-${theme}-${width}.png`) });
            await page.keyboard.press('Escape');
            await moreMenu(page).waitFor({ state: 'detached' });
          }
          if (name !== 'kind') expect(row.textOnly, `${name} row: every button shows an icon`).toEqual([]);
        }
      }
      for (const name of Object.keys(ROWS)) {
        expect(new Set(heights[name]).size, `${name} row height across kinds`).toBe(1);
        expect(new Set(tops[name]).size, `${name} row place across kinds`).toBe(1);
      }
      if (width === 1280) {
        // The page keeps its share of the window with a canvas selected.
        const share = await page.evaluate(
          () => document.querySelector('.vx-page-viewport')!.getBoundingClientRect().height / window.innerHeight,
        );
        expect(share).toBeGreaterThanOrEqual(0.6);
      } else {
        expect(overflowSeen, 'the narrow window takes something out of a row').toBe(true);
      }
    },
  );
});

bridgeIt('in a narrow window, a page action chosen from "More" does what its button does', async () => {
  const { s, ids } = await openBusyPage(sessions, 'light', 640);
  const page = s.page;
  await selectKind(page, ids.picture!);
  const row = await rowSeen(page, PAGE_ROW);
  for (const name of ['Move canvases', 'Auto-layout', 'Layers'])
    expect(row.drawn, `${name} is in "More" at 640 px`).not.toContain(name);

  // A toggle: the menu shows its state and flips it.
  await more(page, PAGE_ROW).click();
  const move = moreMenu(page).getByRole('menuitemcheckbox', { name: 'Move canvases' });
  expect(await move.getAttribute('aria-checked')).toBe('false');
  await move.click();
  await moreMenu(page).waitFor({ state: 'detached' });
  await poll(() => page.locator(`${PAGE_ROW} button[title^="Move canvases"]`).getAttribute('aria-pressed')).toBe(
    'true',
  );
  await more(page, PAGE_ROW).click();
  expect(
    await moreMenu(page).getByRole('menuitemcheckbox', { name: 'Move canvases' }).getAttribute('aria-checked'),
  ).toBe('true');
  await page.keyboard.press('Escape');

  // A menu button: its own menu opens below "More", and its row runs.
  await more(page, PAGE_ROW).click();
  await moreMenu(page).getByRole('menuitem', { name: 'Auto-layout' }).click();
  const auto = page.getByRole('menu', { name: 'Auto-layout canvases' });
  await auto.waitFor();
  const moreBox = (await more(page, PAGE_ROW).boundingBox())!;
  const autoBox = (await auto.boundingBox())!;
  expect(autoBox.y).toBeGreaterThanOrEqual(moreBox.y + moreBox.height);
  expect(autoBox.x + autoBox.width).toBeLessThanOrEqual(640);
  await auto.getByRole('menuitem', { name: /^Grid/ }).click();
  await poll(async () => (await said(page)).includes('polite: Arranged in a grid: 5 canvases.')).toBe(true);

  // A disabled action stays disabled in the menu.
  await selectKind(page, ids.text!);
  await more(page, PAGE_ROW).click();
  const caption = moreMenu(page).getByRole('menuitem', { name: 'Add caption' });
  if ((await caption.count()) > 0) expect(await caption.isDisabled()).toBe(true);
  await page.keyboard.press('Escape');

  // The layers panel opens from "More".
  await more(page, PAGE_ROW).click();
  await moreMenu(page).getByRole('menuitemcheckbox', { name: 'Layers' }).click();
  await page.getByRole('dialog', { name: 'Layers' }).waitFor();
});

bridgeIt('the "More" menu works from the keyboard', async () => {
  const { s, ids } = await openBusyPage(sessions, 'light', 640);
  const page = s.page;
  await selectKind(page, ids.table!);
  const button = more(page, PAGE_ROW);
  const focused = () => page.evaluate(() => (document.activeElement as HTMLElement | null)?.textContent?.trim() ?? '');
  const isFocused = () => button.evaluate((el) => el === document.activeElement);
  for (const key of ['Enter', ' ', 'ArrowDown']) {
    await button.focus();
    await page.keyboard.press(key);
    await moreMenu(page).waitFor();
    expect(await button.getAttribute('aria-expanded')).toBe('true');
    const enabled = await moreMenu(page)
      .locator('[role^="menuitem"]:not(:disabled)')
      .evaluateAll((els) => els.map((e) => e.textContent!.trim()));
    expect(enabled.length).toBeGreaterThan(1);
    // The first enabled item takes the focus; the arrows, End and Home move among enabled items.
    await poll(focused).toBe(enabled[0]);
    await page.keyboard.press('ArrowDown');
    await poll(focused).toBe(enabled[1]);
    await page.keyboard.press('ArrowUp');
    await poll(focused).toBe(enabled[0]);
    await page.keyboard.press('ArrowUp');
    await poll(focused).toBe(enabled.at(-1));
    await page.keyboard.press('Home');
    await poll(focused).toBe(enabled[0]);
    await page.keyboard.press('End');
    await poll(focused).toBe(enabled.at(-1));
    // Escape closes and gives the focus back.
    await page.keyboard.press('Escape');
    await moreMenu(page).waitFor({ state: 'detached' });
    await poll(isFocused).toBe(true);
    expect(await button.getAttribute('aria-expanded')).toBe('false');
  }
  // Enter on an item runs it: "Move canvases" turns on.
  await button.focus();
  await page.keyboard.press('ArrowDown');
  await moreMenu(page).waitFor();
  for (let i = 0; i < 40 && (await focused()) !== 'Move canvases'; i++) await page.keyboard.press('ArrowDown');
  expect(await focused()).toBe('Move canvases');
  await page.keyboard.press('Enter');
  await moreMenu(page).waitFor({ state: 'detached' });
  await poll(() => page.locator(`${PAGE_ROW} button[title^="Move canvases"]`).getAttribute('aria-pressed')).toBe(
    'true',
  );
  await poll(isFocused).toBe(true);
  // Tab from the open menu closes it.
  await page.keyboard.press('ArrowDown');
  await moreMenu(page).waitFor();
  await page.keyboard.press('Tab');
  await moreMenu(page).waitFor({ state: 'detached' });
});

bridgeIt('in a narrow window, a text tool chosen from "More" formats the text and leaves the caret in it', async () => {
  const { s, ids, db } = await openBusyPage(sessions, 'light', 800);
  const page = s.page;
  // The busy page's text canvas is small and shows its scroll bars: the clicks go well inside its text.
  await enter(page, ids.text!, { x: 60, y: 40 });
  await page.keyboard.type('abc');
  const justify = page.locator(`${KIND_ROW} button[aria-label="Justify"]`);
  await justify.waitFor({ state: 'attached' });
  expect(await justify.isVisible()).toBe(false);
  await more(page, KIND_ROW).click();
  await moreMenu(page).getByRole('menuitemcheckbox', { name: 'Justify' }).click();
  await moreMenu(page).waitFor({ state: 'detached' });
  await poll(() => justify.getAttribute('aria-pressed')).toBe('true');
  expect(await editor(page, ids.text!).evaluate((el) => el === document.activeElement)).toBe(true);
  await page.keyboard.type('d');
  await poll(() => stored(db, ids.text!)).toEqual({
    type: 'doc',
    content: [{ ...P(text('abcd')), attrs: { align: 'justify' } }],
  });
});
