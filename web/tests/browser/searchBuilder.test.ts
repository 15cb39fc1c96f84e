// needs: qs_test_bridge
// The advanced query builder in Chromium over the notebook "Trips", driven by clicks and keys:
// each preview, the tree the parser answered for it (from the command log, an outside reading of
// the written text), the hits it leads to, the tag combo box, the fail-closed state, and a value
// that begins with a minus.
import { expect } from 'vitest';
import { bridgeIt, sessionPerTest, type Session } from './harness';
import { poll, said } from './canvasSupport';
import {
  addFilter,
  group,
  lastParse,
  lastQueryReply,
  preview,
  resultRows,
  rowAt,
  searchButton,
  searched,
  tripsSession,
} from './searchSupport';

const sessions = sessionPerTest();

/** The parsed tree as text: operators in upper case around their two sides, leaves by kind. */
function shape(node: unknown): string {
  const n = node as { op: string; left?: unknown; right?: unknown; leaf?: Record<string, unknown> };
  if (n.op !== 'leaf') return `${n.op.toUpperCase()}(${shape(n.left)}, ${shape(n.right)})`;
  const leaf = n.leaf!;
  if (leaf.kind === 'text') return `text ${String(leaf.token)}${leaf.prefix ? '*' : ''}`;
  if (leaf.kind === 'scope') return `scope ${String(leaf.node_id)}`;
  if (leaf.kind === 'phrase') return `phrase ${JSON.stringify(leaf.words)}`;
  return `${String(leaf.kind)} ${String(leaf.value)}`;
}
const parsedShape = (s: Session) => {
  const query = (lastParse(s)!.reply as { query: unknown }).query;
  return query === null ? null : shape(query);
};
const queriesSent = (s: Session) => s.commandNames().filter((n) => n === 'search_query').length;

async function resetTo(s: Session): Promise<void> {
  const page = s.page;
  await page.getByRole('radio', { name: 'Plain' }).click();
  await page.getByRole('radio', { name: 'Advanced' }).click();
  await poll(() => page.locator('.leaf-row').count()).toBe(0);
}

bridgeIt('the builder writes, parses and searches what was built', { timeout: 240_000 }, async () => {
  const { s, trips } = await tripsSession();
  sessions.track(s);
  const page = s.page;
  await searchButton(page).click();
  await page.getByRole('radio', { name: 'Advanced' }).click();
  await poll(() => page.getByText('No filters yet — add one below.').count()).toBe(1);
  await poll(() => s.commandNames()).toContain('search_capabilities');

  // Kind "table" and Text "hotel".
  let i = await addFilter(page, 'Kind');
  await rowAt(page, i).getByRole('combobox', { name: 'Kind' }).selectOption('table');
  i = await addFilter(page, 'Text');
  await rowAt(page, i).getByRole('textbox', { name: 'Text' }).fill('hotel');
  await searched(s, 'kind:table AND hotel');
  expect(parsedShape(s)).toBe('AND(kind table, text hotel)');
  // The table kind names whole tables, and a matched cell is a row item: what hits there are lie on Budget.
  const hotel = lastQueryReply(s)!.hits;
  expect(hotel.filter((h) => h.page_id !== trips.budget)).toEqual([]);
  await poll(() => resultRows(page).count()).toBe(hotel.length);
  await poll(() =>
    page.getByText(hotel.length === 0 ? 'No results.' : `${hotel.length} result`).count(),
  ).toBeGreaterThan(0);

  // Section "Italy 2025" and Text "list".
  await resetTo(s);
  i = await addFilter(page, 'Section');
  await rowAt(page, i).getByRole('combobox', { name: 'Section' }).selectOption('Italy 2025');
  i = await addFilter(page, 'Text');
  await rowAt(page, i).getByRole('textbox', { name: 'Text' }).fill('list');
  await searched(s, 'section:"Italy 2025" AND list');
  expect(parsedShape(s)).toBe(`AND(scope ${trips.italy}, text list)`);
  // Page names are indexed under their notebook, not their section, so "list" finds no name here;
  // the section does take what lies on its pages.
  expect(lastQueryReply(s)!.hits.filter((h) => h.page_id !== trips.packing && h.page_id !== trips.rome)).toEqual([]);
  await rowAt(page, i).getByRole('textbox', { name: 'Text' }).fill('passport');
  await searched(s, 'section:"Italy 2025" AND passport');
  expect(lastQueryReply(s)!.hits.map((h) => [h.item_kind, h.page_id])).toEqual([['dataset_row', trips.packing]]);
  await poll(() => resultRows(page).count()).toBe(1);

  // A tag by its alias, picked with the keys.
  await resetTo(s);
  i = await addFilter(page, 'Tag');
  const combo = rowAt(page, i).getByRole('combobox', { name: 'Tag' });
  await combo.pressSequentially('tri');
  const options = page.getByRole('listbox', { name: 'Tag suggestions' }).getByRole('option');
  await poll(() => options.allTextContents()).toEqual(['trip→ travel']);
  await combo.press('ArrowDown');
  expect(await combo.getAttribute('aria-activedescendant')).toBe(await options.first().getAttribute('id'));
  await combo.press('Enter');
  expect(await combo.inputValue()).toBe('trip');
  await searched(s, 'tag:trip');
  expect(parsedShape(s)).toBe('tag trip');
  expect(lastQueryReply(s)!.hits.map((h) => h.item_id)).toContain(trips.richText);

  // Match any.
  await resetTo(s);
  await group(page)
    .getByRole('combobox', { name: 'Match mode for this group' })
    .selectOption({ label: 'Match any (OR)' });
  for (const word of ['passport', 'sunscreen']) {
    i = await addFilter(page, 'Text');
    await rowAt(page, i).getByRole('textbox', { name: 'Text' }).fill(word);
  }
  await searched(s, 'passport OR sunscreen');
  expect(parsedShape(s)).toBe('OR(text passport, text sunscreen)');
  await poll(() => resultRows(page).locator('.label').allTextContents()).toEqual(
    expect.arrayContaining(['cell · Item · row 1', 'cell · Item · row 2']),
  );
  expect(await resultRows(page).count()).toBe(2);

  // An exclusion alone: nothing runnable, said once, the parser's note with its excerpt.
  await resetTo(s);
  await group(page).getByRole('button', { name: '+ Add group' }).last().click();
  const nested = page.locator('fieldset.query-group.nested');
  await nested.getByRole('combobox', { name: 'Match mode for this group' }).selectOption({ label: 'Exclude (NOT)' });
  expect(await nested.getAttribute('aria-label')).toBe('Exclude group');
  await nested.getByRole('button', { name: '+ Add filter' }).click();
  const sentBefore = queriesSent(s);
  await nested.getByRole('textbox', { name: 'Text' }).fill('hotel');
  await searched(s, '(NOT (hotel))');
  expect(parsedShape(s)).toBeNull();
  await poll(() =>
    page.getByText('Couldn’t build a runnable query from these filters — see the notes below.').count(),
  ).toBe(1);
  const diagnostics = (lastParse(s)!.reply as { diagnostics: { start: number; end: number; message: string }[] })
    .diagnostics;
  expect(diagnostics.length).toBeGreaterThan(0);
  const notes = page.getByRole('list', { name: 'Query interpretation notes' }).getByRole('listitem');
  const excerpt = (d: { start: number; end: number }) =>
    Buffer.from('(NOT (hotel))', 'utf8').subarray(d.start, d.end).toString('utf8');
  await poll(() => notes.allTextContents()).toEqual(
    diagnostics.map((d) => (excerpt(d) === '' || d.end <= d.start ? d.message : `${d.message} “${excerpt(d)}”`)),
  );
  await nested.getByRole('textbox', { name: 'Text' }).fill('hotels');
  await searched(s, '(NOT (hotels))');
  // An absence has no event to wait for: this waits out the time the page would take to act.
  await new Promise((ok) => setTimeout(ok, 300));
  expect(queriesSent(s)).toBe(sentBefore);
  expect(
    (await said(page)).filter((t) => t === 'polite: Couldn’t build a runnable query from these filters.'),
  ).toHaveLength(1);

  // A value that begins with a minus is searched as text.
  await resetTo(s);
  i = await addFilter(page, 'Text');
  await rowAt(page, i).getByRole('textbox', { name: 'Text' }).fill('-hotel');
  await searched(s, '"-hotel"');
  expect(parsedShape(s)).not.toBeNull();
  expect(parsedShape(s)).not.toMatch(/NOT/);
  // A prefix word that needs quoting cannot be written: its note, and nothing sent for it.
  await rowAt(page, i).getByRole('checkbox', { name: 'starts with' }).check();
  await poll(() => page.getByText('Can’t be searched — remove the quote character.').count()).toBe(1);
  await poll(() => preview(page).count()).toBe(0);

  // The advanced prefix reading: "trast" with "starts with".
  await resetTo(s);
  i = await addFilter(page, 'Text');
  await rowAt(page, i).getByRole('textbox', { name: 'Text' }).fill('trast');
  await rowAt(page, i).getByRole('checkbox', { name: 'starts with' }).check();
  await searched(s, 'trast*');
  expect(parsedShape(s)).toBe('text trast*');
  await poll(() => resultRows(page).locator('mark').allTextContents()).toEqual(['Trastevere']);
  expect(await resultRows(page).locator('.label').allTextContents()).toEqual(['rich text · body']);
});
