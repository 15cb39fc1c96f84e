// A rich-text document as bricks for the line layout: words, spaces, glued numbers and atoms, each
// with its document range, its style, and the rank of the line break allowed before it.
import type { Mark, Node as PMNode } from 'prosemirror-model';
import { formatNumber } from '../../format/numberFormat';

export const RANK = { camel: 1, code: 2, path: 3, whitespace: 4 } as const;
export type Rank = 1 | 2 | 3 | 4;
export type BrickKind = 'letters' | 'digits' | 'space' | 'other';

export const DEFAULT_FONT_PX = 16;
export const HEADING_PX: Readonly<Record<number, number>> = { 1: 32, 2: 24, 3: 20 };
export const MAX_LIST_LEVEL = 12;
const BULLETS = ['•', '◦', '▪'];
const ORDER_MAX = 1_000_000;

export interface BrickStyle {
  bold: boolean;
  italic: boolean;
  underline: boolean;
  strike: boolean;
  link: string | null;
  notebookLink: boolean;
  color: string | null;
  highlight: string | null;
  fontFamilyKey: string | null;
  fontSizePx: number | null;
}

export interface BlockStart {
  align: string;
  indentLevel: number;
  marker: string | null;
}

export interface Brick {
  text: string;
  kind: BrickKind;
  from: number;
  to: number;
  style: BrickStyle;
  atom: boolean;
  blockStart: BlockStart | null;
  breakRankBefore: Rank | null;
}

/** The size the text of a block without marks is drawn at: a heading's own size, else the default. */
export function blockFontPx(block: PMNode): number {
  return block.type.name === 'heading' ? (HEADING_PX[Number(block.attrs.level)] ?? DEFAULT_FONT_PX) : DEFAULT_FONT_PX;
}

export function styleOf(marks: readonly Mark[], headingPx: number | null): BrickStyle {
  const s: BrickStyle = {
    bold: false,
    italic: false,
    underline: false,
    strike: false,
    link: null,
    notebookLink: false,
    color: null,
    highlight: null,
    fontFamilyKey: null,
    fontSizePx: headingPx,
  };
  for (const m of marks) {
    const name = m.type.name;
    if (name === 'strong') s.bold = true;
    else if (name === 'em') s.italic = true;
    else if (name === 'underline') s.underline = true;
    else if (name === 'strike') s.strike = true;
    else if (name === 'link') s.link = String(m.attrs.href);
    else if (name === 'text_color') s.color = String(m.attrs.color);
    else if (name === 'highlight') s.highlight = String(m.attrs.color);
    else if (name === 'font_family') s.fontFamilyKey = String(m.attrs.key);
    else if (name === 'font_size' && headingPx === null)
      s.fontSizePx = Math.min(512, Math.max(1, Math.round(Number(m.attrs.px) || DEFAULT_FONT_PX)));
  }
  return s;
}

// ── Breaks inside one text ────────────────────────────────────────────────────────────────────

const NUMBER_CHAR = /[0-9.,\u00a0\u202f]/;
const DIGIT = /[0-9]/;
const LETTER = /\p{L}/u;
const PRE = new Set(['+', '-', '$', '¥', '€', '£', '₹', '₩', '¢']);
const POST = new Set(['%', '$', '¥', '€', '£', '₹', '₩', '¢']);
const CODE = new Set(['_', '-', ':', '.', '?', '&', '#', '=']);
const SPACE = /[^\S\u00a0\u202f]/u;

export interface TextBreaks {
  /** rank[i]: the break allowed between character i − 1 and i (0 = none). */
  rank: Uint8Array;
  /** Glue spans [start, end) that stay one brick. */
  glue: [number, number][];
}

/** The ranked break opportunities of a text and the spans glued into one brick. */
export function textBreaks(text: string): TextBreaks {
  const n = text.length;
  const rank = new Uint8Array(n + 1);
  const taken = new Uint8Array(n); // characters of numbers the other rules leave alone
  const glue: [number, number][] = [];
  const put = (at: number, r: number) => {
    if (at > 0 && at < n && rank[at]! < r) rank[at] = r;
  };
  for (let i = 0; i < n;) {
    if (!NUMBER_CHAR.test(text[i]!)) {
      i++;
      continue;
    }
    let end = i;
    while (end < n && NUMBER_CHAR.test(text[end]!)) end++;
    let a = i;
    let b = end;
    while (a < b && !DIGIT.test(text[a]!)) a++;
    while (b > a && !DIGIT.test(text[b - 1]!)) b--;
    if (a < b) {
      const body = text.slice(a, b);
      if ((body.match(/\./g) ?? []).length >= 2) {
        for (let k = a; k < b; k++) taken[k] = 1;
        for (let k = a; k < b; k++) if (/[.,]/.test(text[k]!) && !/[.,]/.test(text[k + 1] ?? '')) put(k + 1, RANK.code);
      } else {
        let s = a;
        let e = b;
        for (let c = 0; c < 2 && s > 0 && PRE.has(text[s - 1]!); c++) s--;
        for (let c = 0; c < 2 && e < n && POST.has(text[e]!); c++) e++;
        const touches = (s > 0 && LETTER.test(text[s - 1]!)) || (e < n && LETTER.test(text[e]!));
        if (!touches && e - s >= 2) {
          glue.push([s, e]);
          for (let k = s; k < e; k++) taken[k] = 1;
        }
      }
    }
    i = end;
  }
  for (let i = 0; i < n; i++) {
    if (taken[i]) continue;
    const ch = text[i]!;
    if (SPACE.test(ch) && (i === 0 || !SPACE.test(text[i - 1]!))) put(i, RANK.whitespace);
    if (ch === '/' || ch === '\\') put(i + 1, RANK.path);
    if (CODE.has(ch) && !CODE.has(text[i + 1] ?? '')) put(i + 1, RANK.code);
    const next = text[i + 1];
    if (next !== undefined && !taken[i + 1] && /\p{Ll}/u.test(ch) && /\p{Lu}/u.test(next)) put(i + 1, RANK.camel);
  }
  for (const [s, e] of glue) for (let k = s + 1; k < e; k++) rank[k] = 0;
  return { rank, glue };
}

/** The bricks of one text: letter runs (cut at camel breaks), space runs, other characters one by one, glue spans whole. */
export function segmentBricksWithGlue(
  text: string,
  breaks: TextBreaks,
): { start: number; end: number; kind: BrickKind }[] {
  const out: { start: number; end: number; kind: BrickKind }[] = [];
  const glueAt = new Map(breaks.glue.map(([s, e]) => [s, e]));
  for (let i = 0; i < text.length;) {
    const glued = glueAt.get(i);
    if (glued !== undefined) {
      out.push({ start: i, end: glued, kind: 'other' });
      i = glued;
      continue;
    }
    const ch = text[i]!;
    let end = i + 1;
    let kind: BrickKind;
    const inGlue = (k: number) => breaks.glue.some(([s, e]) => k >= s && k < e);
    if (LETTER.test(ch)) {
      kind = 'letters';
      while (end < text.length && LETTER.test(text[end]!) && breaks.rank[end] !== RANK.camel && !inGlue(end)) end++;
    } else if (SPACE.test(ch)) {
      kind = 'space';
      while (end < text.length && SPACE.test(text[end]!) && !inGlue(end)) end++;
    } else kind = DIGIT.test(ch) ? 'digits' : 'other';
    out.push({ start: i, end, kind });
    i = end;
  }
  return out;
}

// ── A document as bricks ──────────────────────────────────────────────────────────────────────

/** The bricks of one text block at `pos`, the first carrying the block's start. */
export function textBlockBricks(block: PMNode, pos: number, start: BlockStart, out: Brick[] = []): Brick[] {
  const headingPx = block.type.name === 'heading' ? (HEADING_PX[Number(block.attrs.level)] ?? null) : null;
  const first = out.length;
  block.forEach((child, offset) => {
    const at = pos + 1 + offset;
    const style = styleOf(child.marks, headingPx);
    if (child.isText) {
      const text = child.text ?? '';
      const breaks = textBreaks(text);
      segmentBricksWithGlue(text, breaks).forEach((b, k) => {
        const r = k === 0 ? RANK.code : breaks.rank[b.start]! || null;
        out.push({
          text: text.slice(b.start, b.end),
          kind: b.kind,
          from: at + b.start,
          to: at + b.end,
          style,
          atom: false,
          blockStart: null,
          breakRankBefore: r as Rank | null,
        });
      });
    } else {
      const notebook = child.type.name === 'notebook_link';
      const text = notebook
        ? String(child.attrs.labelSnapshot ?? '')
        : formatNumber(String(child.attrs.raw ?? ''), child.attrs.format);
      out.push({
        text,
        kind: 'other',
        from: at,
        to: at + child.nodeSize,
        style: { ...style, notebookLink: notebook },
        atom: true,
        blockStart: null,
        breakRankBefore: RANK.code,
      });
    }
  });
  if (out.length === first) {
    out.push({
      text: '',
      kind: 'other',
      from: pos + 1,
      to: pos + 1,
      style: styleOf([], headingPx),
      atom: false,
      blockStart: null,
      breakRankBefore: null,
    });
  }
  out[first]!.blockStart = start;
  return out;
}

function orderStart(order: unknown): number {
  const n = Number(order);
  return Number.isInteger(n) ? Math.min(ORDER_MAX, Math.max(0, n)) : 1;
}

export interface TextBlock {
  node: PMNode;
  pos: number;
  start: BlockStart;
}

/** The text blocks in order; the first text block of each list item carries its marker. */
export function documentBlocks(doc: PMNode): TextBlock[] {
  const out: TextBlock[] = [];
  doc.forEach((child, offset) => childBlocks(child, offset, out));
  return out;
}

/** The text blocks of one child of the document at `offset`, appended to `out`: a child's blocks
 *  (their markers included) depend on nothing outside it. */
export function childBlocks(child: PMNode, offset: number, out: TextBlock[]): TextBlock[] {
  const walk = (node: PMNode, pos: number, depth: number, marker: { text: string | null }) => {
    if (node.isTextblock) {
      out.push({
        node,
        pos,
        start: {
          align: String(node.attrs.align ?? 'left'),
          indentLevel: Math.min(depth, MAX_LIST_LEVEL),
          marker: marker.text,
        },
      });
      marker.text = null;
      return;
    }
    const name = node.type.name;
    if (name === 'bullet_list' || name === 'ordered_list') {
      const start = orderStart(node.attrs.order);
      node.forEach((item, itemOffset, index) => {
        const text = name === 'bullet_list' ? BULLETS[depth % BULLETS.length]! : `${start + index}.`;
        walk(item, pos + 1 + itemOffset, depth + 1, { text });
      });
      return;
    }
    node.forEach((grandchild, childOffset) => walk(grandchild, pos + 1 + childOffset, depth, marker));
  };
  walk(child, offset, 0, { text: null });
  return out;
}

/** The bricks of every text block in order. */
export function documentBricks(doc: PMNode): Brick[] {
  const out: Brick[] = [];
  for (const b of documentBlocks(doc)) textBlockBricks(b.node, b.pos, b.start, out);
  return out;
}
