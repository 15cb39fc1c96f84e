// The size a rich-text canvas's text would like for "Fit to contents": the text laid out at the
// widest width it may use, then its natural width and the height at that width.
import type { Node as PMNode } from 'prosemirror-model';
import { BlockLayoutCache, layoutDocument } from './lineLayout';
import type { Measure } from './brickPlacement';

export const NATURAL_MIN_WIDTH = 80;
export const NATURAL_PAGE_MARGIN = 48;

export interface NaturalTextInput {
  doc: PMNode;
  pageContentWidth: number;
  lineHeight: number;
  gutter: number;
  measure: Measure;
  /** What the frame adds around the text column. */
  frame: { width: number; height: number };
}

/** The canvas size that fits the text, or null when there is no text. */
export function naturalTextSize(
  input: NaturalTextInput,
  cache = new BlockLayoutCache(),
): { width: number; height: number } | null {
  const widest = Math.max(NATURAL_MIN_WIDTH, input.pageContentWidth - NATURAL_PAGE_MARGIN);
  const lay = (width: number) =>
    layoutDocument(
      {
        doc: input.doc,
        covered: [],
        width,
        height: 0,
        lineHeight: input.lineHeight,
        gutter: input.gutter,
        cacheKey: 'natural',
        measure: input.measure,
      },
      cache,
    );
  const first = lay(widest);
  if (!first.placements.some((p) => p.text !== '')) return null;
  const width = Math.min(Math.ceil(first.textWidth) + 1, widest);
  return { width: width + input.frame.width, height: lay(width).textHeight + input.frame.height };
}
