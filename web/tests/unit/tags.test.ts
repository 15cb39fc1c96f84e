// The tag screens' pure rules and stores: the page's fold judged by uconv running the native fold's
// transform chain, suggestions and filtering, the merge outcome text, the inspector's rows, and
// both stores against a fake shell (generations, busy refusals, calls that are never made).
import { execFileSync } from 'node:child_process';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, installFakeShell, type CommandHandler } from './fakeShell';
import { comboKey, type ComboKey, type ComboState } from '../../src/lib/tags/comboKeys';
import { filterTags, foldName, mergeOutcomeText, suggestTags } from '../../src/lib/tags/tagLists';
import type { TagWithCountDto } from '../../src/lib/ipc/commands.gen';
import {
  instanceProperties,
  metaValueText,
  nodeProperties,
  relevantSettings,
  targetLabel,
} from '../../src/lib/tags/inspectorRows';
import type { InstanceDto } from '../../src/lib/ipc/commands.gen';
import type { NodeRecord } from '../../src/lib/ipc/commands.gen';
import { instanceRow } from './wireRecords';

afterEach(() => vi.unstubAllGlobals());

describe('foldName meets the native fold', () => {
  const samples = [
    'Élan Café',
    'ΣΊΣΥΦΟΣ ΟΔΟΣ',
    'Ёлка Привет Й',
    'ﬁle',
    'Ｔｅｓｔ',
    '①②③ ⁵',
    '한국 한글',
    'İstanbul',
    'Straße',
    'Ǆemal ǅ',
    'e\u0301te\u0301',
    'ÅNGSTRÖM Å',
  ];
  const theirs = execFileSync(
    'uconv',
    ['-f', 'utf-8', '-t', 'utf-8', '-x', '::NFC; ::Lower; ::NFD; [:M:] > ; ::NFC;'],
    {
      input: samples.join('\n') + '\n',
      encoding: 'utf8',
    },
  ).split('\n');
  it.each(samples.map((s, i) => [s, theirs[i]]))('%s', (sample, expected) => expect(foldName(sample)).toBe(expected));

  it('keeps the forms the native fold keeps, which compatibility folding would lose', () => {
    expect(foldName('ﬁle')).toBe('ﬁle');
    expect(foldName('Ｔｅｓｔ')).toBe('ｔｅｓｔ');
    expect(foldName('한국')).toBe('한국');
    expect(foldName('Éé')).toBe('ee');
  });
});

const tag = (name: string, count: number, id = name): TagWithCountDto => ({
  tag: { id, name, name_folded: foldName(name), color: null, description: null },
  application_count: count,
});

describe('suggestTags and filterTags', () => {
  const tags = [
    tag('travel', 3),
    tag('train', 3),
    tag('tree', 9),
    tag('Trà', 1),
    tag('éte', 2),
    tag('Echo', 2),
    tag('eagle', 5),
    tag('other', 20),
  ];

  const suggestCases: [string, string[], string[]][] = [
    ['tr', [], ['tree', 'train', 'travel', 'Trà']],
    ['  TR  ', ['tree'], ['train', 'travel', 'Trà']],
    ['é', [], ['eagle', 'Echo', 'éte']],
    ['   ', [], []],
    ['zz', [], []],
  ];
  it.each(suggestCases)('query %j with %j applied', (query, applied, names) =>
    expect(suggestTags(tags, query, new Set(applied)).map((t) => t.tag.name)).toEqual(names),
  );

  it('offers at most 8, most used first', () => {
    const many = Array.from({ length: 12 }, (_, i) => tag(`t${String(i).padStart(2, '0')}`, i % 3));
    const got = suggestTags(many, 't', new Set()).map((t) => [t.tag.name, t.application_count]);
    expect(got).toEqual([
      ['t02', 2],
      ['t05', 2],
      ['t08', 2],
      ['t11', 2],
      ['t01', 1],
      ['t04', 1],
      ['t07', 1],
      ['t10', 1],
    ]);
  });

  it('orders equal counts by the locale order of the folded names, not by code units', () => {
    expect(suggestTags([tag('xp', 1), tag('XØ', 1), tag('xa', 1)], 'x', new Set()).map((t) => t.tag.name)).toEqual([
      'xa',
      'XØ',
      'xp',
    ]);
    expect(
      filterTags([tag('zeta', 1), tag('øre', 1), tag('pear', 1), tag('Ábaco', 1)], '').map((t) => t.tag.name),
    ).toEqual(['Ábaco', 'øre', 'pear', 'zeta']);
  });

  const filterCases: [string, string[]][] = [
    ['', ['other', 'tree', 'eagle', 'train', 'travel', 'Echo', 'éte', 'Trà']],
    ['E', ['eagle', 'Echo', 'éte']],
    ['trá', ['train', 'travel', 'Trà']],
    ['nothing', []],
  ];
  it.each(filterCases)('filter %j', (filter, names) =>
    expect(filterTags(tags, filter).map((t) => t.tag.name)).toEqual(names),
  );
});

describe('the tag combo box keys', () => {
  const closed: ComboState = { open: false, highlighted: -1 };
  const onSecond: ComboState = { open: true, highlighted: 1 };
  const cases: [string, string, ComboState, number, ComboKey | null][] = [
    [
      'down opens the list on the first suggestion',
      'ArrowDown',
      closed,
      3,
      { kind: 'move', state: { open: true, highlighted: 0 } },
    ],
    [
      'down stops at the last suggestion',
      'ArrowDown',
      { open: true, highlighted: 2 },
      3,
      { kind: 'move', state: { open: true, highlighted: 2 } },
    ],
    ['down with no suggestions changes nothing', 'ArrowDown', closed, 0, { kind: 'move', state: closed }],
    ['up moves back', 'ArrowUp', onSecond, 3, { kind: 'move', state: { open: true, highlighted: 0 } }],
    [
      'up from the first leaves no highlight',
      'ArrowUp',
      { open: true, highlighted: 0 },
      3,
      { kind: 'move', state: { open: true, highlighted: -1 } },
    ],
    [
      'up keeps a closed list closed',
      'ArrowUp',
      { open: false, highlighted: 1 },
      3,
      { kind: 'move', state: { open: false, highlighted: 0 } },
    ],
    ['Enter takes the highlighted suggestion', 'Enter', onSecond, 3, { kind: 'choose', index: 1 }],
    ["Enter with nothing highlighted is the box's", 'Enter', { open: true, highlighted: -1 }, 3, { kind: 'enter' }],
    ['Enter on a closed list takes nothing', 'Enter', { open: false, highlighted: 1 }, 3, { kind: 'enter' }],
    ['Enter past the shrunken list takes nothing', 'Enter', { open: true, highlighted: 4 }, 2, { kind: 'enter' }],
    ['Escape closes a shown list', 'Escape', onSecond, 3, { kind: 'close', state: closed }],
    ["Escape on an open but empty list is the box's", 'Escape', { open: true, highlighted: -1 }, 0, { kind: 'escape' }],
    ['other keys are not taken', 'a', onSecond, 3, null],
  ];
  it.each(cases)('%s', (_name, key, state, count, expected) => {
    expect(comboKey(key, state, count)).toEqual(expected);
  });
});

describe('mergeOutcomeText', () => {
  const cases: [number, number, string][] = [
    [1, 0, '1 application repointed'],
    [0, 0, '0 applications repointed'],
    [3, 2, '3 applications repointed (2 duplicates dropped)'],
    [2, 1, '2 applications repointed (1 duplicate dropped)'],
  ];
  it.each(cases)('%i repointed, %i dropped', (n, m, text) =>
    expect(
      mergeOutcomeText({
        applications_repointed: n,
        duplicate_applications_dropped: m,
        aliases_repointed: 7,
        redundant_aliases_dropped: 4,
      }),
    ).toBe(text),
  );
});

describe('the inspector rows', () => {
  const meta = (value_text: string | null, value_num: number | null, value_num2: number | null) => ({
    key: 'k',
    value_text,
    value_num,
    value_num2,
    source: 'user',
  });
  const metaCases: [ReturnType<typeof meta>, string][] = [
    [meta('Lisbon', 1, 2), 'Lisbon'],
    [meta(null, 38.7223, -9.1393), '38.7223, -9.1393'],
    [meta('', 0.1 + 0.2, null), '0.30000000000000004'],
    [meta(null, 1e21, null), '1e+21'],
    [meta(null, null, 5), '—'],
    [meta('', null, null), '—'],
  ];
  it.each(metaCases)('metaValueText %j', (row, text) => expect(metaValueText(row)).toBe(text));

  it('relevantSettings lists only set values that differ from the fallback', () => {
    expect(relevantSettings(null)).toEqual([]);
    expect(
      relevantSettings({
        canvas_padding_px: 0,
        protect_group_sizes: true,
        notice_duration: 'normal',
        hide_canvas_frames: null,
      } as never),
    ).toEqual([]);
    expect(
      relevantSettings({
        notice_duration: 'until_dismissed',
        canvas_padding_px: 12,
        protect_group_sizes: false,
        canvas_selection_frame: 'bold',
        theme: 'dark',
      }),
    ).toEqual([
      { label: 'Canvas padding', value: '12px', fallback: '0px' },
      { label: 'Protect group member sizes', value: 'Off', fallback: 'On' },
      { label: 'Selection frame', value: 'bold', fallback: 'default' },
      { label: 'Notices', value: 'until dismissed', fallback: 'normal' },
    ]);
  });

  const inst = (extra: Partial<InstanceDto>): InstanceDto =>
    instanceRow({ id: 'i', x: 10.4, y: 20.6, width: 300.5, height: 199.4, ...extra });
  const rows = (dto: InstanceDto) => instanceProperties(dto).map((r) => [r.label, r.value, r.notice === true]);

  it('instanceProperties in their order, with the reasons an item is read-only', () => {
    const [created, modified] = instanceProperties(inst({}))
      .slice(-2)
      .map((r) => r.value);
    expect(rows(inst({}))).toEqual([
      ['Type', 'Sketch', false],
      ['Editing', 'Editable', false],
      ['Position', '10, 21', false],
      ['Size', '301 × 199', false],
      ['Grouped', 'No', false],
      ['Created', created, false],
      ['Modified', modified, false],
    ]);
    expect(
      rows(
        inst({
          kind: 'database',
          lifecycle: 'archived',
          lifecycle_reason: 'superseded',
          lifecycle_note: 'old copy',
          group_id: 'g',
        }),
      ).slice(0, 3),
    ).toEqual([
      ['Type', 'Table (imported)', false],
      ['Editing', 'Read-only · Archived — retrieve it to edit', true],
      ['Archived as', 'superseded — old copy', true],
    ]);
    expect(rows(inst({ kind: 'spreadsheet', settings: '{"formTarget":{"ownedByForm":true}}' }))[1]).toEqual([
      'Editing',
      "Read-only · A form's answers table — filled in by submissions",
      true,
    ]);
    expect(rows(inst({ kind: 'database' }))[1]).toEqual([
      'Editing',
      'Read-only · An imported table — edit the source and re-import',
      true,
    ]);
    expect(rows(inst({ kind: 'rich_text', settings: '{"formTarget":{}}' }))[1]).toEqual(['Editing', 'Editable', false]);
    expect(
      rows(
        inst({
          // A kind this page does not know (a newer version's) still gets its rows.
          kind: 'hologram' as InstanceDto['kind'],
          lifecycle: 'archived',
          lifecycle_reason: 'other',
          lifecycle_note: '',
        }),
      )[2],
    ).toEqual(['Archived as', 'other', true]);
  });

  const node = (extra: Partial<NodeRecord>): NodeRecord => ({
    id: 'n',
    kind: 'page',
    parent_id: 'r',
    name: 'Budget',
    position: '80',
    child_count: 0,
    is_template: false,
    is_archived: false,
    settings: null,
    created_at: 0,
    updated_at: 0,
    ...extra,
  });

  it('nodeProperties and the target label', () => {
    expect(nodeProperties(node({ is_template: true, is_archived: true })).map((r) => r.label)).toEqual([
      'Type',
      'Editing',
      'Template',
      'Created',
      'Modified',
    ]);
    expect(
      nodeProperties(node({ kind: 'group', child_count: 4 }))
        .slice(0, 2)
        .map((r) => r.value),
    ).toEqual(['Section group', '4']);
    expect(targetLabel(null, undefined, undefined)).toBeNull();
    expect(targetLabel({ kind: 'node', id: 'n' }, node({ kind: 'group', name: 'Plans' }), undefined)).toBe(
      'Group · Plans',
    );
    expect(targetLabel({ kind: 'node', id: 'n' }, undefined, undefined)).toBe('Item');
    expect(targetLabel({ kind: 'instance', id: 'i' }, undefined, inst({ kind: 'rich_text' }))).toBe(
      'Instance · rich_text',
    );
    expect(targetLabel({ kind: 'instance', id: 'i' }, undefined, undefined)).toBe('Placed item');
  });
});

type Req = Record<string, unknown>;
const reqOf = (args: Req | undefined) => args?.req as Req;

describe('ItemTagsStore', () => {
  type M = typeof import('../../src/lib/tags/itemTags.svelte');
  let M: M;
  beforeEach(async () => {
    vi.resetModules();
    M = await import('../../src/lib/tags/itemTags.svelte');
  });

  const travel = { id: 't1', name: 'travel', name_folded: 'travel', color: null, description: null };

  it('drops a late answer for an earlier target', async () => {
    const held = deferred<unknown>();
    const shell = installFakeShell({
      list_tags_for_item: (args) => (reqOf(args).source_id === 'a' ? held.promise : [travel]),
      get_item_meta: () => [],
    });
    const store = new M.ItemTagsStore();
    store.setTarget({ kind: 'node', id: 'a' });
    store.setTarget({ kind: 'instance', id: 'b' });
    await vi.waitFor(() => expect(store.itemTags).toEqual([travel]));
    held.resolve([{ ...travel, id: 'late' }]);
    await new Promise((ok) => setTimeout(ok, 0));
    expect(store.itemTags).toEqual([travel]);
    expect(shell.callsOf('list_tags_for_item').map(reqOf)).toEqual([
      { source_kind: 'node', source_id: 'a' },
      { source_kind: 'instance', source_id: 'b' },
    ]);
  });

  it('refuses a second change while one runs, and makes no call for blanks or without a target', async () => {
    const held = deferred<unknown>();
    const shell = installFakeShell({
      apply_tag: () => held.promise,
      list_tags_for_item: () => [travel],
      get_item_meta: () => [],
      list_all_tags: () => [],
    });
    const store = new M.ItemTagsStore();
    expect(await store.applyExisting('t1')).toBeNull();
    store.setTarget({ kind: 'node', id: 'a' });
    expect(await store.applyByName('  \t ')).toBeNull();
    const first = store.applyExisting('t1');
    expect(store.busy).toBe(true);
    expect(await store.applyExisting('t2')).toBeNull();
    expect(await store.remove('t1')).toBe(false);
    held.resolve({ newly_applied: false });
    expect(await first).toEqual(travel);
    expect(store.busy).toBe(false);
    expect(shell.callsOf('apply_tag').map(reqOf)).toEqual([{ tag_id: 't1', source_kind: 'node', source_id: 'a' }]);
    expect(shell.callsOf('create_or_get_tag')).toEqual([]);
    expect(shell.callsOf('remove_tag')).toEqual([]);
  });

  it('applyByName creates then applies the trimmed name; failures read as the Part says', async () => {
    const handlers: Record<string, CommandHandler> = {
      create_or_get_tag: (args) => ({ ...travel, id: 'new', name: reqOf(args).name }),
      apply_tag: () => {
        throw 'target item not found';
      },
      list_tags_for_item: () => [],
      get_item_meta: () => [],
      list_all_tags: () => [],
    };
    const shell = installFakeShell(handlers);
    const store = new M.ItemTagsStore();
    store.setTarget({ kind: 'node', id: 'a' });
    expect(await store.applyByName('  road trip ')).toBeNull();
    expect(shell.callsOf('create_or_get_tag').map(reqOf)).toEqual([{ name: 'road trip' }]);
    expect(store.lastError).toBe('Apply tag failed: target item not found');
    handlers.remove_tag = () => {
      throw 'no active notebook';
    };
    expect(await store.remove('t1')).toBe(false);
    expect(store.lastError).toBe('Remove tag failed: no active notebook');
    handlers.list_all_tags = () => {
      throw 'no active notebook';
    };
    await store.loadAllTags();
    expect(store.lastError).toBe('Load tag list failed: no active notebook');
  });
});

describe('TagBrowserStore', () => {
  type B = typeof import('../../src/lib/tags/tagBrowser.svelte');
  let B: B;
  beforeEach(async () => {
    vi.resetModules();
    B = await import('../../src/lib/tags/tagBrowser.svelte');
  });

  function browser() {
    let tags = [tag('travel', 2, 'a'), tag('trip', 1, 'b')];
    const shell = installFakeShell({
      list_all_tags: () => tags,
      list_tag_aliases: () => [],
      rename_tag: (args) => ({ ...tags[0]!.tag, name: reqOf(args).new_name }),
      delete_tag: (args) => {
        tags = tags.filter((t) => t.tag.id !== reqOf(args).tag_id);
        return null;
      },
      delete_tag_alias: () => ({ removed: false }),
      merge_tags: () => ({
        applications_repointed: 1,
        duplicate_applications_dropped: 0,
        aliases_repointed: 0,
        redundant_aliases_dropped: 0,
      }),
    });
    return { shell, store: new B.TagBrowserStore() };
  }

  it('makes no call for an unchanged name, a self-merge or nothing selected', async () => {
    const { shell, store } = browser();
    await store.loadAllTags();
    expect(await store.rename('x')).toBe(false);
    store.select('a');
    expect(await store.rename('  travel  ')).toBe(false);
    expect(await store.rename('   ')).toBe(false);
    expect(await store.merge('a')).toBe(false);
    expect(await store.addAlias('  ')).toBe(false);
    expect(shell.callsOf('rename_tag')).toEqual([]);
    expect(shell.callsOf('merge_tags')).toEqual([]);
    expect(shell.callsOf('create_tag_alias')).toEqual([]);
    expect(await store.rename(' voyage ')).toBe(true);
    expect(shell.callsOf('rename_tag').map(reqOf)).toEqual([{ tag_id: 'a', new_name: 'voyage' }]);
    expect(store.lastOutcome).toBe('Renamed to “voyage”');
  });

  it('after delete nothing is selected and the outcome names the tag; a gone alias is reported, not failed', async () => {
    const { shell, store } = browser();
    await store.loadAllTags();
    store.select('a');
    expect(await store.removeAlias('TX')).toBe(false);
    expect(store.lastError).toBe('No alias “TX” to remove');
    expect(await store.merge('b')).toBe(true);
    expect(store.lastOutcome).toBe('1 application repointed');
    expect(store.selectedId).toBe('a');
    expect(await store.delete()).toBe(true);
    expect(store.selectedId).toBeNull();
    expect(store.selectedTag).toBeNull();
    expect(store.lastOutcome).toBe('Tag “travel” deleted');
    expect(store.allTags.map((t) => t.tag.id)).toEqual(['b']);
    expect(shell.callsOf('delete_tag').map(reqOf)).toEqual([{ tag_id: 'a' }]);
  });

  it('a second change while one runs is refused at once', async () => {
    const held = deferred<unknown>();
    const { shell, store } = browser();
    await store.loadAllTags();
    store.select('a');
    (shell as unknown as { calls: unknown[] }).calls.length = 0;
    installFakeShell({ rename_tag: () => held.promise, list_all_tags: () => [], list_tag_aliases: () => [] });
    const first = store.rename('voyage');
    expect(await store.delete()).toBe(false);
    expect(await store.addAlias('TX')).toBe(false);
    held.resolve({ ...tag('voyage', 0, 'a').tag });
    expect(await first).toBe(true);
    expect(store.busy).toBe(false);
  });
});

describe('the one tag list both tag views read', () => {
  type L = typeof import('../../src/lib/tags/tagList.svelte');
  type I = typeof import('../../src/lib/tags/itemTags.svelte');
  type B = typeof import('../../src/lib/tags/tagBrowser.svelte');
  let L: L, I: I, B: B;
  beforeEach(async () => {
    vi.resetModules();
    [L, I, B] = await Promise.all([
      import('../../src/lib/tags/tagList.svelte'),
      import('../../src/lib/tags/itemTags.svelte'),
      import('../../src/lib/tags/tagBrowser.svelte'),
    ]);
  });

  it('a rename, merge or delete in the browser shows in the inspector without a load of its own', async () => {
    let tags = [tag('travel', 2, 'a'), tag('trip', 1, 'b')];
    installFakeShell({
      list_all_tags: () => tags,
      list_tag_aliases: () => [],
      rename_tag: (args) => {
        tags = tags.map((t) =>
          t.tag.id === reqOf(args).tag_id ? tag(String(reqOf(args).new_name), t.application_count, t.tag.id) : t,
        );
        return tags[0]!.tag;
      },
      delete_tag: (args) => {
        tags = tags.filter((t) => t.tag.id !== reqOf(args).tag_id);
        return null;
      },
    });
    const list = new L.TagListStore();
    const inspector = new I.ItemTagsStore(list);
    const browser = new B.TagBrowserStore(list);
    await inspector.loadAllTags();
    expect(browser.allTags.map((t) => t.tag.name)).toEqual(['travel', 'trip']);
    browser.select('a');
    expect(await browser.rename('voyage')).toBe(true);
    expect(inspector.allTags.map((t) => t.tag.name)).toEqual(['voyage', 'trip']);
    browser.select('b');
    expect(await browser.delete()).toBe(true);
    expect(inspector.allTags.map((t) => t.tag.name)).toEqual(['voyage']);
  });

  it('keeps the later of two overlapping loads, and only the view whose load failed reports it', async () => {
    const first = deferred<unknown>();
    const answers: Array<() => unknown> = [() => first.promise, () => [tag('new', 0)]];
    installFakeShell({ list_all_tags: () => answers.shift()!() });
    const list = new L.TagListStore();
    const inspector = new I.ItemTagsStore(list);
    const browser = new B.TagBrowserStore(list);
    const early = inspector.loadAllTags();
    await browser.loadAllTags();
    first.resolve([tag('old', 0)]);
    await early;
    expect(inspector.allTags.map((t) => t.tag.name)).toEqual(['new']);

    installFakeShell({
      list_all_tags: () => {
        throw 'no active notebook';
      },
    });
    await browser.loadAllTags();
    expect(browser.lastError).toBe('Load tag list failed: no active notebook');
    expect(inspector.lastError).toBeNull();
    expect(inspector.allTags.map((t) => t.tag.name)).toEqual(['new']);
  });
});

describe('the workspace frame', () => {
  type P = typeof import('../../src/lib/tags/workspacePanels');
  let P: P;
  let stores: {
    tree: typeof import('../../src/lib/tree/treeView.svelte').treeView;
    pageInstances: typeof import('../../src/lib/canvas/instanceSelection.svelte').instanceSelection;
    tagBrowser: typeof import('../../src/lib/tags/tagBrowser.svelte').tagBrowser;
  };
  beforeEach(async () => {
    vi.resetModules();
    P = await import('../../src/lib/tags/workspacePanels');
    stores = {
      tree: (await import('../../src/lib/tree/treeView.svelte')).treeView,
      pageInstances: (await import('../../src/lib/canvas/instanceSelection.svelte')).instanceSelection,
      tagBrowser: (await import('../../src/lib/tags/tagBrowser.svelte')).tagBrowser,
    };
  });

  it('the inspector targets the selected canvas, else the selected node, and nothing while closed', () => {
    expect(P.inspectorTarget(true)).toBeNull();
    stores.tree.selectedId = 'page-1';
    expect(P.inspectorTarget(true)).toEqual({ kind: 'node', id: 'page-1' });
    stores.pageInstances.selection = ['canvas-1'];
    expect(P.inspectorTarget(true)).toEqual({ kind: 'instance', id: 'canvas-1' });
    expect(P.inspectorTarget(false)).toBeNull();
    stores.pageInstances.selection = [];
    expect(P.inspectorTarget(true)).toEqual({ kind: 'node', id: 'page-1' });
  });

  it('a change of notebook clears the selection, reloads an open browser, and closes it with no notebook', async () => {
    const shell = installFakeShell({ list_all_tags: () => [tag('elsewhere', 0)], list_tag_aliases: () => [] });
    stores.tagBrowser.select('old');
    expect(P.tagBrowserAfterNotebookChange(false, '/b.quillstow')).toBe(false);
    expect(stores.tagBrowser.selectedId).toBeNull();
    expect(shell.callsOf('list_all_tags')).toEqual([]);
    stores.tagBrowser.select('old');
    expect(P.tagBrowserAfterNotebookChange(true, '/b.quillstow')).toBe(true);
    expect(stores.tagBrowser.selectedId).toBeNull();
    await vi.waitFor(() => expect(stores.tagBrowser.allTags.map((t) => t.tag.name)).toEqual(['elsewhere']));
    expect(P.tagBrowserAfterNotebookChange(true, null)).toBe(false);
    expect(shell.callsOf('list_all_tags')).toHaveLength(1);
  });
});
