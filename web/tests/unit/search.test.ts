// The search store against a fake shell with fake timers (debounce, superseded answers, the busy
// flag, capabilities), and the panel's pure texts: labels, snippets, the query writer and the
// byte slicing of diagnostics (judged by Node's own UTF-8 decoder).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, installFakeShell } from './fakeShell';
import { SearchStore } from '../../src/lib/search/searchStore.svelte';
import { resultCountText, searchHitLabel, sliceUtf8Bytes, splitSnippet } from '../../src/lib/search/searchText';
import {
  isLeafSearchable,
  newGroup,
  newLeaf,
  serializeQueryTree,
  tagSuggestions,
  type GroupOp,
  type LeafField,
  type QueryGroup,
  type QueryNode,
} from '../../src/lib/search/queryTree';
import type { SearchHit } from '../../src/lib/ipc/commands.gen';

const TREE = { Text: { value: 'x' } };
const hits = (n: number): SearchHit[] =>
  Array.from({ length: n }, (_, i) => ({
    item_kind: 'node',
    item_id: `n${i}`,
    notebook_id: null,
    page_id: null,
    snippet: null,
    score: null,
    matched_field: null,
    provenance: null,
    cell: null,
  }));

describe('SearchStore', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it('debounces a burst of keystrokes into one parse of the whole text', async () => {
    const shell = installFakeShell({
      parse_search_query: () => ({ query: TREE, diagnostics: [] }),
      search_query: () => ({ hits: hits(1), returned: 1 }),
    });
    const store = new SearchStore();
    store.setText('ab');
    store.scheduleRun();
    await vi.advanceTimersByTimeAsync(150);
    store.setText('abc');
    store.scheduleRun();
    await vi.advanceTimersByTimeAsync(199);
    expect(shell.calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await vi.runAllTimersAsync();
    expect(shell.callsOf('parse_search_query')).toEqual([{ req: { text: 'abc', mode: 'plain' } }]);
    expect(shell.callsOf('search_query')).toEqual([{ req: { query: TREE, limit: 200, offset: 0 } }]);
    expect(store.hits).toHaveLength(1);
    expect(store.hasRun).toBe(true);
    expect(store.busy).toBe(false);
  });

  it('sends nothing for blank text and leaves the results unshown', async () => {
    const shell = installFakeShell({});
    const store = new SearchStore();
    store.setText('   \t ');
    await store.run();
    expect(shell.calls).toEqual([]);
    expect([store.hasRun, store.busy, store.hits.length]).toEqual([false, false, 0]);
  });

  it('drops a parse answer that arrives after clear, leaving busy as clear left it', async () => {
    const parse = deferred();
    const shell = installFakeShell({
      parse_search_query: () => parse.promise,
      search_query: () => ({ hits: hits(3), returned: 3 }),
    });
    const store = new SearchStore();
    store.setText('rome');
    const running = store.run();
    expect(store.busy).toBe(true);
    store.clear();
    expect(store.busy).toBe(false);
    parse.resolve({ query: TREE, diagnostics: [{ start: 0, end: 1, message: 'm' }] });
    await running;
    expect(shell.callsOf('search_query')).toEqual([]);
    expect([store.busy, store.hasRun, store.diagnostics.length, store.text]).toEqual([false, false, 0, '']);
  });

  it('ignores the older of two overlapping searches even when its answers come last', async () => {
    const older = deferred();
    const newer = deferred();
    let n = 0;
    installFakeShell({
      parse_search_query: () => ({ query: TREE, diagnostics: [] }),
      search_query: () => (n++ === 0 ? older.promise : newer.promise),
    });
    const store = new SearchStore();
    store.setText('first');
    const first = store.run();
    await vi.advanceTimersByTimeAsync(0);
    store.setText('second');
    const second = store.run();
    await vi.advanceTimersByTimeAsync(0);
    newer.resolve({ hits: hits(2), returned: 2 });
    await second;
    expect(store.busy).toBe(false);
    // A third search is running when the oldest answer finally comes in: it must not touch busy.
    const third = deferred();
    installFakeShell({ parse_search_query: () => third.promise });
    store.setText('third');
    const running = store.run();
    older.resolve({ hits: hits(7), returned: 7 });
    await first;
    expect(store.hits).toHaveLength(2);
    expect(store.busy).toBe(true);
    third.resolve({ query: null, diagnostics: [] });
    await running;
    expect(store.busy).toBe(false);
  });

  it('ends a null query with hasRun and lastQueryNull and no query command', async () => {
    const diagnostics = [{ start: 0, end: 3, message: 'a negation needs a positive term' }];
    const shell = installFakeShell({ parse_search_query: () => ({ query: null, diagnostics }) });
    const store = new SearchStore();
    store.setMode('advanced');
    store.setText('NOT (a)');
    await store.run();
    expect(shell.calls.map((c) => c.name)).toEqual(['parse_search_query']);
    expect(shell.callsOf('parse_search_query')[0]).toEqual({ req: { text: 'NOT (a)', mode: 'advanced' } });
    expect([store.hasRun, store.lastQueryNull, store.lastError]).toEqual([true, true, null]);
    expect(store.diagnostics).toEqual(diagnostics);
  });

  it.each([
    [200, true],
    [199, false],
  ])('returned %i sets capped %s', async (returned, capped) => {
    installFakeShell({
      parse_search_query: () => ({ query: TREE, diagnostics: [] }),
      search_query: () => ({ hits: hits(returned), returned }),
    });
    const store = new SearchStore();
    store.setText('widget');
    await store.run();
    expect(store.capped).toBe(capped);
  });

  it('turns a failure into lastError with no hits, keeping the last diagnostics', async () => {
    const diagnostics = [{ start: 0, end: 1, message: 'kept' }];
    let fail = false;
    installFakeShell({
      parse_search_query: () => (fail ? Promise.reject('no active notebook') : { query: TREE, diagnostics }),
      search_query: () => ({ hits: hits(4), returned: 4 }),
    });
    const store = new SearchStore();
    store.setText('x');
    await store.run();
    fail = true;
    await store.run();
    expect([store.lastError, store.hits.length, store.hasRun, store.capped, store.busy]).toEqual([
      'search: no active notebook',
      0,
      true,
      false,
      false,
    ]);
    expect(store.diagnostics).toEqual(diagnostics);
  });

  it.each([
    ['advanced', 'advanced'],
    ['Advanced', 'plain'],
    [undefined, 'plain'],
    ['plain', 'plain'],
  ])('seedMode(%j) gives %s', (value, mode) => {
    const store = new SearchStore();
    store.seedMode(value);
    expect(store.mode).toBe(mode);
  });

  it('keeps capabilities null when they are invalidated while loading', async () => {
    const load = deferred();
    installFakeShell({ search_capabilities: () => load.promise });
    const store = new SearchStore();
    const loading = store.loadCapabilities();
    expect(store.capsBusy).toBe(true);
    store.invalidateCapabilities();
    expect([store.capsBusy, store.notebookEpoch]).toEqual([false, 1]);
    load.resolve({ kinds: ['page'] });
    await loading;
    expect([store.capabilities, store.capsBusy, store.capsError]).toEqual([null, false, null]);
  });

  it('keeps the previous capabilities when a reload fails', async () => {
    let fail = false;
    const caps = { kinds: ['page'] };
    installFakeShell({ search_capabilities: () => (fail ? Promise.reject('no active notebook') : caps) });
    const store = new SearchStore();
    await store.loadCapabilities();
    fail = true;
    await store.loadCapabilities();
    expect(store.capabilities).toEqual(caps);
    expect(store.capsError).toBe('search_capabilities: no active notebook');
  });
});

const hit = (over: Partial<SearchHit>): SearchHit => ({ ...hits(1)[0]!, ...over });
const cell = (column_name: string, column_index: number, row_index: number) => ({
  dataset_id: 'd',
  row_id: 'r',
  column: 'c_key',
  column_name,
  column_index,
  row_index,
});

describe('searchHitLabel', () => {
  it.each([
    [hit({ cell: cell('Item', 1, 1) }), 'cell · Item · row 1'],
    [hit({ cell: cell('', 3, 0) }), 'cell · col 3'],
    [hit({ cell: cell('', 0, 12) }), 'cell · c_key · row 12'],
    [hit({ item_kind: 'canvas', matched_field: 'body' }), 'rich text · body'],
    [hit({ item_kind: 'instance', matched_field: null }), 'instance'],
    [hit({ item_kind: 'node', matched_field: 'name' }), 'node · name'],
  ])('%#: %s', (h, label) => expect(searchHitLabel(h)).toBe(label));

  it('counts in the singular for one', () => {
    expect([0, 1, 2].map(resultCountText)).toEqual(['0 results', '1 result', '2 results']);
  });
});

describe('splitSnippet', () => {
  const m = (text: string) => ({ text, mark: true });
  const p = (text: string) => ({ text, mark: false });
  it.each([
    [null, []],
    ['', []],
    ['visit [Rome] today', [p('visit '), m('Rome'), p(' today')]],
    ['no brackets', [p('no brackets')]],
    ['[]', [m('')]],
    ['[a][b]', [m('a'), m('b')]],
    ['…at [dawn', [p('…at [dawn')]],
    ['x [a [b] c] y', [p('x [a '), m('b'), p(' c] y')]],
    ['] [w] [', [p('] '), m('w'), p(' [')]],
  ])('%j', (text, pieces) => expect(splitSnippet(text)).toEqual(pieces));
});

function build(op: GroupOp, children: QueryNode[]): QueryGroup {
  const g = newGroup(op);
  g.children = children;
  return g;
}
function leaf(field: LeafField, value: string, prefix = false) {
  const l = newLeaf(field);
  l.value = value;
  l.prefix = prefix;
  return l;
}

describe('serializeQueryTree', () => {
  it.each<[string, QueryGroup, string]>([
    ['empty root', build('and', []), ''],
    [
      'text and a tag with a space',
      build('and', [leaf('text', 'red'), leaf('tag', 'work item')]),
      'red AND tag:"work item"',
    ],
    ['an operator word is quoted', build('and', [leaf('text', 'or')]), '"or"'],
    ['a trailing star is quoted', build('and', [leaf('text', 'glob*')]), '"glob*"'],
    ['prefix adds the star', build('and', [leaf('text', 'trast', true)]), 'trast*'],
    [
      'nested or in parentheses',
      build('and', [leaf('kind', 'table'), build('or', [leaf('text', 'a'), leaf('text', 'b')])]),
      'kind:table AND (a OR b)',
    ],
    ['not group', build('and', [build('not', [leaf('text', 'a'), leaf('text', 'b')])]), '(NOT (a OR b))'],
    ['not root', build('not', [leaf('text', 'a'), leaf('text', 'b')]), 'NOT (a OR b)'],
    [
      'section with a space',
      build('and', [leaf('section', 'Italy 2025'), leaf('text', 'list')]),
      'section:"Italy 2025" AND list',
    ],
    ['phrase is always quoted, values trimmed', build('and', [leaf('phrase', '  dawn  ')]), '"dawn"'],
    [
      'dates keep their relation key',
      build('or', [leaf('before', '2025-05'), leaf('after', '2024')]),
      'before:2025-05 OR after:2024',
    ],
    [
      'blank and empty groups give nothing',
      build('and', [leaf('text', '  '), build('or', []), leaf('text', 'x')]),
      'x',
    ],
    ['a quote leaves the leaf out', build('and', [leaf('text', 'a"b'), leaf('text', 'c')]), 'c'],
    ['a leading minus is searched as text', build('and', [leaf('text', '-hotel')]), '"-hotel"'],
    ['a minus tag value is quoted too', build('and', [leaf('tag', '-x')]), 'tag:"-x"'],
    [
      'a prefix word that needs quoting is left out',
      build('and', [leaf('text', 'two words', true), leaf('text', 'y')]),
      'y',
    ],
    ['upper-case operator word', build('and', [leaf('text', 'NOT')]), '"NOT"'],
    ['pattern characters stay bare', build('and', [leaf('text', 'te?t[ab]')]), 'te?t[ab]'],
  ])('%s', (_name, root, text) => expect(serializeQueryTree(root)).toBe(text));

  it.each<[LeafField, string, boolean, boolean]>([
    ['text', '', true, true],
    ['text', 'a"b', false, false],
    ['text', 'or', true, false],
    ['text', '-minus', true, false],
    ['text', 'plain', true, true],
    ['phrase', 'two words', false, true],
  ])('isLeafSearchable(%s %j prefix %s) is %s', (field, value, prefix, searchable) =>
    expect(isLeafSearchable(leaf(field, value, prefix))).toBe(searchable),
  );

  it('numbers node ids from one counter', () => {
    const a = newLeaf();
    const b = newGroup();
    expect(Number(b.id.slice(3))).toBe(Number(a.id.slice(3)) + 1);
    expect(a.id).toMatch(/^qn-\d+$/);
  });
});

describe('tagSuggestions', () => {
  const tags = [
    { name: 'travel', canonical: null },
    { name: 'Trees', canonical: null },
    ...Array.from({ length: 10 }, (_, i) => ({ name: `tr${i}`, canonical: null })),
    { name: 'trip', canonical: 'travel' },
  ];
  it('keeps capability order, matches case-blind and stops at eight', () => {
    expect(tagSuggestions(tags, ' TR ').map((t) => t.name)).toEqual([
      'travel',
      'Trees',
      'tr0',
      'tr1',
      'tr2',
      'tr3',
      'tr4',
      'tr5',
    ]);
    expect(tagSuggestions(tags, 'tri')).toEqual([{ name: 'trip', canonical: 'travel' }]);
    expect(tagSuggestions(undefined, 'tr')).toEqual([]);
  });
});

describe('sliceUtf8Bytes against Buffer', () => {
  // A small deterministic generator, so a failure can be replayed.
  let seed = 0x2545f491;
  const next = () => (seed = (seed * 1103515245 + 12345) >>> 0) / 2 ** 32;
  const alphabet = ['a', 'Z', ' ', 'é', 'ß', '€', '中', '😀', '\u0301', '“', '𝄞'];
  const texts = Array.from({ length: 200 }, () =>
    Array.from({ length: Math.floor(next() * 12) }, () => alphabet[Math.floor(next() * alphabet.length)]).join(''),
  );

  it('matches Node decoding the same bytes, including cuts inside characters', () => {
    for (const text of texts) {
      const bytes = Buffer.from(text, 'utf8');
      for (let k = 0; k < 6; k++) {
        const start = Math.floor(next() * (bytes.length + 4)) - 2;
        const end = Math.floor(next() * (bytes.length + 4)) - 2;
        const from = Math.min(Math.max(start, 0), bytes.length);
        const to = Math.min(Math.max(end, from), bytes.length);
        const expected = end <= start ? '' : bytes.subarray(from, to).toString('utf8');
        expect(sliceUtf8Bytes(text, start, end), `${JSON.stringify(text)} ${start}..${end}`).toBe(expected);
      }
    }
  });

  it.each([
    ['abc', Number.NaN, 2, ''],
    ['abc', 0, Number.POSITIVE_INFINITY, ''],
    ['abc', 2, 2, ''],
    ['€x', 0, 2, '\uFFFD'],
    ['a€', 2, 4, '\uFFFD\uFFFD'],
  ])('%j %s..%s', (text, start, end, expected) => expect(sliceUtf8Bytes(text, start, end)).toBe(expected));
});

describe('the opener a hit goes to', () => {
  it.each<[Partial<SearchHit>, string | null]>([
    [{ item_kind: 'dataset_row', cell: cell('Item', 1, 1) }, 'database'],
    [{ item_kind: 'canvas', item_id: 'rt' }, 'rich_text'],
    [{ item_kind: 'instance', item_id: 'pic' }, 'picture'],
    [{ item_kind: 'instance', item_id: 'gone' }, null],
    [{ item_kind: 'node', item_id: 'pg' }, null],
  ])('%j → %s', async (over, kind) => {
    const { openerKindOf } = await import('../../src/lib/search/openSearchHit');
    const instances = [
      { id: 'pic', kind: 'picture' },
    ] as unknown as import('../../src/lib/ipc/commands.gen').InstanceDto[];
    expect(openerKindOf(hit(over), instances)).toBe(kind);
  });
});
