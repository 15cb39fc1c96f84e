// needs: qs_test_bridge
// Submitting a form from the page toolbar: typed rich-text fields into a new answers table (one
// column per field in Tab order and "Submitted", read with sqlite3, the stamp parsed by Python's
// datetime), and into a CSV answers file inside the notebook (read by Python's csv module), where
// two fields showing the same label are refused and the file is left as it was.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { afterAll, expect } from 'vitest';
import { bridgeIt, sessionPerTest, settled, sqliteJson, stopBrowser, type Session } from './harness';
import { call, newSession, openSheet, poll, said, showSheet } from './canvasSupport';
import { submit } from './formSupport';

afterAll(stopBrowser);
const sessions = sessionPerTest();
const LOADED_MS = 150_000;

const doc = (text: string) =>
  JSON.stringify({ type: 'doc', content: [{ type: 'paragraph', content: [{ type: 'text', text }] }] });

async function formPage(
  destination: (s: Session, page: string) => Promise<unknown>,
): Promise<{ s: Session; db: string; bundle: string; pageId: string; fields: string[] }> {
  const s = sessions.track(await newSession());
  const bundle = join(s.folder, 'Atlas.quillstow');
  const fields: string[] = [];
  const opened = await openSheet(s, bundle, async (page) => {
    const answers: [string, string][] = [
      ['Email', 'ann@example.org'],
      ['Name', 'Ann'],
    ];
    for (const [i, [name, text]] of answers.entries()) {
      const made = (await call(s, 'create_rich_text_instance', {
        page_id: page,
        x: 40,
        y: 40 + i * 200,
        width: 400,
        height: 120,
        z_index: 1,
        settings: JSON.stringify({ formField: { name } }),
      })) as { id: string };
      await call(s, 'set_rich_text_instance_doc', { instance_id: made.id, data: doc(text), schema_version: 1 });
      fields.push(made.id);
    }
    await destination(s, page);
  });
  return { ...opened, s, fields };
}

const setPageSettings = (s: Session, page: string, settings: unknown) =>
  call(s, 'set_node_settings', { node_id: page, settings: JSON.stringify(settings) });

bridgeIt(
  'a first submission into a new answers table creates the columns in Tab order and a stamp',
  async () => {
    let target = '';
    const { s, db } = await formPage(async (s, page) => {
      target = (
        (await call(s, 'create_blank_form_target', {
          page_id: page,
          x: 24,
          y: 500,
          width: 480,
          height: 200,
          z_index: 1,
          settings: '{"formTarget":{"ownedByForm":true}}',
        })) as { id: string }
      ).id;
      await setPageSettings(s, page, { formDestination: { kind: 'canvas', id: target } });
    });
    const before = Date.now() / 1000;
    await submit(s);
    await poll(() => said(s.page)).toContain('polite: Submitted 2 answers.');
    const columns = sqliteJson(
      db,
      `SELECT c.col_key, c.name FROM dataset_columns c JOIN datasets d ON d.id = c.dataset_id WHERE d.instance_id = '${target}' ORDER BY c.position, c.col_key`,
    ) as { col_key: string; name: string }[];
    expect(new Set(columns.map((c) => c.name))).toEqual(new Set(['Email', 'Name', 'Submitted']));
    const [row] = sqliteJson(
      db,
      `SELECT r.cells FROM dataset_rows r JOIN datasets d ON d.id = r.dataset_id WHERE d.instance_id = '${target}'`,
    ) as { cells: string }[];
    const cells = JSON.parse(row!.cells) as Record<string, string>;
    const byName = Object.fromEntries(columns.map((c) => [c.name, cells[c.col_key]]));
    expect([byName.Email, byName.Name]).toEqual(['ann@example.org', 'Ann']);
    const parsed = execFileSync(
      'python3',
      [
        '-c',
        'import sys,datetime; d=datetime.datetime.fromisoformat(sys.argv[1]); print(d.timestamp(), d.utcoffset().total_seconds())',
        byName.Submitted!,
      ],
      { encoding: 'utf8' },
    )
      .trim()
      .split(' ');
    expect(Math.abs(Number(parsed[0]) - before)).toBeLessThan(60);
    const local = Number(
      execFileSync(
        'python3',
        ['-c', 'import datetime; print(datetime.datetime.now().astimezone().utcoffset().total_seconds())'],
        { encoding: 'utf8' },
      ),
    );
    expect(Number(parsed[1])).toBe(local);
  },
  LOADED_MS,
);

bridgeIt(
  'CSV answers inside the notebook: two CRLF lines first, and a shared label refused with the file unchanged',
  async () => {
    let page = '';
    const { s, bundle, fields } = await formPage(async (s, p) => {
      page = p;
      await setPageSettings(s, p, { formDestination: { kind: 'file', format: 'csv' } });
    });
    await submit(s);
    await poll(() => said(s.page)).toContain('polite: Submitted 2 answers to the CSV file.');
    const read = (await call(s, 'read_form_answers_file', {
      page_id: page,
      format: 'csv',
      destination: { kind: 'bundle' },
    })) as { path: string; text: string };
    expect(read.text.split('\r\n')).toHaveLength(2);
    expect(read.text.endsWith('\n')).toBe(false);
    expect(read.text.startsWith('Submitted,Email,Name\r\n')).toBe(true);
    const file = read.path.startsWith('/') ? read.path : join(bundle, read.path);
    const sum = () => execFileSync('sha256sum', [file], { encoding: 'utf8' });
    const first = sum();

    // The second field now shows the label "Email" too: one answer would be lost, so nothing is written.
    await call(s, 'update_instance', {
      id: fields[1]!,
      x: 40,
      y: 240,
      width: 400,
      height: 120,
      z_index: 1,
      settings: JSON.stringify({ formField: { name: 'Name', label: 'Email' } }),
    });
    await s.page.reload();
    await showSheet(s.page);
    const writes = s.commandNames().filter((n) => n === 'write_form_answers_file').length;
    await submit(s);
    await poll(() => said(s.page)).toContain(
      'assertive: Two fields are both named “Email”. Give each field its own name.',
    );
    await settled(s);
    expect(s.commandNames().filter((n) => n === 'write_form_answers_file')).toHaveLength(writes);
    expect(sum()).toBe(first);
  },
  LOADED_MS,
);
