// What the formatting toolbar does to a rich-text document and what it shows of it: alignment,
// clearing marks, mark values over the selection, number atoms made from and turned back into
// text, and the projection of the selection the toolbar's controls read.
import type { Mark, MarkType, Node as PMNode } from 'prosemirror-model';
import { NodeSelection, TextSelection, type Command, type EditorState } from 'prosemirror-state';
import type { BlockType, RichTextProjection } from '../canvas/toolbarBridge.svelte';
import { normalizeColor } from './colors';
import { DEFAULT_NUMBER_FORMAT, FONT_KEYS, FONT_SIZES, textContainerSchema as schema, type Align } from './schema';
import { NUMBER_TEXT_MAX, parseNumber, sanitizeNumberFormat } from '../format/numberFormat';
import { linkRangeAt } from './editing';
import { DEFAULT_FONT_PX, HEADING_PX, styleOf } from './layout/bricks';

const nodes = schema.nodes;
const marks = schema.marks;

// ── Blocks ────────────────────────────────────────────────────────────────────────────────────

/** `align` on every text block in the selection that has it; refused when no block would change. */
export function alignCommand(align: Align): Command {
  return (state, dispatch) => {
    const { from, to } = state.selection;
    const tr = state.tr;
    state.doc.nodesBetween(from, to, (node, pos) => {
      if (!node.isTextblock) return true;
      if ('align' in node.attrs && node.attrs.align !== align)
        tr.setNodeMarkup(pos, undefined, { ...node.attrs, align });
      return false;
    });
    if (!tr.docChanged) return false;
    dispatch?.(tr);
    return true;
  };
}

/** Empty selection: the stored marks are dropped; else every mark in the selection is removed. */
export const clearCharacter: Command = (state, dispatch) => {
  const { from, to, empty } = state.selection;
  if (empty) dispatch?.(state.tr.setStoredMarks([]));
  else dispatch?.(state.tr.removeMark(from, to));
  return true;
};

// ── Mark values ───────────────────────────────────────────────────────────────────────────────

/** One mark of a type with these attributes: for the next typed text, or over the selection. */
function setMark(type: MarkType, attrs: Record<string, unknown>): Command {
  return (state, dispatch) => {
    const { from, to, empty } = state.selection;
    const mark = type.create(attrs);
    if (empty) {
      const current = state.storedMarks ?? state.selection.$from.marks();
      dispatch?.(state.tr.setStoredMarks(mark.addToSet(type.removeFromSet(current))));
    } else {
      dispatch?.(state.tr.removeMark(from, to, type).addMark(from, to, mark));
    }
    return true;
  };
}

export function fontFamilyCommand(key: unknown): Command | null {
  return typeof key === 'string' && FONT_KEYS.includes(key) ? setMark(marks.font_family!, { key }) : null;
}
export function fontSizeCommand(px: unknown): Command | null {
  return (FONT_SIZES as readonly number[]).includes(px as number) ? setMark(marks.font_size!, { px }) : null;
}
export function colorCommand(kind: 'textColor' | 'highlight', color: unknown): Command | null {
  const normal = normalizeColor(color);
  if (normal === null) return null;
  return setMark(kind === 'textColor' ? marks.text_color! : marks.highlight!, { color: normal });
}

// ── Number atoms ──────────────────────────────────────────────────────────────────────────────

/** The selected number atom and its position, when the selection is exactly one such atom. */
export function selectedNumberAtom(state: EditorState): { pos: number; node: PMNode } | null {
  const sel = state.selection;
  if (sel instanceof NodeSelection) return sel.node.type === nodes.numFmt ? { pos: sel.from, node: sel.node } : null;
  const node = state.doc.nodeAt(sel.from);
  return node && node.type === nodes.numFmt && sel.to === sel.from + 1 ? { pos: sel.from, node } : null;
}

/** The selected text when it could become a number atom under a format, or null. */
function numericText(state: EditorState, format: unknown): string | null {
  const { $from, $to, from, to, empty } = state.selection;
  if (empty || !$from.sameParent($to) || !$from.parent.isTextblock) return null;
  let atom = false;
  state.doc.nodesBetween(from, to, (node) => {
    if (node.isInline && !node.isText) atom = true;
  });
  if (atom) return null;
  const text = state.doc.textBetween(from, to);
  if (text.length > NUMBER_TEXT_MAX) return null;
  return parseNumber(text, sanitizeNumberFormat(format).locale) === null ? null : text;
}

/** A selected atom takes the format; else the selected number text becomes an atom, left selected. */
export function numberFormatCommand(format: unknown): Command {
  return (state, dispatch) => {
    const clean = sanitizeNumberFormat(format);
    const atom = selectedNumberAtom(state);
    if (atom !== null) {
      if (dispatch) {
        const tr = state.tr.setNodeMarkup(atom.pos, undefined, { ...atom.node.attrs, format: clean });
        dispatch(tr.setSelection(NodeSelection.create(tr.doc, atom.pos)));
      }
      return true;
    }
    const text = numericText(state, clean);
    if (text === null) return false;
    if (dispatch) {
      const { from, to } = state.selection;
      const node = nodes.numFmt!.create({ raw: text, format: clean }, null, state.doc.nodeAt(from)?.marks ?? []);
      const tr = state.tr.replaceWith(from, to, node);
      dispatch(tr.setSelection(NodeSelection.create(tr.doc, from)).scrollIntoView());
    }
    return true;
  };
}

/** The selected atom back to its typed text, left selected, or removed when it holds none. */
export const clearNumberFormat: Command = (state, dispatch) => {
  const atom = selectedNumberAtom(state);
  if (atom === null) return false;
  if (dispatch) {
    const raw = String(atom.node.attrs.raw ?? '');
    const { pos, node } = atom;
    if (raw === '') {
      dispatch(state.tr.delete(pos, pos + 1));
    } else {
      const tr = state.tr.replaceWith(pos, pos + 1, schema.text(raw, node.marks));
      dispatch(tr.setSelection(TextSelection.create(tr.doc, pos, pos + raw.length)));
    }
  }
  return true;
};

// ── The projection ────────────────────────────────────────────────────────────────────────────

/** The link the whole selection lies in, or null. */
export function selectionLink(state: EditorState): ReturnType<typeof linkRangeAt> {
  const { from, to } = state.selection;
  const range = linkRangeAt(state, from);
  return range !== null && to <= range.to ? range : null;
}

function markValue(state: EditorState, type: MarkType, attr: string): { value: unknown; mixed: boolean } {
  const sel = state.selection;
  if (sel.empty) {
    const m = type.isInSet(state.storedMarks ?? sel.$from.marks());
    return { value: m ? m.attrs[attr] : null, mixed: false };
  }
  const seen = new Set<unknown>();
  state.doc.nodesBetween(sel.from, sel.to, (node) => {
    if (node.isText) seen.add(type.isInSet(node.marks)?.attrs[attr] ?? null);
  });
  const [only] = seen;
  return { value: seen.size === 1 ? only : null, mixed: seen.size > 1 };
}

// The size text is drawn at, by the line layout's own rule: a heading's text takes the heading's
// size whatever its marks say, other text its size mark or the default.
function drawnPx(block: PMNode, marks: readonly Mark[]): number {
  const headingPx = block.type === nodes.heading ? (HEADING_PX[Number(block.attrs.level)] ?? null) : null;
  return styleOf(marks, headingPx).fontSizePx ?? DEFAULT_FONT_PX;
}

/** The size the text at the caret, or all text in the range, is drawn at; null when the range holds several. */
function drawnFontSize(state: EditorState): number | null {
  const sel = state.selection;
  const atCaret = () => drawnPx(sel.$from.parent, state.storedMarks ?? sel.$from.marks());
  if (sel.empty) return atCaret();
  const seen = new Set<number>();
  state.doc.nodesBetween(sel.from, sel.to, (node, _pos, parent) => {
    if (node.isText && parent !== null) seen.add(drawnPx(parent, node.marks));
  });
  if (seen.size === 0) return atCaret();
  const [only] = seen;
  return seen.size === 1 ? only! : null;
}

function hasMark(state: EditorState, type: MarkType): boolean {
  const sel = state.selection;
  if (sel.empty) return type.isInSet(state.storedMarks ?? sel.$from.marks()) !== undefined;
  return state.doc.rangeHasMark(sel.from, sel.to, type);
}

export function projectionOf(state: EditorState): RichTextProjection {
  const $from = state.selection.$from;
  const block = $from.parent;
  const blockType: BlockType =
    block.type === nodes.heading ? (`heading${block.attrs.level}` as BlockType) : 'paragraph';
  let inBulletList = false;
  let inOrderedList = false;
  for (let d = $from.depth; d > 0; d--) {
    const t = $from.node(d).type;
    if (t === nodes.bullet_list) inBulletList = true;
    if (t === nodes.ordered_list) inOrderedList = true;
  }
  const family = markValue(state, marks.font_family!, 'key');
  const size = markValue(state, marks.font_size!, 'px');
  const color = markValue(state, marks.text_color!, 'color');
  const highlight = markValue(state, marks.highlight!, 'color');
  const atom = selectedNumberAtom(state);
  return {
    bold: hasMark(state, marks.strong!),
    italic: hasMark(state, marks.em!),
    underline: hasMark(state, marks.underline!),
    strike: hasMark(state, marks.strike!),
    blockType,
    inBulletList,
    inOrderedList,
    fontFamily: typeof family.value === 'string' ? family.value : null,
    fontSize: typeof size.value === 'number' ? size.value : null,
    textColor: typeof color.value === 'string' ? color.value : null,
    highlight: typeof highlight.value === 'string' ? highlight.value : null,
    fontFamilyMixed: family.mixed,
    fontSizeMixed: size.mixed,
    drawnFontSize: drawnFontSize(state),
    align: typeof block.attrs.align === 'string' ? block.attrs.align : 'left',
    numericSelection: numericText(state, DEFAULT_NUMBER_FORMAT) !== null,
    numberFormat: atom ? { ...sanitizeNumberFormat(atom.node.attrs.format) } : null,
    linkActive: selectionLink(state) !== null,
  };
}
