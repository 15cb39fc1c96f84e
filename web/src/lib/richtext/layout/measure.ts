// Brick widths for the line layout, measured by a hidden element that carries the canvas's text
// font, in the page's own pixels, and kept per style and text until the fonts finish loading.
import { FONT_STACKS } from '../schema';
import { DEFAULT_FONT_PX, type BrickStyle } from './bricks';
import type { Measure } from './lineLayout';
import { pageScaleOf } from '../../canvas/pageZoom';

export const FALLBACK_CHAR_PX = 8;

export interface TextMeasurer {
  measure: Measure;
  /** Drops every kept width (the fonts finished loading). */
  reset(): void;
}

/** The probe's font properties for a style; a style without a font key keeps the inherited family. */
const fontOf = (s: BrickStyle) => ({
  fontStyle: s.italic ? 'italic' : 'normal',
  fontWeight: s.bold ? '700' : '400',
  fontSize: `${s.fontSizePx ?? DEFAULT_FONT_PX}px`,
  fontFamily: s.fontFamilyKey !== null && FONT_STACKS[s.fontFamilyKey] ? `var(${FONT_STACKS[s.fontFamilyKey]})` : '',
});

/** A measurer over a hidden element placed in `host`; without one, 8 px per character. */
export function createMeasurer(host: HTMLElement | null): TextMeasurer {
  const widths = new Map<string, number>();
  let probe: HTMLSpanElement | null = null;
  if (host) {
    probe = host.ownerDocument.createElement('span');
    probe.setAttribute('aria-hidden', 'true');
    Object.assign(probe.style, { position: 'absolute', visibility: 'hidden', whiteSpace: 'pre', left: '-10000px', top: '0' });
    host.appendChild(probe);
  }
  // Page pixels per reported pixel, read once per run of measurements: the zoom cannot change
  // while one layout runs, and reading it costs a style and a box query of the zoomed element.
  let toPage: number | undefined;
  return {
    measure(text, style) {
      if (probe === null) return text.length * FALLBACK_CHAR_PX;
      const font = fontOf(style);
      const key = `${font.fontStyle} ${font.fontWeight} ${font.fontSize} ${font.fontFamily}\u0000${text}`;
      let w = widths.get(key);
      if (w === undefined) {
        // Set one by one: a `font` shorthand cannot say "inherit the family", and an invalid
        // shorthand would leave the probe measuring in the surrounding font size.
        Object.assign(probe.style, font);
        probe.textContent = text;
        if (toPage === undefined) {
          toPage = pageScaleOf(probe);
          queueMicrotask(() => (toPage = undefined));
        }
        w = probe.getBoundingClientRect().width * toPage;
        widths.set(key, w);
      }
      return w;
    },
    reset: () => widths.clear(),
  };
}
