// Going to a search hit: reveal and select its page in the tree, load the page's canvases, let
// the view settle, then bring the item into view. Canvas kinds whose content needs its own way
// in (a table cell, a place inside a document) register an opener for their kind.
import { tick } from 'svelte';
import type { InstanceDto } from '../ipc/commands.gen';
import { scrollPagePointIntoView, scrollPageToTop } from '../canvas/pageScroll';
import { pageView } from '../canvas/pageView.svelte';
import { instanceRecords } from '../canvas/instanceRecords.svelte';
import { instanceSelection } from '../canvas/instanceSelection.svelte';
import { treeView } from '../tree/treeView.svelte';
import { announce } from '../status/announcer.svelte';
import type { SearchHit } from '../ipc/commands.gen';

export const NO_PAGE_TEXT = 'This result has no page to open.';
export const GONE_TEXT = 'That result is no longer available.';
export const ITEM_GONE_TEXT = 'Opened the page; that item is no longer available.';

/** The canvas kind a table cell's hit belongs to, and that of a rich-text document's hit. */
export const TABLE_CANVAS_KIND = 'database';
export const RICH_TEXT_CANVAS_KIND = 'rich_text';

/**
 * Opens a hit inside a canvas of one kind once its page is loaded and settled. Answers true when
 * it took the hit; false leaves the ordinary handling (the canvas in view, or the page's top).
 */
export type HitOpener = (hit: SearchHit, instances: InstanceDto[]) => boolean | Promise<boolean>;

const openers = new Map<string, HitOpener>();

/** Registers the opener of a canvas kind; the returned function removes it. */
export function registerHitOpener(kind: string, opener: HitOpener): () => void {
  openers.set(kind, opener);
  return () => {
    if (openers.get(kind) === opener) openers.delete(kind);
  };
}

/** Which kind's opener a hit goes to: cells to tables, documents to rich text, canvases by their kind. */
export function openerKindOf(hit: SearchHit, instances: InstanceDto[]): string | null {
  if (hit.cell) return TABLE_CANVAS_KIND;
  if (hit.item_kind === 'canvas') return RICH_TEXT_CANVAS_KIND;
  if (hit.item_kind === 'instance') return instances.find((i) => i.id === hit.item_id)?.kind ?? null;
  return null;
}

export const INSTANCE_SCROLL_REPEATS = 6;

function nextFrame(): Promise<void> {
  return new Promise((done) => {
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => done());
    else setTimeout(done, 16);
  });
}

/** How long a hit waits for the page surface's own load of a newly shown page. */
export const SURFACE_LOAD_WAIT_MS = 10_000;

/**
 * The page's canvases. A page that becomes the shown one is loaded by the page surface, which
 * clears the canvas selection when its load starts; the hit takes that load's list instead of
 * racing it with a second one. A page already shown is loaded here.
 */
async function loadPage(pageId: string, surfaceLoads: boolean, genBefore: number): Promise<InstanceDto[]> {
  if (surfaceLoads) {
    const deadline = Date.now() + SURFACE_LOAD_WAIT_MS;
    while (Date.now() < deadline) {
      if (instanceRecords.loadGen > genBefore && instanceRecords.loadState(pageId) !== 'pending')
        return instanceRecords.allInstancesForPage(pageId);
      await new Promise((done) => setTimeout(done, 16));
    }
  }
  return instanceRecords.loadByPage(pageId);
}

async function settle(): Promise<void> {
  await tick();
  await nextFrame();
}

export async function openSearchHit(hit: SearchHit): Promise<void> {
  const pageId = hit.page_id;
  if (!pageId) {
    announce(NO_PAGE_TEXT, 'polite');
    return;
  }
  const page = await treeView.revealNode(pageId);
  if (page === null || page.kind !== 'page') {
    announce(GONE_TEXT, 'polite');
    return;
  }
  const surfaceLoads = pageView.pageId !== pageId;
  const genBefore = instanceRecords.loadGen;
  treeView.selectNode(pageId);
  const instances = await loadPage(pageId, surfaceLoads, genBefore);
  await settle();

  const kind = openerKindOf(hit, instances);
  const opener = kind === null ? undefined : openers.get(kind);
  if (opener && (await opener(hit, instances))) return;

  if (hit.item_kind === 'instance' && !hit.cell) {
    const instance = instances.find((i) => i.id === hit.item_id);
    if (!instance) {
      scrollPageToTop();
      announce(ITEM_GONE_TEXT, 'polite');
      return;
    }
    scrollPagePointIntoView(instance.x, instance.y);
    instanceSelection.select(instance.id);
    for (let i = 0; i < INSTANCE_SCROLL_REPEATS; i++) {
      await nextFrame();
      scrollPagePointIntoView(instance.x, instance.y);
    }
    return;
  }
  scrollPageToTop();
}
