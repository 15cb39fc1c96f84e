// Pictures dropped on the open page: the `image` handler of the drop router, which imports the
// dropped paths one after another through the canvas creation, each 16 px further down and right.
import { makeDropHandler, registerDropHandler, type DropHandler, type PageContext } from '../drop/router';
import type { InstanceCreation } from '../canvas/instanceCreation.svelte';

export function pictureDropHandler(
  creation: Pick<InstanceCreation, 'ingestAndPlace'>,
  getPageId: () => string | null,
): DropHandler {
  return makeDropHandler('image', getPageId, (path, page, at) => creation.ingestAndPlace(path, page, at));
}

/** Registers the handler for the page's picture layer; answers its removal. */
export function registerPictureDrops(
  creation: Pick<InstanceCreation, 'ingestAndPlace'>,
  context: PageContext,
): () => void {
  return registerDropHandler(
    'image',
    pictureDropHandler(creation, () => context.getPageId()),
    context,
  );
}
