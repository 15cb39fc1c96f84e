// needs: qs_test_bridge
// The search panel in Chromium against the test bridge over the notebook "Trips": what each plain
// query shows (a table written from the fixture, not from the engine), each shown row against the
// search reply in the command log, and the announcements.
import { expect } from 'vitest';
import type { Page } from 'playwright-core';
import { bridgeIt, sessionPerTest, type Session } from './harness';
import { poll, said } from './canvasSupport';
import {
  lastQueryReply,
  searchFor,
  resultRows,
  resultsList,
  searchBox,
  searchButton,
  shownRows,
  tripsSession,
  type LoggedHit,
} from './searchSupport';

const sessions = sessionPerTest();

const names = (s: Session) => s.commandNames();
const searchCount = (s: Session) => names(s).filter((n) => n === 'parse_search_query' || n === 'search_query').length;
const header = (page: Page) => page.getByRole('region', { name: 'Search results panel' }).locator('.count');

// The row label as the Part words it, written here apart from the page's own function.
function expectedLabel(hit: LoggedHit): string {
  if (hit.cell)
    return `cell · ${hit.cell.column_name || `col ${hit.cell.column_index}`}${hit.cell.row_index ? ` · row ${hit.cell.row_index}` : ''}`;
  return (
    (hit.item_kind === 'canvas' ? 'rich text' : hit.item_kind) + (hit.matched_field ? ` · ${hit.matched_field}` : '')
  );
}

async function rowsMatchLog(s: Session): Promise<void> {
  const reply = lastQueryReply(s)!;
  await poll(() => shownRows(s.page)).toEqual(
    reply.hits.map((h) => ({ label: expectedLabel(h), snippet: h.snippet ?? '' })),
  );
}

bridgeIt('plain queries show what the notebook holds, row by row as the reply said', { timeout: 240_000 }, async () => {
  const { s, trips } = await tripsSession({ long: true });
  sessions.track(s);
  const page = s.page;
  await searchButton(page).click();
  expect(await searchButton(page).getAttribute('aria-pressed')).toBe('true');
  await poll(() => searchBox(page).evaluate((el) => el === document.activeElement)).toBe(true);

  // Blanks: no command, no list.
  const quiet = searchCount(s);
  await searchBox(page).fill('   ');
  await searchBox(page).press('Enter');
  // An absence has no event to wait for: this waits out the time the page would take to act.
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
  await poll(() => shownRows(page)).toEqual([
    { label: 'rich text · body', snippet: 'Visit the Colosseum at dawn, then dinner in [Trastevere].' },
  ]);
  await rowsMatchLog(s);

  await searchFor(s, 'colosseum');
  const rows = await shownRows(page);
  expect(rows.map((r) => r.label).sort()).toEqual([
    'cell · Category · row 3',
    'instance · tag',
    'instance · title',
    'rich text · body',
  ]);
  const reply = lastQueryReply(s)!;
  expect(reply.hits.map((h) => h.page_id)).not.toContain(trips.packing);
  expect(new Set(reply.hits.map((h) => h.item_id))).toEqual(
    new Set([trips.richText, trips.picture, trips.calendar, reply.hits.find((h) => h.cell)!.item_id]),
  );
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
