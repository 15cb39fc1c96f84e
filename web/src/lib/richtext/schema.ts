// The document of a rich-text canvas: its node and mark types with their attributes, their HTML form
// (for drawing and for reading pasted markup), the font keys and sizes, and the two inline atoms.
import {
  Schema,
  type DOMOutputSpec,
  type Mark,
  type MarkSpec,
  type Node as PMNode,
  type NodeSpec,
  type TagParseRule,
} from 'prosemirror-model';
import { formatNumber, sanitizeNumberFormat } from '../format/numberFormat';
import { safeLinkHref } from '../links/safeLinkHref';
import { normalizeColor } from './colors';

export const ALIGNS = ['left', 'center', 'right', 'justify'] as const;
export type Align = (typeof ALIGNS)[number];
export const alignOf = (value: unknown): Align => (ALIGNS.includes(value as Align) ? (value as Align) : 'left');

/** Font keys and the font-stack custom property each selects. */
export const FONT_STACKS: Readonly<Record<string, string>> = {
  inter: '--vx-stack-inter',
  'source-sans-3': '--vx-stack-source-sans',
  'public-sans': '--vx-stack-public-sans',
  literata: '--vx-stack-literata',
  'source-serif-4': '--vx-stack-source-serif',
  lora: '--vx-stack-lora',
  'jetbrains-mono': '--vx-stack-jetbrains',
  'ibm-plex-mono': '--vx-stack-plex-mono',
  'fira-code': '--vx-stack-fira-code',
};
export const FONT_KEYS = Object.keys(FONT_STACKS);
export const FONT_SIZES = [6, 8, 9, 10, 11, 12, 14, 16, 18, 20, 24, 28, 32, 36, 48, 60, 72, 96] as const;

export const EMPTY_DOC_JSON = { type: 'doc', content: [{ type: 'paragraph' }] } as const;
export const PLACEHOLDER_TEXT = '[content from a newer QuillStow]';
export const DEFAULT_NUMBER_FORMAT = { style: 'decimal', locale: 'en-US' } as const;

function headingLevel(value: unknown): void {
  if (value !== 1 && value !== 2 && value !== 3)
    throw new RangeError('heading.level must be 1, 2 or 3, got ' + JSON.stringify(value));
}

const alignStyle = (align: unknown): Record<string, string> => {
  const a = alignOf(align);
  return a === 'left' || align !== a ? {} : { style: `text-align: ${a}` };
};
const alignFrom = (el: HTMLElement): Align => alignOf(el.style.textAlign);

/** The `start` of an ordered list read from markup: a number, 1 when missing, zero or not a number. */
function orderFrom(el: HTMLElement): number {
  const raw = el.getAttribute('start');
  const n = raw === null ? NaN : Number(raw);
  return Number.isFinite(n) && n !== 0 ? n : 1;
}

function numFmtText(node: PMNode): string {
  return formatNumber(String(node.attrs.raw ?? ''), sanitizeNumberFormat(node.attrs.format));
}

function parseJsonAttr(text: string | null): unknown {
  if (text === null) return DEFAULT_NUMBER_FORMAT;
  try {
    return JSON.parse(text);
  } catch {
    return DEFAULT_NUMBER_FORMAT;
  }
}

const nodes: Record<string, NodeSpec> = {
  doc: { content: 'block+' },
  paragraph: {
    group: 'block',
    content: 'inline*',
    attrs: { align: { default: 'left' } },
    parseDOM: [{ tag: 'p', getAttrs: (el) => ({ align: alignFrom(el as HTMLElement) }) }],
    toDOM: (node) => ['p', alignStyle(node.attrs.align), 0],
  },
  heading: {
    group: 'block',
    content: 'inline*',
    defining: true,
    attrs: { level: { default: 1, validate: headingLevel }, align: { default: 'left' } },
    parseDOM: [1, 2, 3].map((level) => ({
      tag: 'h' + level,
      getAttrs: (el: HTMLElement) => ({ level, align: alignFrom(el) }),
    })) as TagParseRule[],
    toDOM: (node) => ['h' + node.attrs.level, alignStyle(node.attrs.align), 0],
  },
  bullet_list: {
    group: 'block',
    content: 'list_item+',
    parseDOM: [{ tag: 'ul' }],
    toDOM: () => ['ul', 0],
  },
  ordered_list: {
    group: 'block',
    content: 'list_item+',
    attrs: { order: { default: 1 } },
    parseDOM: [{ tag: 'ol', getAttrs: (el) => ({ order: orderFrom(el as HTMLElement) }) }],
    toDOM: (node) => ['ol', node.attrs.order === 1 ? {} : { start: String(node.attrs.order) }, 0],
  },
  list_item: {
    content: 'paragraph block*',
    defining: true,
    parseDOM: [{ tag: 'li' }],
    toDOM: () => ['li', 0],
  },
  text: { group: 'inline' },
  numFmt: {
    group: 'inline',
    inline: true,
    atom: true,
    selectable: true,
    draggable: false,
    attrs: { raw: { default: '' }, format: { default: DEFAULT_NUMBER_FORMAT } },
    leafText: (node) => String(node.attrs.raw ?? ''),
    parseDOM: [
      {
        tag: 'span.num-fmt',
        getAttrs: (el) => {
          const e = el as HTMLElement;
          return {
            raw: e.getAttribute('data-raw') ?? '',
            format: sanitizeNumberFormat(parseJsonAttr(e.getAttribute('data-format'))),
          };
        },
      },
    ],
    toDOM: (node) => [
      'span',
      { class: 'num-fmt', 'data-raw': String(node.attrs.raw ?? ''), 'data-format': JSON.stringify(node.attrs.format) },
      numFmtText(node),
    ],
  },
  notebook_link: {
    group: 'inline',
    inline: true,
    atom: true,
    selectable: true,
    draggable: false,
    attrs: {
      canvasId: { default: '' },
      labelSnapshot: { default: '' },
      notebookId: { default: '' },
      notebookLabelSnapshot: { default: '' },
    },
    leafText: (node) => String(node.attrs.labelSnapshot ?? ''),
    parseDOM: [
      {
        tag: 'span[data-vx-notebook-link]',
        getAttrs: (el) => {
          const e = el as HTMLElement;
          return {
            canvasId: e.getAttribute('data-canvas-id') ?? '',
            labelSnapshot: e.textContent ?? '',
            notebookId: e.getAttribute('data-notebook-id') ?? '',
            notebookLabelSnapshot: e.getAttribute('data-notebook-label') ?? '',
          };
        },
      },
    ],
    toDOM: (node) => {
      const attrs: Record<string, string> = {
        class: 'vx-notebook-link',
        'data-canvas-id': String(node.attrs.canvasId),
      };
      if (node.attrs.notebookId) attrs['data-notebook-id'] = String(node.attrs.notebookId);
      if (node.attrs.notebookLabelSnapshot) attrs['data-notebook-label'] = String(node.attrs.notebookLabelSnapshot);
      attrs['data-vx-notebook-link'] = '';
      return ['span', attrs, String(node.attrs.labelSnapshot)];
    },
  },
};

/** Whole pixels of a `font-size` style, or null. */
function pixelsFrom(value: string): number | null {
  const m = /^\s*(\d+)px\s*$/.exec(value);
  const n = m ? Number(m[1]) : NaN;
  return Number.isInteger(n) && n > 0 ? n : null;
}

const colorAttrs = (value: string | null | undefined): false | { color: string } => {
  const color = normalizeColor(value);
  return color === null ? false : { color };
};

/**
 * A property of an element's style attribute as written. The browser rewrites colours set through
 * its style object as rgb(), so the two colour marks also carry their stored colour in a data
 * attribute, read first: a stored "#aabbcc" comes back unchanged. Any element's colour counts.
 */
function writtenStyle(el: HTMLElement, property: string): string | null {
  for (const declaration of (el.getAttribute('style') ?? '').split(';')) {
    const colon = declaration.indexOf(':');
    if (colon > 0 && declaration.slice(0, colon).trim().toLowerCase() === property)
      return declaration.slice(colon + 1).trim();
  }
  return null;
}

const marks: Record<string, MarkSpec> = {
  strong: {
    parseDOM: [
      { tag: 'strong' },
      { tag: 'b', getAttrs: (el) => (el as HTMLElement).style.fontWeight !== 'normal' && null },
      { style: 'font-weight', getAttrs: (value) => /^(bold(er)?|[5-9]\d{2})$/.test(value) && null },
    ],
    toDOM: (): DOMOutputSpec => ['strong', 0],
  },
  em: {
    parseDOM: [{ tag: 'em' }, { tag: 'i' }, { style: 'font-style=italic' }],
    toDOM: (): DOMOutputSpec => ['em', 0],
  },
  underline: {
    parseDOM: [{ tag: 'u' }, { style: 'text-decoration', getAttrs: (value) => value.includes('underline') && null }],
    toDOM: (): DOMOutputSpec => ['u', 0],
  },
  strike: {
    parseDOM: [
      { tag: 's' },
      { tag: 'strike' },
      { tag: 'del' },
      { style: 'text-decoration', getAttrs: (value) => value.includes('line-through') && null },
    ],
    toDOM: (): DOMOutputSpec => ['s', 0],
  },
  link: {
    attrs: { href: {}, title: { default: null } },
    inclusive: false,
    // Pasted addresses pass the link normaliser like typed ones; a refused one makes no link.
    parseDOM: [
      {
        tag: 'a[href]',
        getAttrs: (el) => {
          const href = safeLinkHref((el as HTMLElement).getAttribute('href'));
          return href === null ? false : { href, title: (el as HTMLElement).getAttribute('title') };
        },
      },
    ],
    toDOM: (mark: Mark): DOMOutputSpec => {
      const href = String(mark.attrs.href);
      const local = /^file:\/\//i.test(href) || href.startsWith('\\\\');
      const attrs: Record<string, string> = { href, rel: 'noopener noreferrer' };
      if (mark.attrs.title !== null) attrs.title = String(mark.attrs.title);
      if (!local) attrs.target = '_blank';
      return ['a', attrs, 0];
    },
  },
  font_family: {
    attrs: { key: {} },
    parseDOM: [
      { tag: 'span[data-vx-font]', getAttrs: (el) => ({ key: (el as HTMLElement).getAttribute('data-vx-font') }) },
    ],
    toDOM: (mark: Mark): DOMOutputSpec => [
      'span',
      { 'data-vx-font': String(mark.attrs.key), class: 'vx-font-' + String(mark.attrs.key) },
      0,
    ],
  },
  font_size: {
    attrs: { px: {} },
    parseDOM: [
      {
        style: 'font-size',
        getAttrs: (value) => {
          const px = pixelsFrom(value);
          return px === null ? false : { px };
        },
      },
    ],
    toDOM: (mark: Mark): DOMOutputSpec => ['span', { style: `font-size: ${Number(mark.attrs.px)}px` }, 0],
  },
  text_color: {
    attrs: { color: {} },
    parseDOM: [
      {
        tag: '[style], [data-vx-color]',
        consuming: false,
        getAttrs: (el) =>
          colorAttrs((el as HTMLElement).getAttribute('data-vx-color') ?? writtenStyle(el as HTMLElement, 'color')),
      },
    ],
    toDOM: (mark: Mark): DOMOutputSpec => [
      'span',
      { style: `color: ${String(mark.attrs.color)}`, 'data-vx-color': String(mark.attrs.color) },
      0,
    ],
  },
  highlight: {
    attrs: { color: {} },
    parseDOM: [
      {
        tag: '[style], [data-vx-highlight]',
        consuming: false,
        getAttrs: (el) => {
          const e = el as HTMLElement;
          return colorAttrs(
            e.getAttribute('data-vx-highlight') ?? writtenStyle(e, 'background-color') ?? writtenStyle(e, 'background'),
          );
        },
      },
    ],
    toDOM: (mark: Mark): DOMOutputSpec => [
      'span',
      {
        class: 'vx-highlight',
        style: `background-color: ${String(mark.attrs.color)}`,
        'data-vx-highlight': String(mark.attrs.color),
      },
      0,
    ],
  },
};

export const textContainerSchema = new Schema({ nodes, marks });
