// Pictures dropped on the open page: the `image` handler of the drop router, which imports the
// dropped paths one after another through the page store, each 16 px further down and right.
import { makeDropHandler, registerDropHandler, type DropHandler, type PageContext } from '../drop/router';
import type { PageInstanceStore } from '../canvas/pageInstances.svelte';

export function pictureDropHandler(
  store: Pick<PageInstanceStore, 'ingestAndPlace'>,
  getPageId: () => string | null,
): DropHandler {
  return makeDropHandler('image', getPageId, (path, page, at) => store.ingestAndPlace(path, page, at));
}

/** Registers the handler for the page's picture layer; answers its removal. */
export function registerPictureDrops(
  store: Pick<PageInstanceStore, 'ingestAndPlace'>,
  context: PageContext,
): () => void {
  return registerDropHandler(
    'image',
    pictureDropHandler(store, () => context.getPageId()),
    context,
  );
}
