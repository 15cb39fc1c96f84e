// The notebook pane's width: what a drag or a key on its divider may choose, and how much of the
// window it may take. Whatever was chosen, the page beside it keeps at least half of the window,
// so a narrow window narrows the pane without changing the width kept in the settings.

/** The divider between the pane and the page, in CSS pixels. */
export const DIVIDER_PX = 8;
export const PANE_MIN_PX = 160;
export const PANE_MAX_PX = 640;
const KEY_STEP_PX = 16;
const KEY_BIG_STEP_PX = 64;

/** The widest the pane may be beside the page in a window this wide. */
export const paneCap = (windowWidth: number): number =>
  Math.max(0, Math.min(PANE_MAX_PX, Math.floor(windowWidth / 2) - DIVIDER_PX));

/** A chosen width within the pane's own bounds and the window's cap, in whole pixels. */
export const clampPane = (width: number, windowWidth: number): number =>
  Math.round(Math.min(paneCap(windowWidth), Math.max(PANE_MIN_PX, width)));

/** The width a key on the divider moves to from `width`; null for a key that does not resize. */
export function paneKeyWidth(key: string, shift: boolean, width: number, windowWidth: number): number | null {
  const step = shift ? KEY_BIG_STEP_PX : KEY_STEP_PX;
  switch (key) {
    case 'ArrowLeft':
      return clampPane(width - step, windowWidth);
    case 'ArrowRight':
      return clampPane(width + step, windowWidth);
    case 'Home':
      return clampPane(PANE_MIN_PX, windowWidth);
    case 'End':
      return paneCap(windowWidth);
    default:
      return null;
  }
}
