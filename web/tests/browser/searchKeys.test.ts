// needs: qs_test_bridge
// Keys and focus of the search panel in Chromium over the notebook "Trips": Enter and Escape in
// the box, repeated counts not announced again, the results list's keys, the reading switch, and
// the rail's overflow menu below 900 pixels.
import { expect } from 'vitest';
import { bridgeIt, sessionPerTest, type Session } from './harness';
import { poll, said, settled } from './canvasSupport';
import {
  answered,
  lastQueryReply,
  searchFor,
  resultRows,
  resultsList,
  searchBox,
  searchButton,
  tripsSession,
} from './searchSupport';

const sessions = sessionPerTest();

const names = (s: Session) => s.commandNames();

bridgeIt(
  'keys and focus: the list, Enter and Escape in the box, repeats, the reading switch, the narrow rail',
  { timeout: 240_000 },
  async () => {
    const { s } = await tripsSession();
    sessions.track(s);
    const page = s.page;
    await searchButton(page).click();

    // Enter searches at once and cancels the pending debounce: the page's 200 ms timers are held
    // (and their cancellations honoured) while the text is typed and Enter pressed.
    await page.evaluate(() => {
      const w = window as unknown as {
        __held: Map<number, () => void>;
        __realSet: typeof setTimeout;
        __realClear: typeof clearTimeout;
      };
      w.__held = new Map();
      w.__realSet = window.setTimeout;
      w.__realClear = window.clearTimeout;
      let next = 1_000_000;
      window.setTimeout = ((fn: () => void, ms?: number, ...rest: unknown[]) => {
        if (ms !== 200) return w.__realSet(fn, ms, ...rest);
        const id = ++next;
        w.__held.set(id, fn);
        return id;
      }) as typeof setTimeout;
      window.clearTimeout = ((id?: number) =>
        w.__held.has(id!) ? w.__held.delete(id!) : w.__realClear(id)) as typeof clearTimeout;
    });
    await searchBox(page).fill('colosseum');
    expect(await page.evaluate(() => (window as unknown as { __held: Map<number, unknown> }).__held.size)).toBe(1);
    expect(names(s)).not.toContain('parse_search_query');
    await searchBox(page).press('Enter');
    await poll(() => resultRows(page).count()).toBe(4);
    const left = await page.evaluate(() => {
      const w = window as unknown as {
        __held: Map<number, () => void>;
        __realSet: typeof setTimeout;
        __realClear: typeof clearTimeout;
      };
      window.setTimeout = w.__realSet;
      window.clearTimeout = w.__realClear;
      const n = w.__held.size;
      for (const fn of w.__held.values()) fn();
      return n;
    });
    expect(left).toBe(0);
    await answered(s);
    await settled(s);
    expect(names(s).filter((n) => n === 'parse_search_query')).toHaveLength(1);
    // The same text and count again: no second announcement.
    await searchBox(page).press('Enter');
    await poll(() => names(s).filter((n) => n === 'parse_search_query').length).toBe(2);
    await settled(s);
    // An absence has no event to wait for: this waits out the time the page would take to act.
    await new Promise((ok) => setTimeout(ok, 300));
    expect((await said(page)).filter((t) => t === 'polite: 4 results')).toHaveLength(1);

    // The list: arrows stop at the ends, Home and End jump.
    const list = resultsList(page);
    const active = () => list.getAttribute('aria-activedescendant');
    await list.focus();
    expect(await active()).toBe('search-hit-0');
    await page.keyboard.press('ArrowUp');
    expect(await active()).toBe('search-hit-0');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    expect(await active()).toBe('search-hit-2');
    await page.keyboard.press('End');
    expect(await active()).toBe('search-hit-3');
    await page.keyboard.press('ArrowDown');
    expect(await active()).toBe('search-hit-3');
    expect(await page.locator('#search-hit-3').getAttribute('aria-selected')).toBe('true');
    await page.keyboard.press('Home');
    expect(await active()).toBe('search-hit-0');

    // Enter and Space open the active hit; the panel stays open.
    const hits = lastQueryReply(s)!.hits;
    const treeSelected = () => page.locator('.tree-row.selected .name').allTextContents();
    const pageName = (id: string | null) => (id === hits.find((h) => h.cell)?.page_id ? 'Budget' : 'Rome itinerary');
    await page.keyboard.press('Enter');
    await poll(treeSelected).toEqual([pageName(hits[0]!.page_id)]);
    await list.focus();
    const budgetIndex = hits.findIndex((h) => h.cell);
    const otherIndex = hits.findIndex((h) => !h.cell);
    for (let i = 0; i < budgetIndex; i++) await page.keyboard.press('ArrowDown');
    await page.keyboard.press(' ');
    await poll(treeSelected).toEqual(['Budget']);
    expect(await searchBox(page).count()).toBe(1);
    // The page just opened has loaded before the list takes the keys again.
    await settled(s);
    const activeRow = () => list.getAttribute('aria-activedescendant');
    await list.focus();
    await page.keyboard.press('Home');
    await poll(activeRow).toBe('search-hit-0');
    for (let i = 0; i < otherIndex; i++) await page.keyboard.press('ArrowDown');
    await poll(activeRow).toBe(`search-hit-${otherIndex}`);
    await page.keyboard.press('Enter');
    await poll(treeSelected).toEqual(['Rome itinerary']);

    // Escape in the list closes the panel; the focus goes back to the rail's button.
    await list.focus();
    await page.keyboard.press('Escape');
    await poll(() => searchBox(page).count()).toBe(0);
    expect(await resultsList(page).count()).toBe(0);
    expect(await searchButton(page).evaluate((el) => el === document.activeElement)).toBe(true);
    expect(await searchButton(page).getAttribute('aria-pressed')).toBe('false');

    // Opening again starts empty; Escape in the box closes too.
    await searchButton(page).click();
    expect(await searchBox(page).inputValue()).toBe('');
    await searchBox(page).press('Escape');
    await poll(() => searchBox(page).count()).toBe(0);
    expect(await searchButton(page).evaluate((el) => el === document.activeElement)).toBe(true);

    // Plain to Advanced empties the text and the results and focuses the builder's first control.
    await searchButton(page).click();
    await searchFor(s, 'passport');
    await poll(() => resultRows(page).count()).toBe(1);
    const modes = page.getByRole('radiogroup', { name: 'Search mode' });
    expect(await modes.getByRole('radio', { name: 'Plain' }).getAttribute('aria-checked')).toBe('true');
    await modes.getByRole('radio', { name: 'Advanced' }).click();
    expect(await modes.getByRole('radio', { name: 'Advanced' }).getAttribute('aria-checked')).toBe('true');
    await poll(() => page.getByRole('heading', { name: 'Advanced search' }).count()).toBe(1);
    expect(await resultsList(page).count()).toBe(0);
    await poll(() => page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe(
      'Match mode for this group',
    );
    await modes.getByRole('radio', { name: 'Plain' }).click();
    expect(await searchBox(page).inputValue()).toBe('');
    await page.getByRole('button', { name: 'Close search', exact: true }).click();

    // Below 900 pixels the rail's overflow menu holds "Search".
    await page.setViewportSize({ width: 860, height: 700 });
    await poll(() => searchButton(page).count()).toBe(0);
    await page.getByRole('button', { name: 'More tools' }).click();
    await page.getByRole('menuitemcheckbox', { name: 'Search' }).click();
    await poll(() => searchBox(page).count()).toBe(1);
    await searchBox(page).press('Escape');
    await poll(() => searchBox(page).count()).toBe(0);
    expect(await page.getByRole('button', { name: 'More tools' }).evaluate((el) => el === document.activeElement)).toBe(
      true,
    );
  },
);
