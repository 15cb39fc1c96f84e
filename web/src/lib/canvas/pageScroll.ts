// The shown page's scroll services: bring a content point into view with a margin, or go to the
// top. The page surface installs them while it is mounted; without a page both report false.
import { clientRect, pageZoomOf } from './pageZoom';

export interface PageScroller {
  toPoint(x: number, y: number, margin: number): boolean;
  toTop(): boolean;
}

let current: PageScroller | null = null;

export const DEFAULT_SCROLL_MARGIN = 24;

/** Installs the surface's scroller; the returned function removes it again. */
export function installPageScroller(scroller: PageScroller): () => void {
  current = scroller;
  return () => {
    if (current === scroller) current = null;
  };
}

export function scrollPagePointIntoView(x: number, y: number, margin = DEFAULT_SCROLL_MARGIN): boolean {
  return current?.toPoint(x, y, margin) ?? false;
}

export function scrollPageToTop(): boolean {
  return current?.toTop() ?? false;
}

/** A scroller over a viewport and the content element inside it (points in content pixels). */
export function elementScroller(viewport: () => HTMLElement | null, content: () => HTMLElement | null): PageScroller {
  return {
    toPoint(x, y, margin) {
      const view = viewport();
      const inner = content();
      if (!view || !inner) return false;
      const box = view.getBoundingClientRect();
      const origin = clientRect(inner);
      const z = pageZoomOf(inner);
      const px = origin.left - box.left + x * z;
      const py = origin.top - box.top + y * z;
      let left = view.scrollLeft;
      let top = view.scrollTop;
      if (px < margin) left += px - margin;
      else if (px > view.clientWidth - margin) left += px - (view.clientWidth - margin);
      if (py < margin) top += py - margin;
      else if (py > view.clientHeight - margin) top += py - (view.clientHeight - margin);
      view.scrollTo({ left: Math.max(0, left), top: Math.max(0, top) });
      return true;
    },
    toTop() {
      const view = viewport();
      if (!view) return false;
      view.scrollTo({ left: view.scrollLeft, top: 0 });
      return true;
    },
  };
}
