// Form fields and answers: the field marker's read and write rules, the Tab order, the checks of a
// submission with their texts, the plan of a table submission, the stamp, and the answers files
// in CSV (read back by Python's csv module), JSON (read back by jq) and Markdown (against a text
// written by hand).
import { execFileSync } from 'node:child_process';
import { describe, expect, it } from 'vitest';
import { canvasTabOrder, formFieldOfSettings, writeFormField } from '../../src/lib/form/formField';
import {
  collectAnswers,
  newColumnsAsk,
  planTableSubmission,
  submissionHeading,
  submissionStamp,
  type FieldInput,
} from '../../src/lib/form/answers';
import { buildAnswersFileText, type BuildInput, type FileEntry } from '../../src/lib/form/answersFile';

describe('the form field marker', () => {
  it('reads by its rules and writes its fields in order, keeping other keys', () => {
    const long = 'n'.repeat(140);
    expect(
      formFieldOfSettings(
        JSON.stringify({ formField: { name: `  ${long} `, label: ' Name ', required: 'yes', labelDisplay: 'side' } }),
      ),
    ).toEqual({
      name: 'n'.repeat(128),
      label: 'Name',
    });
    expect(
      formFieldOfSettings('{"formField":{"name":"a","label":"a","required":true,"labelDisplay":"below"}}'),
    ).toEqual({ name: 'a', required: true, labelDisplay: 'below' });
    expect([
      formFieldOfSettings('{"formField":{"name":"  "}}'),
      formFieldOfSettings('{"formField":[1]}'),
      formFieldOfSettings('nope'),
    ]).toEqual([null, null, null]);
    const written = writeFormField('{"x":1,"formField":{"name":"old"},"y":2}', {
      labelDisplay: 'off',
      required: true,
      label: 'L',
      name: 'n',
    });
    expect(written).toBe('{"x":1,"formField":{"name":"n","label":"L","required":true,"labelDisplay":"off"},"y":2}');
    expect(writeFormField(written, null)).toBe('{"x":1,"y":2}');
  });

  it('orders canvases by the authored order, skipping unknown and repeated ids', () => {
    expect(canvasTabOrder(['a', 'b', 'c', 'd'], ['c', 'gone', 'a', 'c'])).toEqual(['c', 'a', 'b', 'd']);
  });
});

const field = (id: string, name: string, over: Partial<FieldInput> = {}): FieldInput => ({
  id,
  kind: 'rich_text',
  role: { name },
  answer: { type: 'text', text: `${name} answer` },
  problem: null,
  ...over,
});

describe('collecting answers', () => {
  const cases: [string, FieldInput[], string][] = [
    ['no field', [], 'Nothing to submit — no canvas on this page is a form field yet.'],
    [
      'two names differing in case',
      [field('1', 'Name'), field('2', 'name')],
      'Two fields are both named “name”. Give each field its own name.',
    ],
    [
      'the reserved name with blanks',
      [field('1', ' submitted ')],
      "“ submitted ” can't be a field name — every submission records its date and time in a “Submitted” column, and the two would overwrite each other. Rename this field.",
    ],
    [
      'a table as a field',
      [field('1', 'T', { kind: 'spreadsheet', role: { name: 'T', label: 'Totals' } })],
      "“Totals” is a spreadsheet canvas. A table holds many values and an answer holds one, so a table can't be a form field. Put the answer in a rich text field instead.",
    ],
    [
      'a calendar not positioned',
      [field('1', 'Day', { kind: 'calendar', problem: 'not_positioned' })],
      "“Day” isn't showing a date yet. Open that calendar, wait for it to load, then submit.",
    ],
    [
      'a required field of blanks',
      [
        field('1', 'A'),
        field('2', 'B', { role: { name: 'B', required: true }, answer: { type: 'text', text: '   ' } }),
      ],
      '“B” is required.',
    ],
  ];
  it.each(cases)('%s is refused with its text', (_n, fields, text) => {
    const out = collectAnswers(fields);
    expect(out.ok ? null : out.refusal.text).toBe(text);
  });

  it('plans a table submission by field names, creating columns only when allowed', () => {
    const collected = collectAnswers([
      field('1', 'Name', { role: { name: 'Name', label: 'Your name' } }),
      field('2', 'When', { kind: 'calendar' }),
    ]);
    if (!collected.ok) throw new Error('refused');
    const columns = [{ col_key: 'c0', name: 'name' }];
    const refused = planTableSubmission(collected.answers, columns, false, 'T');
    expect(refused.ok ? null : refused.refusal.text).toBe(
      'The answers table has no “When” column for the field “When”. Add that column, then submit.',
    );
    const plan = planTableSubmission(collected.answers, columns, true, 'T');
    expect(plan.ok && plan.plan).toEqual({
      cells: { c0: 'Name answer' },
      media: [],
      create: [
        { name: 'When', typeHint: 'date' },
        { name: 'Submitted', typeHint: 'text' },
      ],
      stampColumn: null,
    });
    expect(newColumnsAsk(['When'])).toBe(
      'Submitting adds a new column to the answers table: “When”. Rows already submitted will be blank for it. Press Submit again to continue.',
    );
    expect(newColumnsAsk(['A', 'B'])).toBe(
      'Submitting adds 2 new columns to the answers table: “A”, “B”. Rows already submitted will be blank for them. Press Submit again to continue.',
    );
  });

  it('stamps with the local offset and heads entries in English', () => {
    const at = new Date(2026, 8, 2, 7, 5, 9);
    const offset = -at.getTimezoneOffset();
    const sign = offset >= 0 ? '+' : '-';
    const hh = String(Math.floor(Math.abs(offset) / 60)).padStart(2, '0');
    const mm = String(Math.abs(offset) % 60).padStart(2, '0');
    expect(submissionStamp(at)).toBe(`2026-09-02T07:05:09${sign}${hh}:${mm}`);
    expect(submissionHeading(at)).toBe('Submitted 2 Sep 2026, 07:05');
  });
});

describe('answers files', () => {
  const base = (over: Partial<BuildInput>): BuildInput => ({
    format: 'csv',
    current: null,
    entries: [],
    stamp: 'S1',
    heading: 'Submitted 2 Sep 2026, 07:05',
    maxBytes: 1_000_000,
    confirmed: false,
    ...over,
  });
  const readCsv = (text: string): string[][] =>
    JSON.parse(
      execFileSync(
        'python3',
        [
          '-c',
          'import csv,sys,io,json; print(json.dumps(list(csv.reader(io.StringIO(sys.stdin.read(), newline="")))))',
        ],
        { input: text, encoding: 'utf8' },
      ),
    );
  const build = (over: Partial<BuildInput>) => {
    const out = buildAnswersFileText(base(over));
    if (!out.ok) throw new Error(out.text);
    return out.text;
  };

  it('CSV: two CRLF lines at first, a confirmed header change pads old rows, quotes where needed', () => {
    const first = build({ entries: [{ label: 'Name', text: 'Ann, "A"' }] });
    expect(first).toBe('Submitted,Name\r\nS1,"Ann, ""A"""');
    const ask = buildAnswersFileText(
      base({
        current: first,
        entries: [
          { label: 'name', text: 'Bo' },
          { label: 'Email', text: 'b@x' },
        ],
      }),
    );
    expect(ask.ok ? null : [ask.reason, ask.text]).toEqual([
      'header_change_unconfirmed',
      'Submitting adds a column: “Email”. Rows already submitted stay as they are. Press Submit again to continue.',
    ]);
    const second = build({
      current: first,
      entries: [
        { label: 'name', text: 'Bo' },
        { label: 'Email', text: 'b@x' },
      ],
      stamp: 'S2',
      confirmed: true,
    });
    expect(readCsv(second)).toEqual([
      ['Submitted', 'Name', 'Email'],
      ['S1', 'Ann, "A"', ''],
      ['S2', 'Bo', 'b@x'],
    ]);
    // A field removed from the form keeps its column, empty in new rows.
    const third = build({ current: second, entries: [{ label: 'Email', text: 'c@x' }], stamp: 'S3', confirmed: true });
    expect(readCsv(third).at(-1)).toEqual(['S3', '', 'c@x']);
  });

  it('JSON: a list of objects read back by jq, ending in one line feed', () => {
    let text: string | null = null;
    for (const who of ['a', 'b', 'c'])
      text = build({ format: 'json', current: text, entries: [{ label: 'Who', text: who }] });
    expect(text!.endsWith(']\n')).toBe(true);
    expect(JSON.parse(execFileSync('jq', ['-c', '[.[].answers.Who]'], { input: text!, encoding: 'utf8' }))).toEqual([
      'a',
      'b',
      'c',
    ]);
  });

  it('refuses damaged files, a full file and labels that would lose an answer', () => {
    const cases: [Partial<BuildInput>, string][] = [
      [
        { current: 'a,"b\r\n1,2', entries: [{ label: 'a', text: '' }] },
        "The answers file couldn't be read as CSV, so nothing was submitted.",
      ],
      [{ format: 'json', current: '{"a":1}' }, "The answers file couldn't be read as JSON, so nothing was submitted."],
      [
        { maxBytes: 10, entries: [{ label: 'Long', text: 'x'.repeat(20) }] },
        "The answers file is full, so nothing was submitted. Send this form's answers to a new file.",
      ],
      [
        {
          entries: [
            { label: 'Name', text: '1' },
            { label: 'name', text: '2' },
          ],
        },
        'Two fields are both named “name”. Give each field its own name.',
      ],
      [
        {
          format: 'json',
          entries: [
            { label: 'Name', text: '1' },
            { label: 'Name', text: '2' },
          ],
        },
        'Two fields are both named “Name”. Give each field its own name.',
      ],
      [
        { entries: [{ label: 'submitted', text: '1' }] },
        "“submitted” can't be a field name — every submission records its date and time in a “Submitted” column, and the two would overwrite each other. Rename this field.",
      ],
    ];
    for (const [over, text] of cases) {
      const out = buildAnswersFileText(base(over));
      expect(out.ok ? null : out.text).toBe(text);
    }
    expect(
      buildAnswersFileText(
        base({
          format: 'json',
          entries: [
            { label: 'Name', text: '1' },
            { label: 'name', text: '2' },
          ],
        }),
      ).ok,
    ).toBe(true);
  });

  it('Markdown: escaped bold labels, blocks, and one empty line after a file ending in blanks', () => {
    const entries: FileEntry[] = [
      { label: 'Star*', text: 'plain (text)' },
      {
        label: 'Notes',
        text: 'Hello world one two',
        blocks: [
          {
            type: 'paragraph',
            content: [
              { type: 'text', text: 'Hello ' },
              { type: 'text', text: 'world', marks: [{ type: 'strong' }] },
            ],
          },
          {
            type: 'ordered_list',
            attrs: { order: 3 },
            content: [
              { type: 'list_item', content: [{ type: 'paragraph', content: [{ type: 'text', text: 'one' }] }] },
              {
                type: 'list_item',
                content: [
                  {
                    type: 'paragraph',
                    content: [
                      { type: 'text', text: 'two', marks: [{ type: 'link', attrs: { href: 'https://x.org' } }] },
                    ],
                  },
                ],
              },
            ],
          },
        ],
      },
      { label: 'Empty', text: '' },
    ];
    const text = build({ format: 'markdown', current: '# Answers\n\n\n\n', entries });
    expect(text).toBe(
      [
        '# Answers',
        '',
        '### Submitted 2 Sep 2026, 07:05',
        '',
        '**Star\\*:** plain \\(text\\)',
        '',
        '**Notes:** Hello **world**',
        '',
        '3. one',
        '4. [two](https://x.org)',
        '',
        '**Empty:**',
        '',
      ].join('\n'),
    );
  });
});
