// The editing behaviour of a rich-text canvas that does not need the view's element: the commands,
// the key table, automatic links, pasted plain text and links, and the dropped-images notice text.
import { baseKeymap, chainCommands, setBlockType, toggleMark } from 'prosemirror-commands';
import { closeHistory, history, redo, undo } from 'prosemirror-history';
import { keymap } from 'prosemirror-keymap';
import { Fragment, Slice, type Mark, type MarkType, type Node as PMNode, type NodeType } from 'prosemirror-model';
import { liftListItem, sinkListItem, splitListItem, wrapInList } from 'prosemirror-schema-list';
import { EditorState, TextSelection, type Command, type Plugin, type Transaction } from 'prosemirror-state';
import { hrefFromText } from '../links/safeLinkHref';
import { textContainerSchema as schema } from './schema';

export const HISTORY_DEPTH = 200;
export const HISTORY_GROUP_MS = 500;
/** The native limit of a stored document, measured by the link popover as its Part's wrapper says. */
export const DOC_CAP = 8_388_608;
export const OBJECT_CHAR = '\ufffc';

const nodes = schema.nodes;
const marks = schema.marks;

// ── Lists and blocks ──────────────────────────────────────────────────────────────────────────

/** The nearest list around the selection's start, with its depth. */
function enclosingList(state: EditorState): { node: PMNode; depth: number } | null {
  const $from = state.selection.$from;
  for (let d = $from.depth; d > 0; d--) {
    const n = $from.node(d);
    if (n.type === nodes.bullet_list || n.type === nodes.ordered_list) return { node: n, depth: d };
  }
  return null;
}

/** In a list of that type: lift out; in the other type: lift out, then wrap; else wrap. */
export function listCommand(type: NodeType): Command {
  return (state, dispatch) => {
    const list = enclosingList(state);
    if (list === null) return wrapInList(type)(state, dispatch);
    if (list.node.type === type) return liftListItem(nodes.list_item!)(state, dispatch);
    if (!dispatch) return true;
    const pos = state.selection.$from.before(list.depth);
    dispatch(state.tr.setNodeMarkup(pos, type, type === nodes.ordered_list ? { order: 1 } : null));
    return true;
  };
}

/** The current block as a heading of that level, or a paragraph if it already is one. */
export function headingCommand(level: 1 | 2 | 3): Command {
  return (state, dispatch) => {
    const block = state.selection.$from.parent;
    const align = block.attrs.align ?? 'left';
    if (block.type === nodes.heading && block.attrs.level === level)
      return setBlockType(nodes.paragraph!, { align })(state, dispatch);
    return setBlockType(nodes.heading!, { level, align })(state, dispatch);
  };
}

// ── Links ─────────────────────────────────────────────────────────────────────────────────────

/** The text block's text from its start up to `pos`, atoms as one object character. */
function textBefore(state: EditorState, pos: number): { text: string; start: number } {
  const $pos = state.doc.resolve(pos);
  const start = $pos.start();
  return { text: state.doc.textBetween(start, pos, undefined, OBJECT_CHAR), start };
}

/** A link mark over the word that ends at `end`, as a transaction of its own, or null. */
export function autoLinkTransaction(state: EditorState, end: number): Transaction | null {
  const { text } = textBefore(state, end);
  const word = /\S*$/u.exec(text)?.[0] ?? '';
  if (word === '' || word.includes(OBJECT_CHAR)) return null;
  const href = hrefFromText(word);
  if (href === null) return null;
  const stripped = word.replace(/[.,;:!?)\]}>"'\u00bb\u2026]+$/u, '');
  const from = end - word.length;
  const to = from + stripped.length;
  if (state.doc.rangeHasMark(from, to, marks.link!)) return null;
  return closeHistory(state.tr.addMark(from, to, marks.link!.create({ href })));
}

/** The range of the link at a position (the run of text with the same address), or null. */
export function linkRangeAt(state: EditorState, pos: number): { from: number; to: number; mark: Mark } | null {
  const $pos = state.doc.resolve(pos);
  const parent = $pos.parent;
  const start = $pos.start();
  let found: Mark | null = null;
  const at = $pos.marks().concat($pos.nodeAfter?.marks ?? []);
  for (const m of at) if (m.type === marks.link) found = m;
  if (found === null) return null;
  const href = found.attrs.href;
  const runs: { from: number; to: number; has: boolean }[] = [];
  parent.forEach((child, offset) => {
    runs.push({
      from: start + offset,
      to: start + offset + child.nodeSize,
      has: child.marks.some((m) => m.type === marks.link && m.attrs.href === href),
    });
  });
  let from = pos;
  let to = pos;
  for (const r of runs) if (r.has && r.from <= pos && r.to >= pos) ((from = r.from), (to = r.to));
  for (let i = runs.length - 1; i >= 0; i--) if (runs[i]!.has && runs[i]!.to === from) from = runs[i]!.from;
  for (const r of runs) if (r.has && r.from === to) to = r.to;
  return from < to ? { from, to, mark: found } : null;
}

/** The length the popover measures a document by: the JSON of {v: 1, schema: 2, doc}. */
export function measuredLength(doc: PMNode): number {
  return JSON.stringify({ v: 1, schema: 2, doc: doc.toJSON() }).length;
}

/** Text with a link over the part that passed the link test, the rest (trailing punctuation) plain. */
export function linkedTextSlice(text: string, href: string, marksAtCursor: readonly Mark[] = []): Slice {
  const stripped = text.replace(/[.,;:!?)\]}>"'\u00bb\u2026]+$/u, '');
  const link = marks.link!.create({ href });
  const parts = [schema.text(stripped, link.addToSet(marksAtCursor))];
  if (stripped.length < text.length) parts.push(schema.text(text.slice(stripped.length), marksAtCursor));
  return new Slice(Fragment.from(parts), 0, 0);
}

/** Plain clipboard text as paragraphs: line breaks split, a last one dropped, blank runs collapsed. */
export function plainTextSlice(text: string, withMarks: readonly Mark[] | null): Slice {
  const lines = text.replace(/\r\n?/g, '\n').replace(/\n$/, '').split('\n');
  const kept: string[] = [];
  for (const line of lines) if (!(line === '' && kept.at(-1) === '')) kept.push(line);
  const paragraphs = kept.map((line) =>
    nodes.paragraph!.create(null, line === '' ? null : schema.text(line, withMarks ?? [])),
  );
  if (paragraphs.length === 1) return new Slice(Fragment.from(paragraphs[0]!.content), 0, 0);
  return new Slice(Fragment.from(paragraphs), 1, 1);
}

// ── Dropped images ────────────────────────────────────────────────────────────────────────────

export interface DroppedImages {
  images: number;
  pastes: number;
}

export function droppedImagesText(d: DroppedImages): string {
  const count = d.images === 1 ? '1 image' : `${d.images} images`;
  const source = d.pastes > 1 ? `in ${d.pastes} pastes` : 'in the pasted content';
  return `${count} ${source} ${d.images === 1 ? 'was' : 'were'} not added — text boxes hold text only. Add pictures as Picture canvases.`;
}

/** Images on a clipboard: `img` elements in its HTML, or, with neither HTML nor text, image files. */
export function clipboardImageCount(data: DataTransfer | null, parseHtml: (html: string) => Document): number {
  if (!data) return 0;
  const html = data.getData('text/html');
  if (html.trim() !== '') return parseHtml(html).querySelectorAll('img').length;
  if (data.getData('text/plain') !== '') return 0;
  return [...(data.files ?? [])].filter((f) => f.type.startsWith('image/')).length;
}

// ── Marks ─────────────────────────────────────────────────────────────────────────────────────

export const toggle = (name: 'strong' | 'em' | 'underline' | 'strike'): Command => toggleMark(marks[name] as MarkType);

// ── The key table ─────────────────────────────────────────────────────────────────────────────

export interface KeyHooks {
  openLinkPopover: () => boolean;
  pastePlain: (keepMarks: boolean) => boolean;
  leave: () => boolean;
  followLink: () => boolean;
}

/**
 * Enter examines the word before the cursor for a link first, as an undo step of its own (the split
 * that follows starts the next one), then splits the list item or, outside lists, the block.
 */
function enterCommand(item: NodeType): Command {
  const split = chainCommands(splitListItem(item), baseKeymap['Enter']!);
  return (state, dispatch, view) => {
    if (!view || !dispatch) return split(state, dispatch);
    const link = view.composing ? null : autoLinkTransaction(view.state, view.state.selection.from);
    if (link === null) return split(view.state, view.dispatch);
    view.dispatch(link);
    split(view.state, (tr) => view.dispatch(closeHistory(tr)));
    return true;
  };
}

/** Tab and Shift-Tab stay in the editor even where the list item cannot move. */
const always =
  (command: Command): Command =>
  (state, dispatch) => (command(state, dispatch), true);

export function editorPlugins(hooks: KeyHooks): Plugin[] {
  const both = (keys: string[], command: Command) => Object.fromEntries(keys.map((k) => [k, command]));
  const item = nodes.list_item!;
  const table: Record<string, Command> = {
    ...both(['Mod-b', 'Mod-B'], toggle('strong')),
    ...both(['Mod-i', 'Mod-I'], toggle('em')),
    ...both(['Mod-u', 'Mod-U'], toggle('underline')),
    ...both(['Mod-Shift-s', 'Mod-Shift-S'], toggle('strike')),
    ...both(['Mod-k', 'Mod-K'], () => hooks.openLinkPopover()),
    'Mod-Shift-8': listCommand(nodes.bullet_list!),
    'Mod-Shift-7': listCommand(nodes.ordered_list!),
    ...both(['Mod-Shift-v', 'Mod-Shift-V'], () => hooks.pastePlain(true)),
    ...both(['Mod-Alt-Shift-v', 'Mod-Alt-Shift-V'], () => hooks.pastePlain(false)),
    'Mod-Alt-1': headingCommand(1),
    'Mod-Alt-2': headingCommand(2),
    'Mod-Alt-3': headingCommand(3),
    Enter: enterCommand(item),
    Tab: always(sinkListItem(item)),
    'Shift-Tab': always(liftListItem(item)),
    ...both(['Mod-z', 'Mod-Z'], undo),
    ...both(['Mod-y', 'Mod-Y', 'Mod-Shift-z', 'Mod-Shift-Z'], redo),
    Escape: () => hooks.leave(),
    'Mod-Enter': () => hooks.followLink(),
  };
  return [history({ depth: HISTORY_DEPTH, newGroupDelay: HISTORY_GROUP_MS }), keymap(table), keymap(baseKeymap)];
}

export function stateFor(doc: PMNode, plugins: readonly Plugin[]): EditorState {
  return EditorState.create({ schema, doc, plugins: [...plugins], selection: TextSelection.atStart(doc) });
}
