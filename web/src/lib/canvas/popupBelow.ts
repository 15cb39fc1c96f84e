// A toolbar popup drawn just below the element it belongs to (its parent), in window coordinates:
// toolbar rows clip what does not fit instead of wrapping, and a popup positioned inside such a row
// would be cut off by it. The popup stays inside the window's edges and follows scrolling and resizing.
import type { Attachment } from 'svelte/attachments';
import { visibleAnchor } from './overflowRow';

const EDGE_PX = 4;

/** Places the popup below its parent, its left edge on the parent's ('start') or its right edge on the parent's ('end'). */
export function popupBelow(align: 'start' | 'end' = 'start'): Attachment<HTMLElement> {
  return (popup) => {
    const place = () => {
      const parent = popup.parentElement;
      if (!parent) return;
      // A popup opened from a row's "More" menu hangs from that menu's button.
      const anchor = visibleAnchor(parent);
      const a = anchor.getBoundingClientRect();
      const width = popup.offsetWidth;
      const height = popup.offsetHeight;
      const wantLeft = align === 'start' ? a.left : a.right - width;
      const left = Math.max(EDGE_PX, Math.min(wantLeft, window.innerWidth - width - EDGE_PX));
      const below = a.bottom + 2;
      const top =
        below + height > window.innerHeight - EDGE_PX
          ? Math.max(EDGE_PX, window.innerHeight - height - EDGE_PX)
          : below;
      popup.style.position = 'fixed';
      popup.style.left = `${left}px`;
      popup.style.top = `${top}px`;
      popup.style.right = 'auto';
      popup.style.bottom = 'auto';
      popup.style.marginTop = '0';
    };
    place();
    const resize = new ResizeObserver(place);
    resize.observe(popup);
    window.addEventListener('resize', place);
    document.addEventListener('scroll', place, true);
    return () => {
      resize.disconnect();
      window.removeEventListener('resize', place);
      document.removeEventListener('scroll', place, true);
    };
  };
}
