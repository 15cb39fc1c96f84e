// The rich-text document: the loader against small stored texts (the toolkit's own check is the judge
// of every result, also for randomly damaged documents), colours, notebook link atoms, labels and
// the number formats the number atom uses.
import { describe, expect, it } from 'vitest';
import { Node as PMNode } from 'prosemirror-model';
import { normalizeColor } from '../../src/lib/richtext/colors';
import { documentNotice, loadStoredText, sanitizeDocument, MAX_DEPTH } from '../../src/lib/richtext/loader';
import { collapseLabel, createNotebookLinkNode, targetLabel } from '../../src/lib/richtext/labels';
import { PLACEHOLDER_TEXT, textContainerSchema as schema } from '../../src/lib/richtext/schema';
import { formatNumber, parseNumber, sanitizeNumberFormat } from '../../src/lib/format/numberFormat';

const P = (text: string) => ({ type: 'paragraph', content: [{ type: 'text', text }] });
const doc = (...content: unknown[]) => ({ type: 'doc', content });
const EMPTY = { type: 'doc', content: [{ type: 'paragraph' }] };

function nested(depth: number): unknown {
  let node: unknown = P('deep');
  for (let i = 0; i < depth; i++)
    node = { type: 'bullet_list', content: [{ type: 'list_item', content: [P('x'), node] }] };
  return doc(node);
}

describe('loader', () => {
  const cases: {
    name: string;
    stored: unknown;
    version?: number;
    json?: unknown;
    lossy: boolean;
    unknown: string[];
    notice: string | null;
  }[] = [
    {
      name: 'unknown block',
      stored: doc({ type: 'table', attrs: { rows: 2 } }),
      json: doc(P(PLACEHOLDER_TEXT)),
      lossy: false,
      unknown: ['table'],
      notice: 'newer',
    },
    {
      name: 'unknown block keeps its blocks',
      stored: doc({ type: 'callout', content: [P('kept')] }),
      json: doc(P('kept')),
      lossy: false,
      unknown: ['callout'],
      notice: 'newer',
    },
    {
      name: 'bare paragraph in a list',
      stored: doc({ type: 'bullet_list', content: [P('a')] }),
      json: doc({ type: 'bullet_list', content: [{ type: 'list_item', content: [P('a')] }] }),
      lossy: true,
      unknown: [],
      notice: 'unreadable',
    },
    {
      name: 'undeclared heading attribute',
      stored: doc({ type: 'heading', attrs: { level: 2, color: 'red' }, content: [{ type: 'text', text: 'T' }] }),
      json: doc({ type: 'heading', attrs: { level: 2, align: 'left' }, content: [{ type: 'text', text: 'T' }] }),
      lossy: false,
      unknown: ['heading.color'],
      notice: 'newer',
    },
    {
      name: 'heading level 4',
      stored: doc({ type: 'heading', attrs: { level: 4 } }),
      json: EMPTY,
      lossy: true,
      unknown: [],
      notice: 'unreadable',
    },
    {
      name: 'empty text node',
      stored: doc({
        type: 'paragraph',
        content: [
          { type: 'text', text: '' },
          { type: 'text', text: 'b' },
        ],
      }),
      json: doc(P('b')),
      lossy: true,
      unknown: [],
      notice: 'unreadable',
    },
    {
      name: 'schema version 2',
      stored: doc(P('same')),
      version: 2,
      json: doc(P('same')),
      lossy: false,
      unknown: [],
      notice: 'newer',
    },
    { name: 'a clean document', stored: doc(P('fine')), json: doc(P('fine')), lossy: false, unknown: [], notice: null },
    { name: 'not a document', stored: [1, 2], json: EMPTY, lossy: true, unknown: [], notice: 'unreadable' },
    {
      name: 'unknown mark and inline node',
      stored: doc({
        type: 'paragraph',
        content: [{ type: 'text', text: 'a', marks: [{ type: 'sparkle' }, { type: 'strong' }] }, { type: 'emoji' }],
      }),
      json: doc({
        type: 'paragraph',
        content: [
          { type: 'text', text: 'a', marks: [{ type: 'strong' }] },
          { type: 'text', text: PLACEHOLDER_TEXT },
        ],
      }),
      lossy: false,
      unknown: ['sparkle', 'emoji'],
      notice: 'newer',
    },
    {
      name: 'inline at block level is gathered into a paragraph',
      stored: doc({ type: 'text', text: 'loose' }, { type: 'text', text: ' words' }),
      json: doc({ type: 'paragraph', content: [{ type: 'text', text: 'loose words' }] }),
      lossy: true,
      unknown: [],
      notice: 'unreadable',
    },
    {
      name: 'a list item first in the document is wrapped in a list',
      stored: doc({ type: 'list_item', content: [P('i')] }),
      json: doc({ type: 'bullet_list', content: [{ type: 'list_item', content: [P('i')] }] }),
      lossy: true,
      unknown: [],
      notice: 'unreadable',
    },
    {
      name: 'a list item starting with a heading gets its paragraph',
      stored: doc({
        type: 'ordered_list',
        attrs: { order: 3 },
        content: [{ type: 'list_item', content: [{ type: 'heading', content: [{ type: 'text', text: 'h' }] }] }],
      }),
      json: doc({
        type: 'ordered_list',
        attrs: { order: 3 },
        content: [
          {
            type: 'list_item',
            content: [
              { type: 'paragraph', attrs: { align: 'left' } },
              { type: 'heading', attrs: { level: 1, align: 'left' }, content: [{ type: 'text', text: 'h' }] },
            ],
          },
        ],
      }),
      lossy: true,
      unknown: [],
      notice: 'unreadable',
    },
    {
      name: 'an empty document gets its paragraph',
      stored: { type: 'doc', content: [] },
      json: EMPTY,
      lossy: true,
      unknown: [],
      notice: 'unreadable',
    },
  ];

  it.each(cases)('$name', ({ stored, version, json, lossy, unknown, notice }) => {
    const result = sanitizeDocument(stored);
    expect(() => PMNode.fromJSON(schema, result.doc.toJSON()).check()).not.toThrow();
    expect(normalised(result.doc.toJSON())).toEqual(normalised(json));
    expect(result.lossy).toBe(lossy);
    expect(result.unknown).toEqual(unknown);
    expect(documentNotice(version ?? 1, result)).toBe(notice);
  });

  // Stored link targets pass the check typed ones pass: a crafted notebook or a restored backup must
  // not bring a link the editor would have refused. The words stay; only the link goes.
  const linked = (href: unknown, ...others: unknown[]) =>
    doc({
      type: 'paragraph',
      content: [{ type: 'text', text: 'click', marks: [...others, { type: 'link', attrs: { href } }] }],
    });
  const plain = (...marks: unknown[]) =>
    doc({ type: 'paragraph', content: [{ type: 'text', text: 'click', ...(marks.length > 0 ? { marks } : {}) }] });
  const linkCases: { name: string; stored: unknown; json: unknown; lossy: boolean }[] = [
    { name: 'javascript', stored: linked('javascript:alert(1)'), json: plain(), lossy: true },
    {
      name: 'javascript in capitals behind blanks',
      stored: linked('  JavaScript:alert(document.cookie)'),
      json: plain(),
      lossy: true,
    },
    { name: 'a scheme broken by a line break', stored: linked('java\nscript:alert(1)'), json: plain(), lossy: true },
    { name: 'vbscript', stored: linked('vbscript:msgbox(1)'), json: plain(), lossy: true },
    { name: 'data', stored: linked('data:text/html,<script>alert(1)</script>'), json: plain(), lossy: true },
    { name: 'blob', stored: linked('blob:quillstow://app/0d6c'), json: plain(), lossy: true },
    { name: 'an unknown scheme', stored: linked('quillstow://app/index.html'), json: plain(), lossy: true },
    { name: 'a control character', stored: linked('https://example.com/\u0007'), json: plain(), lossy: true },
    { name: 'no target', stored: linked(undefined), json: plain(), lossy: true },
    {
      name: 'a target that is not text',
      stored: linked({ toString: 'javascript:alert(1)' }),
      json: plain(),
      lossy: true,
    },
    {
      name: 'other marks stay',
      stored: linked('javascript:alert(1)', { type: 'strong' }),
      json: plain({ type: 'strong' }),
      lossy: true,
    },
    {
      name: 'a bare host gets its scheme',
      stored: linked('example.com/a'),
      json: linked('https://example.com/a'),
      lossy: true,
    },
    {
      name: 'https stays as it is',
      stored: linked('https://example.com/a?b#c'),
      json: linked('https://example.com/a?b#c'),
      lossy: false,
    },
    {
      name: 'mailto stays as it is',
      stored: linked('mailto:a@example.com'),
      json: linked('mailto:a@example.com'),
      lossy: false,
    },
    {
      name: 'a local file stays as it is',
      stored: linked('file:///home/a/notes.txt'),
      json: linked('file:///home/a/notes.txt'),
      lossy: false,
    },
  ];

  it.each(linkCases)('stored link: $name', ({ stored, json, lossy }) => {
    const result = sanitizeDocument(stored);
    expect(() => PMNode.fromJSON(schema, result.doc.toJSON()).check()).not.toThrow();
    expect(normalised(result.doc.toJSON())).toEqual(normalised(json));
    expect(result.lossy).toBe(lossy);
    expect(documentNotice(1, result)).toBe(lossy ? 'unreadable' : null);
    const hrefs: unknown[] = [];
    result.doc.descendants((n) => {
      for (const m of n.marks) if (m.type === schema.marks.link) hrefs.push(m.attrs.href);
    });
    for (const href of hrefs) expect(String(href)).toMatch(/^(https:|mailto:|file:)/);
  });

  it('a stored text with a javascript link loads without it', () => {
    const stored = JSON.stringify(linked('javascript:alert(1)'));
    const result = loadStoredText(stored);
    expect(result.doc.textContent).toBe('click');
    expect(JSON.stringify(result.doc.toJSON())).not.toContain('javascript');
  });

  it('text that is not JSON loads as the empty document, unreadable', () => {
    const result = loadStoredText('{"type":"doc",');
    expect(result.doc.toJSON()).toEqual(EMPTY_WITH_ATTRS);
    expect(documentNotice(1, result)).toBe('unreadable');
  });

  it('nesting past the depth limit is cut with the placeholder', () => {
    const result = sanitizeDocument(nested(MAX_DEPTH));
    expect(result.lossy).toBe(true);
    expect(result.doc.textContent).toContain(PLACEHOLDER_TEXT);
    expect(result.doc.textContent).not.toContain('deep');
    expect(() => result.doc.check()).not.toThrow();
    const shallow = sanitizeDocument(nested(10));
    expect(shallow.lossy).toBe(false);
    expect(shallow.doc.textContent).toContain('deep');
  });

  it('randomly damaged valid documents never throw and always pass the check', () => {
    let seed = 7;
    const random = () => (seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31;
    const valid = doc(
      {
        type: 'heading',
        attrs: { level: 2, align: 'center' },
        content: [{ type: 'text', text: 'Title', marks: [{ type: 'em' }] }],
      },
      {
        type: 'bullet_list',
        content: [
          {
            type: 'list_item',
            content: [P('one'), { type: 'ordered_list', content: [{ type: 'list_item', content: [P('two')] }] }],
          },
        ],
      },
      {
        type: 'paragraph',
        content: [
          {
            type: 'numFmt',
            attrs: { raw: '1,234.5', format: { style: 'currency', currency: 'USD', locale: 'en-US' } },
          },
          {
            type: 'text',
            text: ' link',
            marks: [{ type: 'link', attrs: { href: 'https://example.com', title: null } }],
          },
        ],
      },
    );
    const junk = () =>
      [
        null,
        3,
        'x',
        [],
        {},
        { type: 'heading', attrs: { level: 9 } },
        { type: 'list_item' },
        { type: 'text', text: 'loose' },
        { type: 'mystery', content: [P('m')] },
        { attrs: 1 },
      ][Math.floor(random() * 10)];
    function mutate(node: unknown): unknown {
      if (Array.isArray(node)) {
        const copy = node.map(mutate);
        if (random() < 0.2) copy.splice(Math.floor(random() * (copy.length + 1)), 0, junk());
        if (random() < 0.1) copy.splice(Math.floor(random() * copy.length), 1);
        return copy;
      }
      if (node === null || typeof node !== 'object') return node;
      const copy: Record<string, unknown> = {};
      for (const [k, v] of Object.entries(node)) copy[k] = random() < 0.05 ? junk() : mutate(v);
      if (random() < 0.05) copy.marks = random() < 0.5 ? 'bold' : [{ type: 'strong' }, 7];
      return copy;
    }
    for (let i = 0; i < 300; i++) {
      const damaged = mutate(valid);
      let result: ReturnType<typeof sanitizeDocument> | undefined;
      expect(() => (result = sanitizeDocument(damaged))).not.toThrow();
      expect(() => PMNode.fromJSON(schema, result!.doc.toJSON()).check()).not.toThrow();
    }
  });
});

const EMPTY_WITH_ATTRS = { type: 'doc', content: [{ type: 'paragraph', attrs: { align: 'left' } }] };

/** JSON with the default attributes the toolkit writes filled in, so the tables stay short. */
function normalised(json: unknown): unknown {
  return schema.nodeFromJSON(json).toJSON();
}

describe('colours', () => {
  it.each([
    ['#ABC', '#aabbcc'],
    ['#ABCD', '#aabbccdd'],
    ['  #A1B2C3 ', '#a1b2c3'],
    ['#a1b2c3d4', '#a1b2c3d4'],
    ['Red', '#ff0000'],
    ['hotpink', '#ff69b4'],
    ['rgb(12,34,56)', 'rgb(12, 34, 56)'],
    ['RGBA( 1 , 2 , 3 , 0.5 )', 'rgba(1, 2, 3, 0.5)'],
    ['rgb(1, 2, 3, 1)', 'rgba(1, 2, 3, 1)'],
    ['rgb(300, 0, 0)', null],
    ['rgb(1, 2, 3, 1.5)', null],
    ['rebeccapurple', null],
    ['#abcde', null],
    ['', null],
    ['#' + 'a'.repeat(64), null],
  ])('%s → %s', (input, out) => expect(normalizeColor(input)).toBe(out));
});

describe('labels and notebook links', () => {
  const id = '0123abcd-0123-4567-89ab-0123456789ab';
  it.each([
    [{ kind: 'rich_text', text: '\n  First   line \nsecond' }, 'First line'],
    [{ kind: 'rich_text', text: '   ' }, 'Note'],
    [{ kind: 'picture', caption: '', alt: 'A cat' }, 'A cat'],
    [{ kind: 'picture' }, 'Caption not available'],
    [{ kind: 'database', title: 'Costs' }, 'Costs'],
    [{ kind: 'spreadsheet' }, 'Spreadsheet'],
    [{ kind: 'calendar', title: 'x' }, 'Calendar'],
    [{ kind: 'sketch' }, 'Sketch'],
    [{ kind: 'form' }, 'form'],
  ])('%o → %s', (source, label) => expect(targetLabel(source)).toBe(label));

  it('cuts labels to 120 characters after collapsing blanks', () => {
    expect(collapseLabel('a  b\t\nc')).toBe('a b c');
    expect([...collapseLabel('é'.repeat(300))].length).toBe(120);
  });

  it('builds the atom and refuses malformed ids with the exact texts', () => {
    const atom = createNotebookLinkNode({
      canvasId: id,
      label: '  Day   one ',
      notebookId: id.toUpperCase(),
      notebookTitle: 'Trip ',
    });
    expect(atom.toJSON()).toEqual({
      type: 'notebook_link',
      attrs: { canvasId: id, labelSnapshot: 'Day one', notebookId: id.toUpperCase(), notebookLabelSnapshot: 'Trip' },
    });
    expect(createNotebookLinkNode({ canvasId: id, label: 'x' }).attrs.notebookId).toBe('');
    expect(() => createNotebookLinkNode({ canvasId: 'nope', label: 'x' })).toThrow(
      'createNotebookLinkNode: malformed canvasId',
    );
    expect(() => createNotebookLinkNode({ canvasId: id, label: 'x', notebookId: 'zz' })).toThrow(
      'createNotebookLinkNode: malformed notebookId',
    );
  });

  it('refuses a heading of another level with its text', () => {
    expect(() => schema.nodes.heading!.create({ level: 4 })).toThrow('heading.level must be 1, 2 or 3, got 4');
    expect(() => schema.nodes.heading!.create({ level: '2' })).toThrow('heading.level must be 1, 2 or 3, got "2"');
  });
});

describe('number formats', () => {
  it('sanitises any value into a valid record', () => {
    expect(sanitizeNumberFormat(null)).toEqual({ style: 'decimal', locale: 'en-US' });
    expect(
      sanitizeNumberFormat({
        style: 'currency',
        currency: 'eur',
        locale: 'de-DE',
        minimumFractionDigits: 3,
        maximumFractionDigits: 1,
      }),
    ).toEqual({
      style: 'currency',
      currency: 'EUR',
      locale: 'de-DE',
      minimumFractionDigits: 3,
      maximumFractionDigits: 3,
    });
    expect(sanitizeNumberFormat({ style: 'currency', currency: 'EURO' }).style).toBe('decimal');
    expect(sanitizeNumberFormat({ locale: 'x'.repeat(36), minimumFractionDigits: 1.5, negativeStyle: 'red' })).toEqual({
      style: 'decimal',
      locale: 'en-US',
    });
  });

  it.each([
    ['1,234.5', 'en-US', 1234.5],
    ['(1,234.5)', 'en-US', -1234.5],
    ['-$12', 'en-US', -12],
    ['12 %', 'en-US', 12],
    ['1.234,5', 'de-DE', 1234.5],
    ["1'000", 'en-US', 1000],
    ['١٢', 'ar-EG', 12],
    ['abc', 'en-US', null],
    ['1'.repeat(65), 'en-US', null],
  ])('parses %s in %s', (text, locale, value) => expect(parseNumber(text, locale)).toBe(value));

  it.each([
    ['1234.5', { style: 'decimal', locale: 'en-US' }, '1,234.5'],
    ['1234.5', { style: 'currency', currency: 'USD', locale: 'en-US' }, '$1,234.50'],
    ['-5', { style: 'currency', currency: 'USD', locale: 'en-US', negativeStyle: 'parens' }, '($5.00)'],
    ['12', { style: 'percent', locale: 'en-US' }, '12%'],
    ['-12', { style: 'percent', locale: 'en-US' }, '-12%'],
    ['words', { style: 'decimal', locale: 'en-US' }, 'words'],
  ])('formats %s with %o', (raw, format, text) => expect(formatNumber(raw, format)).toBe(text));
});
