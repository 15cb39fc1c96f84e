// The place the person is at in the open notebook: the selected page, the selected canvas on it and,
// while its text is being written in, the caret. It is kept in the window's session storage, which
// outlives the page's own process, so a page that had to load again (its process ended) shows the
// same page and canvas, with the tree expanded down to it, and gives the keys back to what had them:
// the text with its caret where it was, else the selected canvas. A new run of the program starts
// with no place; another notebook ignores it.
import { instanceRecords } from '../canvas/instanceRecords.svelte';
import { instanceSelection } from '../canvas/instanceSelection.svelte';
import { openSearchHit } from '../search/openSearchHit';
import { notebookOpening } from '../tree/notebookOpening.svelte';
import { treeView } from '../tree/treeView.svelte';
import { pageTakesKeys } from './keysGate';

export const PLACE_KEY = 'quillstow.place';

export interface Place {
  bundle: string;
  page: string;
  canvas: string | null;
  /** Where the caret was in the canvas's text while it was being written in; null when it was not. */
  caret: number | null;
}

/**
 * The text being written in: its canvas and its caret, kept up to date by the rich-text editor
 * while it has the keys. After a load again, `resume` asks the editor of that canvas to put the
 * caret back and take the keys once its text has arrived.
 */
class TextInHand {
  canvas = $state<string | null>(null);
  caret = $state(0);
  resume = $state<{ canvas: string; caret: number } | null>(null);

  /** The editor of `canvas` has the keys, its caret at `caret`. */
  moved(canvas: string, caret: number): void {
    this.canvas = canvas;
    this.caret = caret;
  }

  /** The editor of `canvas` gave up the keys within the page (not to another window). */
  left(canvas: string): void {
    if (this.canvas === canvas) this.canvas = null;
  }
}

export const textInHand = new TextInHand();

function storage(): Storage | null {
  try {
    return typeof sessionStorage === 'undefined' ? null : sessionStorage;
  } catch {
    return null;
  }
}

export function rememberedPlace(): Place | null {
  try {
    const value = JSON.parse(storage()?.getItem(PLACE_KEY) ?? 'null') as Partial<Place> | null;
    if (value === null || typeof value.bundle !== 'string' || typeof value.page !== 'string') return null;
    const canvas = typeof value.canvas === 'string' ? value.canvas : null;
    const caret =
      canvas !== null && typeof value.caret === 'number' && Number.isInteger(value.caret) && value.caret >= 0
        ? value.caret
        : null;
    return { bundle: value.bundle, page: value.page, canvas, caret };
  } catch {
    return null;
  }
}

function remember(place: Place | null): void {
  try {
    if (place === null) storage()?.removeItem(PLACE_KEY);
    else storage()?.setItem(PLACE_KEY, JSON.stringify(place));
  } catch {
    // A window without storage only loses the place after a reload.
  }
}

/** Shows the remembered place again when it belongs to the notebook now open; answers whether it did. */
export async function restorePlace(): Promise<boolean> {
  const place = rememberedPlace();
  if (place === null || place.bundle !== notebookOpening.currentBundlePath) return false;
  const page = await treeView.revealNode(place.page);
  if (page === null || page.kind !== 'page') return false;
  // The tree shows every row of the branches it expanded down to the page, not the page alone.
  for (const ancestor of treeView.ancestorsInclusive(page.id).slice(1).reverse()) await treeView.loadChildren(ancestor);
  await openSearchHit({
    item_kind: place.canvas === null ? 'node' : 'instance',
    item_id: place.canvas ?? place.page,
    notebook_id: null,
    page_id: place.page,
    snippet: null,
    score: null,
    matched_field: null,
    provenance: null,
    cell: null,
  });
  // The keys go back to what had them: the text, with its caret where it was, else the canvas;
  // unless the person has given them to something else meanwhile.
  if (place.canvas !== null && instanceSelection.isSelected(place.canvas)) {
    if (place.caret !== null) textInHand.resume = { canvas: place.canvas, caret: place.caret };
    else if (document.activeElement === null || document.activeElement === document.body)
      instanceSelection.focusRequest = place.canvas;
  }
  return true;
}

/**
 * Restores the remembered place, then keeps it up to date with every change of the selected page
 * and canvas; the returned function stops that. Nothing is written before the restore has run, so
 * the empty selection of a page that is still starting never replaces the place it is to show.
 * Once the text being written in has its caret back (or there was none), the page takes the keys
 * the window held meanwhile.
 */
export function restoreThenTrackPlace(): () => void {
  let stopped = false;
  let stop = () => {
    stopped = true;
  };
  void restorePlace()
    .catch(() => false)
    .then(() => {
      if (stopped) return;
      stop = $effect.root(() => {
        $effect(() => {
          if (textInHand.resume === null) pageTakesKeys();
        });
        $effect(() => {
          const bundle = notebookOpening.currentBundlePath;
          const selected = treeView.selectedId === null ? undefined : treeView.nodes.get(treeView.selectedId);
          if (bundle === null) return;
          if (selected?.kind !== 'page') {
            remember(null);
            return;
          }
          const canvas = instanceSelection.selectedId;
          const onPage = canvas !== null && instanceRecords.instanceById(canvas)?.page_id === selected.id;
          const caret = onPage && textInHand.canvas === canvas ? textInHand.caret : null;
          remember({ bundle, page: selected.id, canvas: onPage ? canvas : null, caret });
        });
      });
    });
  return () => stop();
}
