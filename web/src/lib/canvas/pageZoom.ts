// Geometry inside the zoomed page content. The content element carries a CSS `zoom`: pointer
// events, hit tests and scroll offsets of outer scrollers speak client pixels in every engine, but
// engines differ in what getBoundingClientRect reports for the zoomed element and everything inside
// it. Chromium reports client pixels; WebKitGTK reports the element's own pixels, its offsets from
// the viewport divided by the zoom as well. Which one applies is measured on the zoomed element (its
// reported width against its layout width), so every conversion below holds in either engine.

/** A rectangle as getBoundingClientRect gives it. */
export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
  width: number;
  height: number;
}

const ZOOMED = '.vx-page-zoom';

/** An element's own CSS zoom (1 when unset or not positive). */
export function zoomValue(el: Element): number {
  if (typeof getComputedStyle !== 'function') return 1;
  const zoom = Number.parseFloat(getComputedStyle(el).zoom || '1');
  return Number.isFinite(zoom) && zoom > 0 ? zoom : 1;
}

function zoomedHost(el: Element): HTMLElement | null {
  return typeof el.closest === 'function' ? el.closest<HTMLElement>(ZOOMED) : null;
}

/**
 * Client pixels per reported pixel, from a zoomed element's reported width, its layout width and its
 * zoom: 1 when the engine reports client pixels, the zoom when it reports the element's own pixels.
 * When the two cannot be told apart (no width, or a zoom too near 1 for the rounded layout width to
 * show it) the difference is below a pixel and 1 is returned.
 */
export function rectScale(reportedWidth: number, layoutWidth: number, zoom: number): number {
  if (!(layoutWidth > 0) || !(reportedWidth > 0) || Math.abs(zoom - 1) * layoutWidth < 2) return 1;
  const ratio = reportedWidth / layoutWidth;
  return Math.abs(ratio - 1) < Math.abs(ratio - zoom) ? zoom : 1;
}

/**
 * For an element: the page zoom it sits in (client pixels per page pixel) and client pixels per pixel
 * of its getBoundingClientRect; both 1 outside the page content. The zoomed element is looked up once.
 */
function scalesOf(el: Element): { zoom: number; rect: number } {
  const host = zoomedHost(el);
  if (!host) return { zoom: 1, rect: 1 };
  const zoom = zoomValue(host);
  return { zoom, rect: rectScale(host.getBoundingClientRect().width, host.offsetWidth, zoom) };
}

/** The zoom of the page content an element is or sits in: client pixels per page pixel (1 outside). */
export function pageZoomOf(el: Element): number {
  const host = zoomedHost(el);
  return host ? zoomValue(host) : 1;
}

/** Client pixels per pixel of `el.getBoundingClientRect()`. */
export function rectScaleOf(el: Element): number {
  return scalesOf(el).rect;
}

/** Page pixels per pixel of `el.getBoundingClientRect()`. */
export function pageScaleOf(el: Element): number {
  const s = scalesOf(el);
  return s.rect / s.zoom;
}

function scaled(r: Box, s: number): Box {
  return {
    left: r.left * s,
    top: r.top * s,
    right: r.right * s,
    bottom: r.bottom * s,
    width: r.width * s,
    height: r.height * s,
  };
}

/** An element's border box in client pixels, the pointer's. */
export function clientRect(el: Element): Box {
  return scaled(el.getBoundingClientRect(), rectScaleOf(el));
}

/** An element's border box in page pixels (client pixels divided by the page zoom). */
export function pageRect(el: Element): Box {
  return scaled(el.getBoundingClientRect(), pageScaleOf(el));
}

/** A client point relative to an element's border box corner, in page pixels. */
export function localPoint(el: Element, clientX: number, clientY: number): { x: number; y: number } {
  const { zoom, rect } = scalesOf(el);
  const r = el.getBoundingClientRect();
  return { x: (clientX - r.left * rect) / zoom, y: (clientY - r.top * rect) / zoom };
}
