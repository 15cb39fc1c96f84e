// Following notebook links and the link picker's levels, against fake sources: the notices of each
// outcome, the notebook switch, the picker's headings, states, announcements and late replies.
import { describe, expect, it } from 'vitest';
import {
  ARCHIVED_NOTEBOOK_TEXT,
  followNotebookLink,
  LINK_FAILED_TEXT,
  LINK_GONE_TEXT,
  NotebookPicker,
  SWITCH_REFUSED_TEXT,
  type FollowDeps,
  type PickerSources,
  type ResolveOutcome,
} from '../../src/lib/richtext/notebookLinks';
import type { CatalogEntry } from '../../src/lib/notebook/notebookCatalog.svelte';
import type { OpenExistingOutcome } from '../../src/lib/tree/notebookOpening.svelte';

const OTHER = '01234567-89ab-cdef-0123-456789abcdef';
const CANVAS = 'aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee';
const entry = (over: Partial<CatalogEntry> = {}): CatalogEntry => ({
  notebookId: OTHER,
  path: '/n/Other.quillstow',
  title: 'Other',
  lastSeen: 1,
  truncated: false,
  isArchived: false,
  pages: [{ id: 'p1', name: 'Plans', archivedAncestor: false, canvases: [{ id: CANVAS, kind: 'database' }] }],
  ...over,
});

function deps(
  over: { resolve?: ResolveOutcome; catalog?: CatalogEntry[]; open?: OpenExistingOutcome; openPath?: string } = {},
) {
  const log: string[] = [];
  const d: FollowDeps = {
    resolveCanvas: async (id) => (log.push(`resolve ${id}`), over.resolve ?? { outcome: 'resolved', pageId: 'p1' }),
    catalog: async () => over.catalog ?? [entry()],
    openPath: () => over.openPath ?? '/n/Here.quillstow',
    openNotebook: async (path) => (log.push(`open ${path}`), over.open ?? 'switched'),
    navigate: async (page, canvas) => void log.push(`go ${page} ${canvas}`),
    notify: (text) => void log.push(text),
  };
  return { d, log };
}

describe('following a notebook link', () => {
  it.each([
    { name: 'this notebook, resolved', link: {}, over: {}, log: [`resolve ${CANVAS}`, `go p1 ${CANVAS}`] },
    {
      name: 'this notebook, gone',
      link: {},
      over: { resolve: { outcome: 'not_found' } as const },
      log: [`resolve ${CANVAS}`, LINK_GONE_TEXT],
    },
    {
      name: 'this notebook, failed',
      link: {},
      over: { resolve: { outcome: 'error' } as const },
      log: [`resolve ${CANVAS}`, LINK_FAILED_TEXT],
    },
    {
      name: 'a notebook the catalog does not know',
      link: { notebookId: OTHER },
      over: { catalog: [] },
      log: [LINK_GONE_TEXT],
    },
    {
      name: 'a notebook id that is the open one',
      link: { notebookId: OTHER },
      over: { openPath: '/n/Other.quillstow' },
      log: [`resolve ${CANVAS}`, `go p1 ${CANVAS}`],
    },
    {
      name: 'another notebook',
      link: { notebookId: OTHER },
      over: {},
      log: ['open /n/Other.quillstow', `resolve ${CANVAS}`, `go p1 ${CANVAS}`],
    },
    {
      name: 'another notebook, flush refused',
      link: { notebookId: OTHER },
      over: { open: 'flush_aborted' as const },
      log: ['open /n/Other.quillstow', SWITCH_REFUSED_TEXT],
    },
    {
      name: 'another notebook, gone',
      link: { notebookId: OTHER },
      over: { open: 'not_found' as const },
      log: ['open /n/Other.quillstow', LINK_GONE_TEXT],
    },
    {
      name: 'another notebook, failed',
      link: { notebookId: OTHER },
      over: { open: 'error' as const },
      log: ['open /n/Other.quillstow', LINK_FAILED_TEXT],
    },
    {
      name: 'an archived notebook',
      link: { notebookId: OTHER },
      over: { catalog: [entry({ isArchived: true })] },
      log: ['open /n/Other.quillstow', ARCHIVED_NOTEBOOK_TEXT, `resolve ${CANVAS}`, `go p1 ${CANVAS}`],
    },
  ])('$name', async ({ link, over, log: expected }) => {
    const { d, log } = deps(over);
    await followNotebookLink({ canvasId: CANVAS, ...link }, d);
    expect(log).toEqual(expected);
  });
});

function sources(over: Partial<PickerSources> = {}) {
  const said: string[] = [];
  const s: PickerSources = {
    catalog: async () => [
      entry(),
      entry({ notebookId: 'x', path: '/n/Here.quillstow', title: 'Here' }),
      entry({ notebookId: 'y', path: '/n/Old', title: 'Old', truncated: true }),
    ],
    openPath: () => '/n/Here.quillstow',
    openPages: async () => [{ id: 'h1', name: 'Home' }],
    openCanvases: async () => [
      { id: CANVAS, kind: 'rich_text', label: 'Hello' },
      { id: 'c2', kind: 'calendar', label: '' },
    ],
    announce: (text) => void said.push(text),
    ...over,
  };
  return { s, said };
}

describe('the picker', () => {
  it('walks this notebook down to a canvas, with names, states and announcements', async () => {
    const { s, said } = sources();
    const p = new NotebookPicker(s);
    expect(p.stateText).toBe('Loading…');
    await p.open();
    expect(p.listLabel).toBe('Link to a notebook');
    expect(p.level.items.map((i) => [i.title, i.mark?.text ?? null, i.mark?.hint ?? null])).toEqual([
      ['This notebook', null, null],
      ['Other', null, null],
      ['Old', '(partial)', 'Snapshot is incomplete'],
    ]);
    expect(await p.descend()).toBeNull();
    expect(p.listLabel).toBe('Link to a page in This notebook');
    expect(p.backText).toBe('← This notebook');
    expect(await p.descend()).toBeNull();
    expect(p.listLabel).toBe('Link to a canvas in Home');
    expect(p.level.items.map((i) => i.title)).toEqual(['Hello', 'Calendar']);
    p.move('end');
    const chosen = await p.descend();
    expect(chosen?.canvas.id).toBe('c2');
    expect(said).toEqual(['Choose a notebook, then a page and canvas', 'This notebook: 1 page', 'Home: 2 canvases']);
    p.back();
    await Promise.resolve();
    expect(said.at(-1)).toBe('This notebook');
  });

  it('lists another notebook from the catalog, and says when a level is empty or failed', async () => {
    const { s, said } = sources({ openPages: async () => Promise.reject(new Error('x')) });
    const p = new NotebookPicker(s);
    await p.open();
    p.move('down');
    await p.descend();
    expect(p.level.items.map((i) => i.title)).toEqual(['Plans']);
    await p.descend();
    expect(p.level.items.map((i) => i.title)).toEqual(['Table']);
    p.back();
    await new Promise((r) => setTimeout(r, 0));
    p.back();
    await new Promise((r) => setTimeout(r, 0));
    expect(said).toContain('Notebooks');
    p.move('home');
    await p.descend();
    expect(p.stateText).toBe("Could not load this notebook's pages.");
    expect(said.at(-1)).toBe("Could not load that notebook's pages.");
    const empty = new NotebookPicker(sources({ openPath: () => null, catalog: async () => [] }).s);
    await empty.open();
    expect(empty.stateText).toBe('No notebooks to link to.');
  });

  it('drops the reply of a level the user has left', async () => {
    let release: (v: { id: string; name: string }[]) => void = () => {};
    const { s } = sources({ openPages: () => new Promise((r) => (release = r)) });
    const p = new NotebookPicker(s);
    await p.open();
    const entering = p.descend();
    expect(p.stateText).toBe('Loading…');
    p.back();
    await new Promise((r) => setTimeout(r, 0));
    release([{ id: 'late', name: 'Late' }]);
    await entering;
    expect(p.level.level).toBe('notebooks');
  });
});
