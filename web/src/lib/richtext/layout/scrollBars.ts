// The painted scroll bars of a text canvas and its wheel units, per axis: where the thumb sits on
// its track, which part of the thumb a press on the track grabs, the scroll position a dragged
// thumb stands for, and how far one wheel event moves the content.

/** Space left free at both ends of a track. */
export const TRACK_INSET_PX = 18;
/** The shortest thumb. */
export const MIN_THUMB_PX = 24;
/** One wheel line. */
export const WHEEL_LINE_PX = 16;
/** One wheel page, as a share of the view. */
export const WHEEL_PAGE_SHARE = 0.9;

/** One axis of a scrolling view: the content's length, the view's length and the scroll offset. */
export interface ScrollAxis {
  content: number;
  view: number;
  scroll: number;
}

/** The thumb on a track, in pixels from the track's start. */
export interface Thumb {
  track: number;
  length: number;
  offset: number;
}

/** How far the content can scroll on an axis (never below 0). */
export const maxScroll = (axis: Pick<ScrollAxis, 'content' | 'view'>): number => Math.max(0, axis.content - axis.view);

const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), hi);

/** The track's length inside a bar as long as the given edge. */
export const trackLength = (barLength: number): number => Math.max(0, barLength - 2 * TRACK_INSET_PX);

/**
 * The thumb for a bar along an edge of `barLength` pixels, or null when the content fits the view
 * (or no track is left): its length is the view's share of the track, kept within [24, track];
 * its offset is the scroll fraction of the track the thumb leaves free.
 */
export function thumbOf(axis: ScrollAxis, barLength: number): Thumb | null {
  const track = trackLength(barLength);
  const max = maxScroll(axis);
  if (max <= 0 || track <= 0 || axis.view <= 0) return null;
  const length = Math.min(track, Math.max(MIN_THUMB_PX, (track * axis.view) / axis.content));
  const offset = ((track - length) * clamp(axis.scroll, 0, max)) / max;
  return { track, length, offset };
}

/** Where a press at `at` (from the track's start) holds the thumb: the press point when on it, else its middle. */
export function grabPoint(thumb: Thumb, at: number): number {
  const inside = at >= thumb.offset && at <= thumb.offset + thumb.length;
  return inside ? at - thumb.offset : thumb.length / 2;
}

/** The scroll offset for the thumb held at `grab` with the pointer at `at` along the track. */
export function scrollForPointer(
  axis: Pick<ScrollAxis, 'content' | 'view'>,
  thumb: Thumb,
  grab: number,
  at: number,
): number {
  const free = thumb.track - thumb.length;
  if (free <= 0) return 0;
  return (clamp(at - grab, 0, free) / free) * maxScroll(axis);
}

/** `WheelEvent.deltaMode` values. */
export const DELTA_PIXEL = 0;
export const DELTA_LINE = 1;
export const DELTA_PAGE = 2;

/** One wheel delta in pixels: lines of 16 px, pages of 0.9 of the view, pixels as they come. */
export function wheelPixels(delta: number, deltaMode: number, viewLength: number): number {
  if (!Number.isFinite(delta)) return 0;
  if (deltaMode === DELTA_LINE) return delta * WHEEL_LINE_PX;
  if (deltaMode === DELTA_PAGE) return delta * WHEEL_PAGE_SHARE * viewLength;
  return delta;
}

export interface WheelInput {
  deltaX: number;
  deltaY: number;
  deltaMode: number;
}

/**
 * The scroll offsets after one wheel event, or null when the content cannot move in the wheel's
 * direction on either axis (the wheel is then left to the page). An axis that cannot move keeps
 * its offset.
 */
export function wheelScroll(x: ScrollAxis, y: ScrollAxis, wheel: WheelInput): { left: number; top: number } | null {
  const step = (axis: ScrollAxis, delta: number): number | null => {
    const d = wheelPixels(delta, wheel.deltaMode, axis.view);
    const max = maxScroll(axis);
    if ((d > 0 && axis.scroll < max) || (d < 0 && axis.scroll > 0)) return clamp(axis.scroll + d, 0, max);
    return null;
  };
  const left = step(x, wheel.deltaX);
  const top = step(y, wheel.deltaY);
  if (left === null && top === null) return null;
  return { left: left ?? x.scroll, top: top ?? y.scroll };
}
