// Notebook links in rich text: following a link to its canvas (in this notebook, or in another one
// found through the catalog), and the notebook-link picker's three levels (notebooks, pages,
// canvases) with its headings, states and announcements. What they read and do outside is passed
// in, so both run the same against the real stores and in tests.
import { kindRow } from '../canvas/canvasKinds';
import type { CatalogEntry } from '../notebook/notebookCatalog.svelte';
import type { OpenExistingOutcome } from '../tree/notebookOpening.svelte';

export const LINK_GONE_TEXT = "This link's target no longer exists.";
export const LINK_FAILED_TEXT = "Couldn't open that link right now — please try again.";
export const SWITCH_REFUSED_TEXT =
  "Couldn't switch notebooks — your changes are kept here. Resolve the error and try again.";
export const ARCHIVED_NOTEBOOK_TEXT =
  'That notebook is archived. Its contents are intact, but the notebook tree stays hidden until you retrieve it.';

export type ResolveOutcome = { outcome: 'resolved'; pageId: string } | { outcome: 'not_found' } | { outcome: 'error' };

export interface FollowDeps {
  resolveCanvas(canvasId: string): Promise<ResolveOutcome>;
  catalog(): Promise<CatalogEntry[]>;
  /** The open notebook's path, or null. */
  openPath(): string | null;
  openNotebook(path: string): Promise<OpenExistingOutcome>;
  /** Shows the page and selects the canvas on it. */
  navigate(pageId: string, canvasId: string): Promise<void>;
  notify(text: string): void;
}

export interface LinkAttrs {
  canvasId: string;
  notebookId?: string | null;
}

async function resolveAndGo(canvasId: string, deps: FollowDeps): Promise<void> {
  const r = await deps.resolveCanvas(canvasId);
  if (r.outcome === 'resolved') await deps.navigate(r.pageId, canvasId);
  else deps.notify(r.outcome === 'not_found' ? LINK_GONE_TEXT : LINK_FAILED_TEXT);
}

let following = false;

/** Follows a notebook link; links into other notebooks are followed one at a time. */
export async function followNotebookLink(link: LinkAttrs, deps: FollowDeps): Promise<void> {
  if (!link.notebookId) return resolveAndGo(link.canvasId, deps);
  if (following) return;
  following = true;
  try {
    const entry = (await deps.catalog()).find((e) => e.notebookId === link.notebookId && e.path !== '');
    if (!entry) return deps.notify(LINK_GONE_TEXT);
    if (entry.path === deps.openPath()) return await resolveAndGo(link.canvasId, deps);
    const opened = await deps.openNotebook(entry.path);
    if (opened === 'flush_aborted') return deps.notify(SWITCH_REFUSED_TEXT);
    if (opened === 'not_found') return deps.notify(LINK_GONE_TEXT);
    if (opened !== 'switched') return deps.notify(LINK_FAILED_TEXT);
    if (entry.isArchived) deps.notify(ARCHIVED_NOTEBOOK_TEXT);
    await resolveAndGo(link.canvasId, deps);
  } finally {
    following = false;
  }
}

// ── The picker ────────────────────────────────────────────────────────────────────────────────

export const PICKER_HEADING = 'Notebook link — choose a notebook';
export const THIS_NOTEBOOK = 'This notebook';

export interface PickerItem {
  id: string;
  title: string;
  /** " (archived)" / " (partial)" after the title, with its hint. */
  mark: { text: string; hint: string } | null;
}
export interface CanvasItem extends PickerItem {
  kind: string;
}

export interface PickerSources {
  catalog(): Promise<CatalogEntry[]>;
  openPath(): string | null;
  /** The open notebook's pages in tree order; throws when they cannot be read. */
  openPages(): Promise<{ id: string; name: string }[]>;
  /** The linkable canvases of a page of the open notebook; throws when they cannot be read. */
  openCanvases(pageId: string): Promise<{ id: string; kind: string; label: string }[]>;
  announce(text: string): void;
}

export type PickerLevel =
  | { level: 'notebooks'; loading?: boolean; items: PickerItem[] }
  | { level: 'pages'; notebook: PickerItem; state: 'loading' | 'failed' | 'ready'; items: PickerItem[] }
  | {
      level: 'canvases';
      notebook: PickerItem;
      page: PickerItem;
      state: 'loading' | 'failed' | 'ready';
      items: CanvasItem[];
    };

const kindLabel = (kind: string): string => kindRow(kind)?.pickerWord ?? kind;

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;
const ARCHIVED = { text: '(archived)', hint: 'This notebook is archived' };

/** The picker's level, moved by the user and filled by the sources; late replies are dropped. */
export class NotebookPicker {
  level: PickerLevel = { level: 'notebooks', loading: true, items: [] };
  active = 0;
  #entries = new Map<string, CatalogEntry>();
  #visit = 0;

  constructor(
    private readonly sources: PickerSources,
    private readonly changed: () => void = () => {},
  ) {}

  /** The accessible name of the list at this level. */
  get listLabel(): string {
    const l = this.level;
    if (l.level === 'notebooks') return 'Link to a notebook';
    if (l.level === 'pages') return 'Link to a page in ' + l.notebook.title;
    return 'Link to a canvas in ' + l.page.title;
  }

  /** The state line shown in place of an empty list, or null. */
  get stateText(): string | null {
    const l = this.level;
    if (l.level === 'notebooks')
      return l.loading ? 'Loading…' : l.items.length === 0 ? 'No notebooks to link to.' : null;
    if (l.state === 'loading') return 'Loading…';
    if (l.level === 'pages') {
      if (l.state === 'failed') return "Could not load this notebook's pages.";
      return l.items.length === 0 ? 'No pages in this notebook.' : null;
    }
    if (l.state === 'failed') return "Could not load this page's canvases.";
    return l.items.length === 0 ? 'No canvases on this page.' : null;
  }

  /** The back button's text at the deeper levels. */
  get backText(): string | null {
    const l = this.level;
    if (l.level === 'notebooks') return null;
    return '← ' + (l.level === 'pages' ? l.notebook.title : l.page.title);
  }

  async open(): Promise<void> {
    const visit = ++this.#visit;
    let entries: CatalogEntry[] = [];
    try {
      entries = await this.sources.catalog();
    } catch {
      entries = [];
    }
    if (visit !== this.#visit) return;
    const openPath = this.sources.openPath();
    const items: PickerItem[] = [];
    if (openPath !== null) items.push({ id: '', title: THIS_NOTEBOOK, mark: null });
    this.#entries.clear();
    for (const e of entries) {
      if (e.path === openPath || e.notebookId === '') continue;
      this.#entries.set(e.notebookId, e);
      const mark = e.isArchived ? ARCHIVED : e.truncated ? { text: '(partial)', hint: 'Snapshot is incomplete' } : null;
      items.push({ id: e.notebookId, title: e.title || e.notebookId, mark });
    }
    this.level = { level: 'notebooks', items };
    this.active = 0;
    this.changed();
    this.sources.announce(items.length === 0 ? 'No notebooks to link to' : 'Choose a notebook, then a page and canvas');
  }

  move(to: 'up' | 'down' | 'home' | 'end'): void {
    const n = this.level.items.length;
    if (n === 0) return;
    if (to === 'home') this.active = 0;
    else if (to === 'end') this.active = n - 1;
    else this.active = Math.max(0, Math.min(n - 1, this.active + (to === 'down' ? 1 : -1)));
    this.changed();
  }

  /** Descends into the active item; answers the canvas to insert when the active item is one. */
  async descend(): Promise<{ canvas: CanvasItem; notebook: PickerItem } | null> {
    const l = this.level;
    const item = l.items[this.active];
    if (!item) return null;
    if (l.level === 'notebooks') await this.#enterNotebook(item);
    else if (l.level === 'pages') await this.#enterPage(l.notebook, item);
    else return { canvas: item as CanvasItem, notebook: l.notebook };
    return null;
  }

  back(): void {
    const l = this.level;
    if (l.level === 'notebooks') return;
    this.#visit++;
    if (l.level === 'pages') {
      void this.open();
      this.sources.announce('Notebooks');
      return;
    }
    const notebook = l.notebook;
    void this.#enterNotebook(notebook, true);
  }

  async #enterNotebook(notebook: PickerItem, quiet = false): Promise<void> {
    const visit = ++this.#visit;
    this.level = { level: 'pages', notebook, state: 'loading', items: [] };
    this.active = 0;
    this.changed();
    if (quiet) this.sources.announce(notebook.title);
    let items: PickerItem[];
    try {
      if (notebook.id === '') {
        items = (await this.sources.openPages()).map((p) => ({ id: p.id, title: p.name, mark: null }));
      } else {
        const entry = this.#entries.get(notebook.id);
        items = (entry?.pages ?? []).map((p) => ({
          id: p.id,
          title: p.name,
          mark: p.archivedAncestor ? ARCHIVED : null,
        }));
      }
    } catch {
      if (visit !== this.#visit) return;
      this.level = { level: 'pages', notebook, state: 'failed', items: [] };
      this.changed();
      this.sources.announce("Could not load that notebook's pages.");
      return;
    }
    if (visit !== this.#visit) return;
    this.level = { level: 'pages', notebook, state: 'ready', items };
    this.changed();
    if (!quiet)
      this.sources.announce(
        `${notebook.title}: ${items.length === 0 ? 'no pages to link' : plural(items.length, 'page', 'pages')}`,
      );
  }

  async #enterPage(notebook: PickerItem, page: PickerItem): Promise<void> {
    const visit = ++this.#visit;
    this.level = { level: 'canvases', notebook, page, state: 'loading', items: [] };
    this.active = 0;
    this.changed();
    let items: CanvasItem[];
    try {
      if (notebook.id === '') {
        items = (await this.sources.openCanvases(page.id)).map((c) => ({
          id: c.id,
          kind: c.kind,
          title: c.label || kindLabel(c.kind),
          mark: null,
        }));
      } else {
        const entryPage = this.#entries.get(notebook.id)?.pages.find((p) => p.id === page.id);
        items = (entryPage?.canvases ?? []).map((c) => ({
          id: c.id,
          kind: c.kind,
          title: kindLabel(c.kind),
          mark: null,
        }));
      }
    } catch {
      if (visit !== this.#visit) return;
      this.level = { level: 'canvases', notebook, page, state: 'failed', items: [] };
      this.changed();
      this.sources.announce("Could not load that page's canvases.");
      return;
    }
    if (visit !== this.#visit) return;
    this.level = { level: 'canvases', notebook, page, state: 'ready', items };
    this.changed();
    this.sources.announce(
      `${page.title}: ${items.length === 0 ? 'no canvases to link' : plural(items.length, 'canvas', 'canvases')}`,
    );
  }

  /** Leaves the picker: replies still out are dropped. */
  close(): void {
    this.#visit++;
  }
}
