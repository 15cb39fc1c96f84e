// needs: qs_test_bridge
// Form answers files: JSON inside the notebook (every version read by jq), CSV in a folder chosen
// through the panel and the dialog seam (read by Python's csv module, a header change asked once),
// Markdown in a folder (the exact text), and the refusals that leave a file as it was (sha256sum):
// a damaged CSV or JSON, two fields showing one label, a Markdown file at the size cap, and a
// folder that was removed.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, expect } from 'vitest';
import { BRIDGE, bridgeCall, bridgeIt, count, sessionPerTest, stopBrowser, type Session } from './harness';
import { call, newSession, openSheet, poll, rows, said, settled, showSheet } from './canvasSupport';
import { submit, textField } from './formSupport';
import { jqOn, LOADED_MS } from './tableSupport';

afterAll(stopBrowser);
const sessions = sessionPerTest();

const CAP = 4_194_304;
const sha = (file: string) => execFileSync('sha256sum', [file], { encoding: 'utf8' }).split(' ')[0];
const csvRows = (file: string) =>
  JSON.parse(
    execFileSync(
      'python3',
      ['-c', 'import csv,sys,json; print(json.dumps(list(csv.reader(open(sys.argv[1], newline="")))))', file],
      { encoding: 'utf8' },
    ),
  ) as string[][];
const STAMP = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}[+-]\d{2}:\d{2}$/;

/** A form page with its fields (name, label, text) and the destination (given the session's folder) stored in its settings. */
async function formPage(
  fields: [string, string | null, string][],
  destination: (folder: string) => unknown,
): Promise<{ s: Session; bundle: string; db: string; pageId: string }> {
  const s = sessions.track(await newSession());
  const bundle = join(s.folder, 'Atlas.quillstow');
  const opened = await openSheet(s, bundle, async (page) => {
    for (const [i, [name, label, text]] of fields.entries())
      await textField(s, page, 40 + i * 200, text, { formField: label === null ? { name } : { name, label } });
    const formDestination = destination(s.folder);
    if (formDestination !== null)
      await call(s, 'set_node_settings', { node_id: page, settings: JSON.stringify({ formDestination }) });
  });
  // The page has loaded the fields' documents before anything is submitted.
  await settled(s);
  return { ...opened, s };
}

/** Presses "Submit form" and waits for the announcement `text` to be made once more than before. */
async function submitAndHear(s: Session, text: string): Promise<void> {
  const heard = async () => (await said(s.page)).filter((t) => t === text).length;
  const before = await heard();
  await submit(s);
  await poll(heard).toBe(before + 1);
  await settled(s);
}

bridgeIt(
  'JSON answers inside the notebook: every version read by jq; an object and a shared label refused',
  async () => {
    const { s, bundle, db, pageId } = await formPage(
      [
        ['Email', null, 'ann@example.org'],
        ['Name', 'Your name', 'Ann'],
      ],
      () => ({ kind: 'file', format: 'json' }),
    );
    const file = join(bundle, 'attachments', 'json', `form-answers-${pageId}.json`);
    for (const n of [1, 2]) {
      await submitAndHear(s, 'polite: Submitted 2 answers to the JSON file.');
      const text = readFileSync(file, 'utf8');
      expect(jqOn(text, 'length')).toBe(n);
      expect(jqOn(text, '[.[] | .answers | to_entries | map([.key, .value])]')).toEqual(
        Array(n).fill([
          ['Email', 'ann@example.org'],
          ['Your name', 'Ann'],
        ]),
      );
      expect((jqOn(text, '[.[].submittedAt]') as string[]).every((t) => STAMP.test(t))).toBe(true);
      expect(text).toBe(JSON.stringify(JSON.parse(text), null, 2) + '\n');
    }

    writeFileSync(file, '{"answers":{}}\n');
    const before = sha(file);
    const writes = count(s, 'write_form_answers_file');
    await submitAndHear(s, "assertive: The answers file couldn't be read as JSON, so nothing was submitted.");
    expect(count(s, 'write_form_answers_file')).toBe(writes);
    expect(sha(file)).toBe(before);

    // Both fields now show the label "Name": one answer would replace the other, so nothing is written.
    writeFileSync(file, '[]\n');
    const empty = sha(file);
    for (const [i, row] of rows(db, pageId).entries()) {
      const name = jqOn(row.settings, '.formField.name');
      await call(s, 'update_instance', {
        id: row.id,
        x: row.x,
        y: row.y,
        width: row.width,
        height: row.height,
        z_index: row.z_index,
        settings: JSON.stringify({ formField: i === 0 ? { name, label: 'Name' } : { name } }),
      });
    }
    await s.page.reload();
    await showSheet(s.page);
    await settled(s);
    await submitAndHear(s, 'assertive: Two fields are both named “Name”. Give each field its own name.');
    expect(count(s, 'write_form_answers_file')).toBe(writes);
    expect(sha(file)).toBe(empty);
  },
  LOADED_MS,
);

bridgeIt(
  'CSV answers in a folder chosen in the panel: a header change asked once, a damaged file and a removed folder refused',
  async () => {
    const { s, db, pageId } = await formPage(
      [
        ['Name', 'name', 'Ann'],
        ['Email', null, 'ann@example.org'],
      ],
      (home) => (mkdirSync(join(home, 'answers')), null),
    );
    const folder = join(s.folder, 'answers');
    const file = join(folder, `form-answers-${pageId}.csv`);
    writeFileSync(file, 'Submitted,Name\r\n2026-01-02T10:00:00+00:00,"Bo"');

    // CSV, then the folder through the dialog seam.
    const panel = s.page.getByRole('dialog', { name: 'Answers destination' });
    await s.page.getByRole('button', { name: 'Answers go to' }).click();
    await panel.getByRole('button', { name: 'CSV', exact: true }).click();
    await poll(() => said(s.page)).toContain('polite: Answers will be written to a CSV file.');
    await s.page.getByRole('button', { name: 'Answers go to' }).click();
    await bridgeCall(s, BRIDGE.dialog, { answer: folder });
    await panel.getByRole('button', { name: 'In a folder on this computer…' }).click();
    await poll(() => said(s.page)).toContain('polite: Answers will be written to the folder you chose.');
    await poll(() => panel.getByText("Answers in a folder are not included in this notebook's backups.").count()).toBe(
      1,
    );
    const stored = (
      execFileSync('sqlite3', [db, `SELECT settings FROM nodes WHERE id = '${pageId}'`], { encoding: 'utf8' }) as string
    ).trim();
    expect(jqOn(stored, '.formDestination')).toEqual({ kind: 'external', format: 'csv', path: folder });
    await panel.getByRole('button', { name: 'Done' }).click();

    // Email is new to the file's header: asked once, then the header grows and the old row is padded.
    const first = sha(file);
    await submitAndHear(
      s,
      'assertive: Submitting adds a column: “Email”. Rows already submitted stay as they are. Press Submit again to continue.',
    );
    expect(sha(file)).toBe(first);
    await submitAndHear(s, 'polite: Submitted 2 answers to the CSV file.');
    const rows = csvRows(file);
    expect(rows.slice(0, 2)).toEqual([
      ['Submitted', 'Name', 'Email'],
      ['2026-01-02T10:00:00+00:00', 'Bo', ''],
    ]);
    expect(rows).toHaveLength(3);
    expect(rows[2]!.slice(1)).toEqual(['Ann', 'ann@example.org']);
    expect(rows[2]![0]).toMatch(STAMP);
    expect(readFileSync(file, 'utf8').split('\r\n')[1]).toBe('2026-01-02T10:00:00+00:00,Bo,');

    // A file that ends inside a quote.
    writeFileSync(file, 'Submitted,Name,Email\r\n2026-01-02T10:00:00+00:00,"Bo');
    const damaged = sha(file);
    const writes = count(s, 'write_form_answers_file');
    await submitAndHear(s, "assertive: The answers file couldn't be read as CSV, so nothing was submitted.");
    expect(sha(file)).toBe(damaged);

    // The folder is gone: said so, and the panel opens with the warning.
    rmSync(folder, { recursive: true });
    await submitAndHear(s, `assertive: The folder for this form isn't available: ${folder}. Nothing was submitted.`);
    await poll(() =>
      panel.getByText("This folder isn't available right now. Reconnect it, or choose a folder above.").count(),
    ).toBe(1);
    expect(count(s, 'write_form_answers_file')).toBe(writes);
  },
  LOADED_MS,
);

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const heading = (d: Date) =>
  `### Submitted ${d.getDate()} ${MONTHS[d.getMonth()]} ${d.getFullYear()}, ${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;

bridgeIt(
  'Markdown answers in a folder: the exact text after blank lines, and a file at the cap refused',
  async () => {
    const { s, pageId } = await formPage(
      [
        ['Rate', 'Rate *', 'five'],
        ['Name', null, 'Ann'],
      ],
      (home) => (mkdirSync(join(home, 'notes')), { kind: 'external', format: 'markdown', path: join(home, 'notes') }),
    );
    const folder = join(s.folder, 'notes');
    const file = join(folder, `form-answers-${pageId}.md`);
    writeFileSync(file, 'Earlier notes\n\n\n\n');

    const entry = '\n\n**Rate \\*:** five\n\n**Name:** Ann\n';
    const before = new Date();
    await submitAndHear(s, 'polite: Submitted 2 answers to the Markdown file.');
    const after = new Date();
    const text = readFileSync(file, 'utf8');
    const shown = text.split('\n')[2]!;
    expect([heading(before), heading(after)]).toContain(shown);
    expect(text).toBe(`Earlier notes\n\n${shown}${entry}`);

    writeFileSync(file, 'x'.repeat(CAP - 16) + '\n');
    const full = sha(file);
    await submitAndHear(
      s,
      "assertive: The answers file is full, so nothing was submitted. Send this form's answers to a new file.",
    );
    expect(sha(file)).toBe(full);
  },
  LOADED_MS,
);
