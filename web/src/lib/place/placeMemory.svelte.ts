// The place the person is at in the open notebook: the selected page and the selected canvas on it.
// It is kept in the window's session storage, which outlives the page's own process, so a page
// that had to load again (its process ended) shows the same page and canvas, with the tree expanded
// down to it. A new run of the program starts with no place; another notebook ignores it.
import { instanceRecords } from '../canvas/instanceRecords.svelte';
import { instanceSelection } from '../canvas/instanceSelection.svelte';
import { openSearchHit } from '../search/openSearchHit';
import { notebookOpening } from '../tree/notebookOpening.svelte';
import { treeView } from '../tree/treeView.svelte';

export const PLACE_KEY = 'quillstow.place';

export interface Place {
  bundle: string;
  page: string;
  canvas: string | null;
}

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
    return { bundle: value.bundle, page: value.page, canvas: typeof value.canvas === 'string' ? value.canvas : null };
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
  return true;
}

/**
 * Restores the remembered place, then keeps it up to date with every change of the selected page
 * and canvas; the returned function stops that. Nothing is written before the restore has run, so
 * the empty selection of a page that is still starting never replaces the place it is to show.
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
          const bundle = notebookOpening.currentBundlePath;
          const selected = treeView.selectedId === null ? undefined : treeView.nodes.get(treeView.selectedId);
          if (bundle === null) return;
          if (selected?.kind !== 'page') {
            remember(null);
            return;
          }
          const canvas = instanceSelection.selectedId;
          const onPage = canvas !== null && instanceRecords.instanceById(canvas)?.page_id === selected.id;
          remember({ bundle, page: selected.id, canvas: onPage ? canvas : null });
        });
      });
    });
  return () => stop();
}
