// The labels of link targets (what a notebook link remembers of its target, and what the link picker
// lists) and the notebook link atom built from a chosen target.
import type { Node as PMNode } from 'prosemirror-model';
import { CANVAS_KINDS } from '../canvas/canvasKinds';
import { textContainerSchema as schema } from './schema';

export const LABEL_MAX = 120;
const ID_FORM = /^[0-9a-fA-F-]{36}$/;

/** White space collapsed to one space, trimmed, cut to 120 characters. */
export function collapseLabel(text: string): string {
  return [...text.replace(/\s+/gu, ' ').trim()].slice(0, LABEL_MAX).join('').trim();
}

/** The text of the first text node that is not blank, in document order; '' when there is none. */
export function firstTextOf(doc: PMNode | null): string {
  let found = '';
  doc?.descendants((node) => {
    if (found !== '') return false;
    if (node.isText && (node.text ?? '').trim() !== '') found = node.text ?? '';
    return found === '';
  });
  return found;
}

export interface LabelSource {
  kind: string;
  text?: string | null;
  title?: string | null;
  caption?: string | null;
  alt?: string | null;
}

const firstLine = (text: string | null | undefined): string =>
  (text ?? '').split(/\r\n|\r|\n/).find((l) => l.trim() !== '') ?? '';
const given = (...texts: (string | null | undefined)[]): string =>
  texts.find((t) => typeof t === 'string' && t.trim() !== '') ?? '';

/** A target's label by its kind; the kind word when nothing else is left. */
export function targetLabel(source: LabelSource): string {
  let label: string;
  switch (source.kind) {
    case 'rich_text':
      label = given(firstLine(source.text), CANVAS_KINDS.rich_text.targetWord);
      break;
    case 'picture':
      label = given(source.caption, source.alt, CANVAS_KINDS.picture.targetWord);
      break;
    case 'database':
      label = given(source.title, CANVAS_KINDS.database.targetWord);
      break;
    case 'spreadsheet':
      label = given(source.title, CANVAS_KINDS.spreadsheet.targetWord);
      break;
    case 'calendar':
      label = CANVAS_KINDS.calendar.targetWord;
      break;
    case 'sketch':
      label = CANVAS_KINDS.sketch.targetWord;
      break;
    default:
      label = given(source.title, firstLine(source.text), source.kind);
  }
  return collapseLabel(label) || source.kind;
}

export interface LinkTarget {
  canvasId: string;
  label: string;
  /** The other notebook's id and title, when the target is not in the open notebook. */
  notebookId?: string;
  notebookTitle?: string;
}

/** The notebook link atom for a target; throws on a malformed id. */
export function createNotebookLinkNode(target: LinkTarget): PMNode {
  if (!ID_FORM.test(target.canvasId)) throw new Error('createNotebookLinkNode: malformed canvasId');
  const other = target.notebookId !== undefined && target.notebookId !== '';
  if (other && !ID_FORM.test(target.notebookId!)) throw new Error('createNotebookLinkNode: malformed notebookId');
  return schema.nodes.notebook_link!.create({
    canvasId: target.canvasId,
    labelSnapshot: collapseLabel(target.label),
    notebookId: other ? target.notebookId : '',
    notebookLabelSnapshot: other ? collapseLabel(target.notebookTitle ?? '') : '',
  });
}
