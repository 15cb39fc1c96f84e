// One toolbar row that never wraps and never scrolls: the controls that do not fit its width are
// taken out of the row (from the first one that does not fit to the last, so the order holds) and
// offered by the row's "More" menu instead. A sideways-scrolling row would need room for WebKit's
// overlay scroll bar, which otherwise lies over the buttons and takes their clicks.

/** Marks a control the row has no room for. */
export const OVERFLOWED = 'data-vx-overflowed';

/** The controls a row lays out, in order: buttons, lists and fields, but not those inside a popup of the row. */
export function rowControls(track: HTMLElement): HTMLElement[] {
  return [...track.querySelectorAll<HTMLElement>('button, select, input')].filter(
    (el) => el.closest('[role="menu"], [role="dialog"], [role="listbox"], .vx-popover, .vx-no-overflow') === null,
  );
}

/**
 * Shows every control, then takes out those whose right edge passes the room there is: the whole
 * width when everything fits, else the width less `reserve` (the "More" button's place). Answers
 * the controls taken out, in row order.
 */
export function fitRow(track: HTMLElement, width: number, reserve: number): HTMLElement[] {
  const controls = rowControls(track);
  for (const el of controls) el.removeAttribute(OVERFLOWED);
  const left = track.getBoundingClientRect().left;
  const rights = controls.map((el) => el.getBoundingClientRect().right - left);
  if (rights.every((r) => r <= width + 0.5)) return [];
  const first = rights.findIndex((r) => r > width - reserve + 0.5);
  const out = controls.slice(Math.max(0, first));
  for (const el of out) el.setAttribute(OVERFLOWED, '');
  return out;
}

/** The name a control is known by: its label, else its text (less hidden helper text), else its tooltip. */
export function controlName(el: HTMLElement): string {
  const label = el.getAttribute('aria-label');
  if (label) return label;
  const labelledBy = el.getAttribute('aria-labelledby');
  if (labelledBy) {
    const text = labelledBy
      .split(/\s+/)
      .map((id) => document.getElementById(id)?.textContent?.trim() ?? '')
      .join(' ')
      .trim();
    if (text) return text;
  }
  let text = '';
  const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (node.parentElement?.closest('[aria-hidden="true"]')) continue;
    text += node.textContent ?? '';
  }
  text = text.replace(/\s+/g, ' ').trim();
  return text || (el.getAttribute('title') ?? el.getAttribute('data-vx-title') ?? '');
}

/**
 * Where a popup belonging to `anchor` should hang from: the anchor itself, or, when the row took
 * the anchor's control out, the row's "More" button (the popup was opened from its menu).
 */
export function visibleAnchor(anchor: HTMLElement): HTMLElement {
  const taken =
    anchor.hasAttribute(OVERFLOWED) ||
    (anchor.querySelector(`:scope > [${OVERFLOWED}]`) !== null && anchor.getBoundingClientRect().width === 0);
  if (!taken) return anchor;
  return anchor.closest('.vx-overflow-row')?.querySelector<HTMLElement>('.vx-more-button') ?? anchor;
}

/** Gives the focus to `el`, or to its row's "More" button when the row took `el` out. */
export function focusControl(el: HTMLElement | null | undefined): void {
  if (!el) return;
  if (el.hasAttribute(OVERFLOWED))
    el.closest('.vx-overflow-row')?.querySelector<HTMLElement>('.vx-more-button')?.focus();
  else el.focus();
}
