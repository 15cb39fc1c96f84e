// What a page surface offers the canvases inside it: its one layer host and its elements.
import { getContext, setContext } from 'svelte';
import type { PageRenderHost } from './pageRenderHost';

export interface PageHostContext {
  host: PageRenderHost;
  contentEl: () => HTMLElement | null;
  viewportEl: () => HTMLElement | null;
}

const KEY = Symbol('page-host');

export const NO_PAGE_HOST_TEXT =
  'getPageHostContext: no PageHostContext in scope — a RichTextCanvas/OccluderStub must be rendered inside a PageSurface (it must NOT create its own PageRenderHost).';

export function setPageHostContext(context: PageHostContext): void {
  setContext(KEY, context);
}

export function getPageHostContext(): PageHostContext {
  const context = getContext<PageHostContext | undefined>(KEY);
  if (!context) throw new Error(NO_PAGE_HOST_TEXT);
  return context;
}
