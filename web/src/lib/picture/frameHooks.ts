// What a canvas's own view adds to its frame's gestures, by instance id: panning the content while
// the frame pans, reshaping and saving a resize itself, and suspending the frame's gestures while
// the view takes the pointer itself.
import type { Rect } from '../canvas/instance';
import type { GestureInfo } from '../canvas/gestures';

export interface FrameHooks {
  suppressed?: () => boolean;
  /** A press the view takes before any gesture starts (true: taken). */
  interceptPress?: (event: PointerEvent) => boolean;
  /** A click selected the canvas: the view may take the press itself (true: taken, the frame keeps no focus). */
  selectedByClick?: (event: PointerEvent) => boolean;
  onLivePan?: (dx: number, dy: number) => void;
  onPanCommit?: () => void;
  /** The rectangle shown for the one a resize proposes (null: shown as proposed). */
  resizeRect?: (rect: Rect, info: GestureInfo) => Rect | null;
  /** Takes over the end of a resize; `save` stores a rectangle as the frame would. False: not taken. */
  commitResize?: (rect: Rect, info: GestureInfo, save: (rect: Rect) => Promise<boolean>) => boolean;
  /** The area text keeps clear of, for the frame's shown rectangle (default: the rectangle). */
  outline?: (rect: Rect) => Rect;
}

/** The picture group of the tools row: focus moving there still counts as the picture's. */
export const PICTURE_TOOLS_SELECTOR = '[data-vx-picture-tools]';

export const frameHooks = new Map<string, FrameHooks>();

export function setFrameHooks(id: string, hooks: FrameHooks): () => void {
  frameHooks.set(id, hooks);
  return () => {
    if (frameHooks.get(id) === hooks) frameHooks.delete(id);
  };
}
