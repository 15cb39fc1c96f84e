// needs: qs_test_bridge
// The search panel in Chromium against the test bridge over the notebook "Trips": what each plain
// query shows (a table written from the fixture, not from the engine), each shown row against the
// search reply in the command log, the announcements, the keys and the focus, and the narrow rail.
import { expect } from 'vitest';
import type { Page } from 'playwright-core';
import { bridgeIt, sessionPerTest, type Session } from './harness';
import { poll, said, settled } from './canvasSupport';
import { lastQueryReply, resultRows, resultsList, searchBox, searchButton, shownRows, tripsSession, type LoggedHit } from './searchSupport';

const sessions = sessionPerTest();

const names = (s: Session) => s.commandNames();
const searchCount = (s: Session) => names(s).filter((n) => n === 'parse_search_query' || n === 'search_query').length;
const header = (page: Page) => page.getByRole('region', { name: 'Search results panel' }).locator('.count');

/** Types the query, lets the debounce run it, and waits for the answer to be shown. */
async function searchFor(s: Session, text: string): Promise<void> {
  const before = names(s).filter((n) => n === 'parse_search_query').length;
  await searchBox(s.page).fill(text);
  await poll(() => names(s).filter((n) => n === 'parse_search_query').length).toBe(before + 1);
  await settled(s);
}

// The row label as the Part words it, written here apart from the page's own function.
function expectedLabel(hit: LoggedHit): string {
  if (hit.cell) return `cell · ${hit.cell.column_name || `col ${hit.cell.column_index}`}${hit.cell.row_index ? ` · row ${hit.cell.row_index}` : ''}`;
  return (hit.item_kind === 'canvas' ? 'rich text' : hit.item_kind) + (hit.matched_field ? ` · ${hit.matched_field}` : '');
}

async function rowsMatchLog(s: Session): Promise<void> {
  const reply = lastQueryReply(s)!;
  expect(await shownRows(s.page)).toEqual(reply.hits.map((h) => ({ label: expectedLabel(h), snippet: h.snippet ?? '' })));
}

bridgeIt('plain queries show what the notebook holds, row by row as the reply said', { timeout: 240_000 }, async () => {
  const { s, trips } = await tripsSession();
  sessions.track(s);
  const page = s.page;
  await searchButton(page).click();
  expect(await searchButton(page).getAttribute('aria-pressed')).toBe('true');
  await poll(() => searchBox(page).evaluate((el) => el === document.activeElement)).toBe(true);

  // Blanks: no command, no list.
  const quiet = searchCount(s);
  await searchBox(page).fill('   ');
  await searchBox(page).press('Enter');
  await new Promise((ok) => setTimeout(ok, 400));
  expect(searchCount(s)).toBe(quiet);
  expect(await resultsList(page).count()).toBe(0);
  expect(await header(page).count()).toBe(0);

  await searchFor(s, 'passport');
  await poll(() => shownRows(page)).toEqual([{ label: 'cell · Item · row 1', snippet: '[passport]' }]);
  expect(await header(page).textContent()).toBe('1 result');
  await poll(() => said(page)).toContain('polite: 1 result');
  expect(await resultRows(page).first().locator('mark').allTextContents()).toEqual(['passport']);
  await rowsMatchLog(s);

  await searchFor(s, 'trastevere');
  await poll(() => shownRows(page)).toEqual([{ label: 'rich text · body', snippet: 'Visit the Colosseum at dawn, then dinner in [Trastevere].' }]);
  await rowsMatchLog(s);

  await searchFor(s, 'colosseum');
  const rows = await shownRows(page);
  expect(rows.map((r) => r.label).sort()).toEqual(['cell · Category · row 3', 'instance · tag', 'instance · title', 'rich text · body']);
  const reply = lastQueryReply(s)!;
  expect(reply.hits.map((h) => h.page_id)).not.toContain(trips.packing);
  expect(new Set(reply.hits.map((h) => h.item_id))).toEqual(new Set([trips.richText, trips.picture, trips.calendar, reply.hits.find((h) => h.cell)!.item_id]));
  expect(reply.hits.find((h) => h.cell)!.cell!.dataset_id).not.toBe('');
  await rowsMatchLog(s);

  await searchFor(s, 'widget');
  await poll(() => resultRows(page).count()).toBe(200);
  expect(await page.getByText('Showing the first 200 — more results may exist.').count()).toBe(1);
  await rowsMatchLog(s);

  await searchFor(s, 'gadget');
  await poll(() => resultRows(page).count()).toBe(199);
  expect(await page.getByText('Showing the first 200 — more results may exist.').count()).toBe(0);
  expect(await header(page).textContent()).toBe('199 results');
  await rowsMatchLog(s);

  await searchFor(s, 'zzzz');
  await poll(() => page.getByText('No results.', { exact: true }).count()).toBe(1);
  expect(await resultsList(page).count()).toBe(0);
  await poll(() => said(page)).toContain('polite: No results');
});

bridgeIt('keys and focus: the list, Enter and Escape in the box, repeats, the reading switch, the narrow rail', { timeout: 240_000 }, async () => {
  const { s } = await tripsSession();
  sessions.track(s);
  const page = s.page;
  await searchButton(page).click();

  // Enter searches at once: one parse for the text, not a second one from the debounce.
  await searchBox(page).fill('colosseum');
  await searchBox(page).press('Enter');
  await poll(() => resultRows(page).count()).toBe(4);
  await new Promise((ok) => setTimeout(ok, 500));
  await settled(s);
  expect(names(s).filter((n) => n === 'parse_search_query')).toHaveLength(1);
  // The same text and count again: no second announcement.
  await searchBox(page).press('Enter');
  await poll(() => names(s).filter((n) => n === 'parse_search_query').length).toBe(2);
  await settled(s);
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
  await list.focus();
  await page.keyboard.press('Home');
  for (let i = 0; i < otherIndex; i++) await page.keyboard.press('ArrowDown');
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
  await poll(() => page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Match mode for this group');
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
  expect(await page.getByRole('button', { name: 'More tools' }).evaluate((el) => el === document.activeElement)).toBe(true);
});

bridgeIt('the search and the tag browser take each other’s place', { timeout: 240_000 }, async () => {
  const { s } = await tripsSession();
  sessions.track(s);
  const page = s.page;
  const browser = page.getByRole('region', { name: 'Tag browser' });
  await page.getByRole('button', { name: 'Tags', exact: true }).click();
  await poll(() => browser.count()).toBe(1);
  await searchButton(page).click();
  await poll(() => browser.count()).toBe(0);
  await searchFor(s, 'passport');
  await poll(() => resultRows(page).count()).toBe(1);
  await page.getByRole('button', { name: 'Tags', exact: true }).click();
  await poll(() => browser.count()).toBe(1);
  expect(await searchBox(page).count()).toBe(0);
  expect(await resultsList(page).count()).toBe(0);
  expect(await searchButton(page).getAttribute('aria-pressed')).toBe('false');
  // Opening the search again shows the store cleared.
  await searchButton(page).click();
  expect(await searchBox(page).inputValue()).toBe('');
  expect(await resultsList(page).count()).toBe(0);
});
