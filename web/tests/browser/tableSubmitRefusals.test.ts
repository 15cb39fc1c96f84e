// needs: qs_test_bridge
// Every way a submission into an answers table is refused, one page per case: the exact text is
// announced as an error and nothing is stored (no table write in the command log, no rows or
// columns added as sqlite3 reads them, no hidden answer canvas).
import { join } from 'node:path';
import { afterAll, expect } from 'vitest';
import { bridgeIt, sessionPerTest, sqliteJson, stopBrowser, type Session } from './harness';
import { call, canvas, newSession, openPages, poll, said, settled } from './canvasSupport';
import { seedCalendar, writeIcs } from './calendarSupport';
import { answersTable, choosePage, columnsOf, rowsOf, submit, textField } from './formSupport';
import { place } from './tableSupport';

afterAll(stopBrowser);
const sessions = sessionPerTest();

interface Case {
  page: string;
  /** Makes the page's canvases; answers the ids the page shows once loaded. */
  seed: (s: Session, page: string, folder: string) => Promise<string[]>;
  text: string;
  /** Set up just before the page is chosen (the calendar's events failing to load). */
  before?: (s: Session) => void;
}

const owned = { ownedByForm: true };
const CASES: Case[] = [
  {
    page: 'No fields',
    seed: async (s, page) => [await textField(s, page, 40, 'Ann', {}), await answersTable(s, page)],
    text: 'Nothing to submit — no canvas on this page is a form field yet.',
  },
  {
    page: 'Same name',
    seed: async (s, page) => [
      await textField(s, page, 40, 'Ann', { formField: { name: 'Name' } }),
      await textField(s, page, 240, 'Bo', { formField: { name: 'name' } }),
      await answersTable(s, page),
    ],
    text: 'Two fields are both named “name”. Give each field its own name.',
  },
  {
    page: 'Reserved name',
    seed: async (s, page) => [
      await textField(s, page, 40, 'Ann', { formField: { name: ' submitted ' } }),
      await answersTable(s, page),
    ],
    text: "“submitted” can't be a field name — every submission records its date and time in a “Submitted” column, and the two would overwrite each other. Rename this field.",
  },
  {
    page: 'Table field',
    seed: async (s, page) => {
      const table = (
        (await call(s, 'create_editable_table', {
          ...place(page, 40, 40),
          settings: JSON.stringify({ formField: { name: 'Scores', label: 'Your scores' } }),
        })) as { id: string }
      ).id;
      return [
        await textField(s, page, 240, 'Ann', { formField: { name: 'Name' } }),
        table,
        await answersTable(s, page),
      ];
    },
    text: "“Your scores” is a spreadsheet canvas. A table holds many values and an answer holds one, so a table can't be a form field. Put the answer in a rich text field instead.",
  },
  {
    page: 'Required blank',
    seed: async (s, page) => [
      await textField(s, page, 40, 'Ann', { formField: { name: 'Name' } }),
      await textField(s, page, 240, '   ', { formField: { name: 'Email', label: 'Your email', required: true } }),
      await answersTable(s, page),
    ],
    text: '“Your email” is required.',
  },
  {
    page: 'Missing column',
    seed: async (s, page) => {
      // A table the form does not own never gets columns from a submission.
      const table = await answersTable(s, page, {});
      await call(s, 'add_column', { instance_id: table, name: 'Email', type_hint: 'text', position: 0 });
      return [
        await textField(s, page, 40, 'ann@example.org', { formField: { name: 'Email' } }),
        await textField(s, page, 240, '555 0100', { formField: { name: 'Phone', label: 'Your phone' } }),
        table,
      ];
    },
    text: 'The answers table has no “Phone” column for the field “Your phone”. Add that column, then submit.',
  },
  {
    page: 'Calendar',
    seed: async (s, page, folder) => {
      const ics = writeIcs(folder, 'day.ics', [{ summary: 'Visit', start: '20260512T090000', end: '20260512T100000' }]);
      const calendar = await seedCalendar(s, page, ics, {
        x: 500,
        y: 40,
        settings: JSON.stringify({ formField: { name: 'Day' } }),
      });
      return [
        await textField(s, page, 40, 'Ann', { formField: { name: 'Name' } }),
        calendar,
        await answersTable(s, page),
      ];
    },
    // The calendar shows no stored day and its events never load, so it shows no date at all.
    before: (s) => s.failNext('list_calendar_events', 'database is locked'),
    text: "“Day” isn't showing a date yet. Open that calendar, wait for it to load, then submit.",
  },
];

const WRITES = [
  'add_column',
  'append_row',
  'insert_row',
  'update_cell',
  'create_instance',
  'create_sketch_instance',
  'create_picture_instance',
  'write_form_answers_file',
  'set_rich_text_instance_doc',
];

bridgeIt('every refusal of a table submission shows its text and stores nothing', { timeout: 240_000 }, async () => {
  const s = sessions.track(await newSession());
  const shown = new Map<string, string[]>();
  const { db } = await openPages(
    s,
    join(s.folder, 'Atlas.quillstow'),
    CASES.map((c) => c.page),
    async (pages) => {
      for (const c of CASES) shown.set(c.page, await c.seed(s, pages[c.page]!, s.folder));
    },
  );

  const instancesBefore = sqliteJson(db, 'SELECT count(*) AS n FROM canvas_instances');
  const columnsBefore = sqliteJson(db, 'SELECT count(*) AS n FROM dataset_columns');
  for (const c of CASES) {
    c.before?.(s);
    await choosePage(s.page, 'Atlas', c.page);
    for (const id of shown.get(c.page)!) await poll(() => canvas(s.page, id).count()).toBe(1);
    // The page has loaded its fields (and, for the calendar, its events have failed to load).
    await settled(s);
    const from = s.commands.length;
    await submit(s);
    await poll(() => said(s.page)).toContain(`assertive: ${c.text}`);
    await settled(s);
    expect({
      page: c.page,
      writes: s
        .commandNames()
        .slice(from)
        .filter((n) => WRITES.includes(n)),
    }).toEqual({ page: c.page, writes: [] });
    expect({ page: c.page, polite: (await said(s.page)).filter((t) => t.startsWith('polite: Submitted')) }).toEqual({
      page: c.page,
      polite: [],
    });
  }
  expect(
    sqliteJson(
      db,
      "SELECT count(*) AS n FROM dataset_rows r JOIN datasets d ON d.id = r.dataset_id JOIN canvas_instances i ON i.id = d.instance_id WHERE i.settings ->> '$.formTarget' IS NOT NULL",
    ),
  ).toEqual([{ n: 0 }]);
  expect(sqliteJson(db, 'SELECT count(*) AS n FROM canvas_instances')).toEqual(instancesBefore);
  expect(sqliteJson(db, 'SELECT count(*) AS n FROM dataset_columns')).toEqual(columnsBefore);
  const missing = sqliteJson(
    db,
    `SELECT d.instance_id AS id FROM datasets d JOIN canvas_instances i ON i.id = d.instance_id WHERE i.page_id = (SELECT id FROM nodes WHERE name = 'Missing column')`,
  ) as { id: string }[];
  expect(columnsOf(db, missing[0]!.id).map((col) => col.name)).toEqual(['Email']);
  expect(rowsOf(db, missing[0]!.id)).toEqual([]);
});
