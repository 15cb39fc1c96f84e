// A rich-text canvas's scroll position kept in its instance settings: written once scrolling has
// stopped for a while (rounded, removed when 0), read back once after loading, clamped to the range.
import { parseSettings } from '../canvas/instance';

export const SCROLL_SAVE_DELAY_MS = 400;

export interface ScrollOffsets {
  top: number;
  left: number;
}

/** The settings patch for a scroll position: keys at 0 are removed (undefined removes a key). */
export function scrollSettingsPatch(at: ScrollOffsets): {
  scrollTopPx: number | undefined;
  scrollLeftPx: number | undefined;
} {
  const round = (v: number) => {
    const r = Number.isFinite(v) ? Math.max(0, Math.round(v)) : 0;
    return r === 0 ? undefined : r;
  };
  return { scrollTopPx: round(at.top), scrollLeftPx: round(at.left) };
}

/** The stored scroll position, clamped to [0, max]; missing or unreadable values count as 0. */
export function storedScroll(settings: string | null | undefined, max: ScrollOffsets): ScrollOffsets {
  const s = parseSettings(settings);
  const read = (v: unknown, m: number) =>
    typeof v === 'number' && Number.isFinite(v) ? Math.min(Math.max(0, v), Math.max(0, m)) : 0;
  return { top: read(s.scrollTopPx, max.top), left: read(s.scrollLeftPx, max.left) };
}

/** Writes the last scroll position once no scroll has come for the delay. */
export class ScrollSaver {
  #timer: ReturnType<typeof setTimeout> | null = null;
  #last: ScrollOffsets | null = null;
  #saved: string;
  constructor(
    private readonly write: (patch: ReturnType<typeof scrollSettingsPatch>) => void,
    initial: ScrollOffsets = { top: 0, left: 0 },
  ) {
    this.#saved = JSON.stringify(scrollSettingsPatch(initial));
  }
  scrolled(at: ScrollOffsets): void {
    this.#last = at;
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = setTimeout(() => {
      this.#timer = null;
      this.flush();
    }, SCROLL_SAVE_DELAY_MS);
  }
  /** Writes a pending position now (the canvas goes away). */
  flush(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
    const at = this.#last;
    this.#last = null;
    if (at === null) return;
    const patch = scrollSettingsPatch(at);
    const key = JSON.stringify(patch);
    if (key === this.#saved) return;
    this.#saved = key;
    this.write(patch);
  }
  /** The stored position was restored: it counts as saved. */
  restored(at: ScrollOffsets): void {
    this.#saved = JSON.stringify(scrollSettingsPatch(at));
  }
}
