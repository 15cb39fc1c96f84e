// What the search browser tests share: the notebook "Trips" made through the bridge's commands
// (groups, pages, a rich text, a picture, a calendar, pasted and editable tables, tags and an
// alias), the panel's locators, and the replies of the search commands from the command log.
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { BRIDGE, bridgeCall, openPage, start, type Session } from './harness';
import { call, pngFixture, poll, recordAnnouncements, settled } from './canvasSupport';
import { seedCalendar, writeIcs } from './calendarSupport';
import { applyTag, createTag } from './tagSupport';

export interface Trips {
  bundle: string;
  db: string;
  root: string;
  italy: string;
  work: string;
  rome: string;
  packing: string;
  budget: string;
  richText: string;
  picture: string;
  calendar: string;
  packingTable: string;
  budgetTable: string;
  /** The three long tables (250, 199 and 1,200 rows), when they were made. */
  widgets?: string;
  gadgets?: string;
  needles?: string;
}

interface Placed {
  id: string;
}

const node = async (s: Session, kind: 'group' | 'page', parent: string, name: string) =>
  ((await call(s, 'insert_node', { kind, parent_id: parent, name, position: { type: 'append' } })) as { id: string })
    .id;

const at = (page: string, x: number, y: number, width = 360, height = 240) => ({
  page_id: page,
  x,
  y,
  width,
  height,
  z_index: 0,
  settings: '{}',
});

async function paste(s: Session, page: string, text: string, y: number): Promise<string> {
  const reply = (await call(s, 'paste_dataset', { text, ...at(page, 40, y) })) as { instance: Placed };
  return reply.instance.id;
}

const doc = (text: string) =>
  JSON.stringify({ type: 'doc', content: [{ type: 'paragraph', content: [{ type: 'text', text }] }] });

/**
 * The notebook "Trips" of the search tests, stored in `folder`, not yet shown in the page; the
 * long tables on Budget only when `long` is set (they take a while to import and index).
 */
export async function makeTrips(s: Session, folder: string, long = false): Promise<Trips> {
  const name = 'Trips';
  const bundle = join(folder, `${name}.quillstow`);
  const opened = (await call(s, 'open_or_create_notebook', { path: bundle })) as { root_nodes: { id: string }[] };
  const root = opened.root_nodes[0]!.id;
  await call(s, 'rename_node', { node_id: root, new_name: name });
  const italy = await node(s, 'group', root, 'Italy 2025');
  const work = await node(s, 'group', root, 'Work');
  const rome = await node(s, 'page', italy, 'Rome itinerary');
  const packing = await node(s, 'page', italy, 'Packing list');
  const budget = await node(s, 'page', work, 'Budget');

  const richText = ((await call(s, 'create_rich_text_instance', at(rome, 40, 40, 600, 200))) as Placed).id;
  await call(s, 'set_rich_text_instance_doc', {
    instance_id: richText,
    data: doc('Visit the Colosseum at dawn, then dinner in Trastevere.'),
  });
  const travel = await createTag(s, 'travel');
  await applyTag(s, travel, 'instance', richText);
  await call(s, 'create_tag_alias', { alias: 'trip', tag_id: travel.id });

  await bridgeCall(s, BRIDGE.dialog, { answer: pngFixture(folder, 120, 80) });
  const photo = (await call(s, 'pick_photo')) as { blob_sha256: string };
  const picture = (
    (await call(s, 'create_instance', {
      ...at(rome, 40, 1400, 240, 160),
      kind: 'picture',
      source_hash: photo.blob_sha256,
    })) as Placed
  ).id;
  await applyTag(s, await createTag(s, 'colosseum'), 'instance', picture);

  const ics = writeIcs(folder, 'rome.ics', [
    { summary: 'Colosseum tour', start: '20250512T090000', end: '20250512T110000' },
  ]);
  const calendar = await seedCalendar(s, rome, ics, { x: 700, y: 40 });

  const packingTable = ((await call(s, 'create_editable_table', at(packing, 40, 40))) as Placed).id;
  await call(s, 'rename_column', { instance_id: packingTable, col_key: 'c0', new_name: 'Item' });
  await call(s, 'rename_column', { instance_id: packingTable, col_key: 'c1', new_name: 'Qty' });
  await call(s, 'delete_column', { instance_id: packingTable, col_key: 'c2' });
  const listed = (await call(s, 'list_dataset', { instance_id: packingTable, descending: false })) as {
    rows: { id: string }[];
  };
  const items: [string, string][] = [
    ['passport', '1'],
    ['sunscreen', '1'],
    ['charger', '2'],
  ];
  for (const [i, row] of listed.rows.entries()) {
    await call(s, 'update_cell', {
      instance_id: packingTable,
      row_id: row.id,
      col_key: 'c0',
      value_json: JSON.stringify(items[i]![0]),
    });
    await call(s, 'update_cell', {
      instance_id: packingTable,
      row_id: row.id,
      col_key: 'c1',
      value_json: items[i]![1],
    });
  }

  const budgetTable = await paste(s, budget, 'Category,Amount\nHotel,900\nFlights,400\nColosseum tickets,60\n', 40);
  const lines = (n: number, word: (i: number) => string) =>
    ['Name,Note', ...Array.from({ length: n }, (_, i) => `row ${i + 1},${word(i + 1)}`)].join('\n') + '\n';
  const tables = long
    ? {
        widgets: await paste(
          s,
          budget,
          lines(250, (i) => `widget ${i}`),
          400,
        ),
        gadgets: await paste(
          s,
          budget,
          lines(199, (i) => `gadget ${i}`),
          800,
        ),
        needles: await paste(
          s,
          budget,
          lines(1200, (i) => (i === 1100 ? 'needle' : `hay ${i}`)),
          1200,
        ),
      }
    : {};

  await call(s, 'record_shutdown', { flush_ok: true, failed_stores: 0, timed_out: false });
  return {
    bundle,
    db: join(bundle, 'notebook.db'),
    root,
    italy,
    work,
    rome,
    packing,
    budget,
    richText,
    picture,
    calendar,
    packingTable,
    budgetTable,
    ...tables,
  };
}

/** A session with the notebook "Trips" open in the page. */
export async function tripsSession(options: { long?: boolean } = {}): Promise<{ s: Session; trips: Trips }> {
  const s = await start({ server: 'bridge', context: { locale: 'en-US', timezoneId: 'UTC' } });
  const trips = await makeTrips(s, s.folder, options.long ?? false);
  const app = (await bridgeCall(s, BRIDGE.command + 'get_app_settings')) as Record<string, unknown>;
  await call(s, 'set_app_settings', { settings: { ...app, recent_bundle_paths: [trips.bundle] } });
  await openPage(s);
  await s.page.waitForSelector('main.workspace');
  await recordAnnouncements(s.page);
  return { s, trips };
}

export const searchButton = (page: Page) => page.getByRole('button', { name: 'Search', exact: true });
export const searchBox = (page: Page) => page.getByRole('searchbox', { name: 'Search this notebook' });
export const resultsList = (page: Page) => page.getByRole('listbox', { name: 'Search results' });
export const resultRows = (page: Page) => resultsList(page).getByRole('option');

/** Each shown row as its label and its snippet pieces (marked pieces in brackets). */
export const shownRows = (page: Page) =>
  resultRows(page).evaluateAll((rows) =>
    rows.map((row) => ({
      label: row.querySelector('.label')?.textContent ?? '',
      snippet: Array.from(row.querySelector('.snippet')?.childNodes ?? [], (n) =>
        n.nodeName === 'MARK' ? `[${n.textContent}]` : n.textContent,
      ).join(''),
    })),
  );

export interface LoggedHit {
  item_kind: string;
  item_id: string;
  page_id: string | null;
  snippet: string | null;
  matched_field: string | null;
  cell: {
    column_name: string;
    column_index: number;
    row_index: number;
    column: string;
    dataset_id: string;
    row_id: string;
  } | null;
}

/** The last `parse_search_query` the page sent. */
export const lastParse = (s: Session) => s.commands.filter((c) => c.name === 'parse_search_query').at(-1);

type Logged = Session['commands'][number];
const queryOfParse = (parse: Logged): unknown => (parse.reply as { query?: unknown } | undefined)?.query ?? null;

/** The `search_query` the page sent with the tree that this parse answered. */
function queryFor(s: Session, parse: Logged): Logged | undefined {
  const tree = JSON.stringify(queryOfParse(parse));
  return s.commands
    .filter(
      (c) =>
        c.name === 'search_query' &&
        c.startedAt >= parse.startedAt &&
        JSON.stringify((c.args as { req?: { query?: unknown } })?.req?.query) === tree,
    )
    .at(-1);
}

/** The reply of the search run for the last parse (not merely the last reply logged). */
export const lastQueryReply = (s: Session) => {
  const parse = lastParse(s);
  return (parse && queryFor(s, parse)?.reply) as { hits: LoggedHit[]; returned: number } | undefined;
};

/** Waits until the last parse has its answer and, when it gave a tree, that tree's search too. */
export async function answered(s: Session): Promise<void> {
  await poll(() => {
    const parse = lastParse(s);
    if (!parse || parse.endedAt === undefined) return false;
    if (queryOfParse(parse) === null) return true;
    return queryFor(s, parse)?.endedAt !== undefined;
  }).toBe(true);
}

/** The text of the last parse the page sent. */
export const lastParsedText = (s: Session) =>
  (lastParse(s)?.args as { req?: { text?: string } } | undefined)?.req?.text;

/** Types the query, lets the debounce run it, and waits for its answer. */
export async function searchFor(s: Session, text: string): Promise<void> {
  const parses = () => s.commandNames().filter((n) => n === 'parse_search_query').length;
  const before = parses();
  await searchBox(s.page).fill(text);
  await poll(parses).toBe(before + 1);
  await answered(s);
  await settled(s);
}

// ---- the advanced builder ----------------------------------------------------------------------

export const preview = (page: Page) => page.locator('output[aria-label="Serialized advanced query"]');
export const group = (page: Page) => page.locator('fieldset.query-group').first();
export const rowAt = (page: Page, i: number) => page.locator('.leaf-row').nth(i);

export async function addFilter(page: Page, field: string): Promise<number> {
  await group(page).getByRole('button', { name: '+ Add filter' }).last().click();
  const i = (await page.locator('.leaf-row').count()) - 1;
  if (field !== 'Text')
    await rowAt(page, i).getByRole('combobox', { name: 'Filter type' }).selectOption({ label: field });
  return i;
}

/** Waits until the page has searched for the shown text (its parse and, when runnable, its query). */
export async function searched(s: Session, text: string): Promise<void> {
  await poll(() => preview(s.page).textContent()).toBe(text);
  await poll(() => lastParsedText(s)).toBe(text);
  await answered(s);
  await settled(s);
}
