// Brick widths for the line layout, measured by a hidden element that carries the canvas's text
// font, in the page's own pixels, and kept per style and text until the fonts finish loading.
import { FONT_STACKS } from '../schema';
import { DEFAULT_FONT_PX, type BrickStyle } from './bricks';
import type { Measure } from './brickPlacement';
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
    Object.assign(probe.style, {
      position: 'absolute',
      visibility: 'hidden',
      whiteSpace: 'pre',
      left: '-10000px',
      top: '0',
    });
    host.appendChild(probe);
  }
  // Page pixels per reported pixel, read once per run of measurements: the zoom cannot change
  // while one layout runs, and reading it costs a style and a box query of the zoomed element.
  let toPage: number | undefined;
  const scale = (el: HTMLElement): number => {
    if (toPage === undefined) {
      toPage = pageScaleOf(el);
      queueMicrotask(() => (toPage = undefined));
    }
    return toPage;
  };
  const keyOf = (font: ReturnType<typeof fontOf>, text: string) =>
    `${font.fontStyle} ${font.fontWeight} ${font.fontSize} ${font.fontFamily}\u0000${text}`;
  const measure: Measure = (text, style) => {
    if (probe === null) return text.length * FALLBACK_CHAR_PX;
    const font = fontOf(style);
    const key = keyOf(font, text);
    let w = widths.get(key);
    if (w === undefined) {
      // Set one by one: a `font` shorthand cannot say "inherit the family", and an invalid
      // shorthand would leave the probe measuring in the surrounding font size.
      Object.assign(probe.style, font);
      probe.textContent = text;
      w = probe.getBoundingClientRect().width * scale(probe);
      widths.set(key, w);
    }
    return w;
  };
  // The words a block has not measured yet, each in a probe of its own (positioned like the single
  // probe, so it shapes alone and measures the same), written together and read after one layout
  // of the page instead of one per word.
  measure.prepare = (bricks) => {
    if (probe === null || host === null) return;
    const pending = new Map<string, { text: string; font: ReturnType<typeof fontOf> }>();
    for (const b of bricks) {
      const font = fontOf(b.style);
      const key = keyOf(font, b.text);
      if (!widths.has(key) && !pending.has(key)) pending.set(key, { text: b.text, font });
    }
    if (pending.size < 2) return;
    const doc = host.ownerDocument;
    const batch = doc.createElement('div');
    batch.setAttribute('aria-hidden', 'true');
    Object.assign(batch.style, {
      position: 'absolute',
      visibility: 'hidden',
      left: '0',
      top: '0',
      width: '0',
      height: '0',
      overflow: 'hidden',
    });
    const probes: [string, HTMLSpanElement][] = [];
    for (const [key, { text, font }] of pending) {
      const span = doc.createElement('span');
      Object.assign(span.style, { position: 'absolute', whiteSpace: 'pre', left: '-10000px', top: '0' }, font);
      span.textContent = text;
      batch.appendChild(span);
      probes.push([key, span]);
    }
    host.appendChild(batch);
    const toPageNow = scale(probe);
    for (const [key, span] of probes) widths.set(key, span.getBoundingClientRect().width * toPageNow);
    batch.remove();
  };
  return { measure, reset: () => widths.clear() };
}
