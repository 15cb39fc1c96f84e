// The page's tooltips, drawn by the page instead of the engine: the engine's own tooltip (from a
// `title`) outlives the element it belongs to when the view changes, is cut off at the window's
// right edge, and can be left behind as an empty box. While the pointer rests on an element with a
// title, the title moves to `data-vx-title` (so the engine shows nothing) and comes back when the
// pointer leaves; the page's tooltip goes away with the pointer, a press, a key, scrolling, or its
// element leaving the page, and it always lies inside the window.

const SHOW_DELAY_MS = 500;
const EDGE_PX = 4;
const GAP_PX = 6;

interface Shown {
  anchor: HTMLElement;
  tip: HTMLElement | null;
  timer: ReturnType<typeof setTimeout> | null;
  watch: number | null;
}

/** Starts the tooltips; answers the function that stops them. */
export function installTooltips(root: Document = document): () => void {
  let shown: Shown | null = null;

  const giveBack = (anchor: HTMLElement) => {
    const text = anchor.getAttribute('data-vx-title');
    anchor.removeAttribute('data-vx-title');
    if (anchor.hasAttribute('data-vx-title-named')) {
      anchor.removeAttribute('data-vx-title-named');
      anchor.removeAttribute('aria-label');
    }
    // A title the view set meanwhile wins over the one kept aside.
    if (text !== null && !anchor.hasAttribute('title')) anchor.setAttribute('title', text);
  };

  const hide = () => {
    const s = shown;
    if (!s) return;
    shown = null;
    if (s.timer !== null) clearTimeout(s.timer);
    if (s.watch !== null) cancelAnimationFrame(s.watch);
    s.tip?.remove();
    giveBack(s.anchor);
  };

  const place = (tip: HTMLElement, anchor: HTMLElement) => {
    const a = anchor.getBoundingClientRect();
    const w = tip.offsetWidth;
    const h = tip.offsetHeight;
    const vw = root.documentElement.clientWidth || window.innerWidth;
    const vh = root.documentElement.clientHeight || window.innerHeight;
    const left = Math.max(EDGE_PX, Math.min(a.left + a.width / 2 - w / 2, vw - w - EDGE_PX));
    const below = a.bottom + GAP_PX;
    const top = below + h <= vh - EDGE_PX ? below : Math.max(EDGE_PX, a.top - GAP_PX - h);
    tip.style.left = `${Math.round(left)}px`;
    tip.style.top = `${Math.round(top)}px`;
  };

  // While shown, the tooltip follows its element and goes when the element is gone or hidden.
  const follow = () => {
    const s = shown;
    if (!s || !s.tip) return;
    const r = s.anchor.getBoundingClientRect();
    if (!s.anchor.isConnected || (r.width === 0 && r.height === 0)) return hide();
    place(s.tip, s.anchor);
    s.watch = requestAnimationFrame(follow);
  };

  const show = (anchor: HTMLElement, text: string) => {
    const tip = root.createElement('div');
    tip.className = 'vx-tooltip';
    tip.setAttribute('role', 'tooltip');
    tip.textContent = text;
    root.body.appendChild(tip);
    place(tip, anchor);
    if (shown) {
      shown.tip = tip;
      shown.watch = requestAnimationFrame(follow);
    }
  };

  const over = (event: PointerEvent) => {
    if (event.pointerType === 'touch') return;
    const anchor = (event.target as Element | null)?.closest?.<HTMLElement>('[title], [data-vx-title]') ?? null;
    if (anchor === shown?.anchor) return;
    hide();
    // Editable content keeps its own attributes: the editor reads every change made inside it.
    if (!anchor || anchor.closest('[contenteditable="true"], [contenteditable=""]')) return;
    const text = (anchor.getAttribute('title') ?? anchor.getAttribute('data-vx-title') ?? '').trim();
    if (anchor.hasAttribute('title')) {
      anchor.setAttribute('data-vx-title', anchor.getAttribute('title') ?? '');
      anchor.removeAttribute('title');
      // An element named by its title alone keeps that name while the title is aside.
      if (
        text !== '' &&
        !anchor.hasAttribute('aria-label') &&
        !anchor.hasAttribute('aria-labelledby') &&
        (anchor.textContent ?? '').trim() === ''
      ) {
        anchor.setAttribute('aria-label', text);
        anchor.setAttribute('data-vx-title-named', '');
      }
    }
    const s: Shown = { anchor, tip: null, timer: null, watch: null };
    shown = s;
    // An empty title shows nothing at all.
    if (text !== '')
      s.timer = setTimeout(() => shown === s && s.anchor.isConnected && show(anchor, text), SHOW_DELAY_MS);
  };
  const out = (event: PointerEvent) => {
    const s = shown;
    if (!s) return;
    const to = event.relatedTarget as Node | null;
    if (to && s.anchor.contains(to)) return;
    hide();
  };

  root.addEventListener('pointerover', over, true);
  root.addEventListener('pointerout', out, true);
  for (const type of ['pointerdown', 'keydown', 'wheel']) root.addEventListener(type, hide, true);
  root.addEventListener('scroll', hide, true);
  window.addEventListener('blur', hide);
  return () => {
    hide();
    root.removeEventListener('pointerover', over, true);
    root.removeEventListener('pointerout', out, true);
    for (const type of ['pointerdown', 'keydown', 'wheel']) root.removeEventListener(type, hide, true);
    root.removeEventListener('scroll', hide, true);
    window.removeEventListener('blur', hide);
  };
}
