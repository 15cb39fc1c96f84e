// Reading a rich-text field's answer (its plain text and the blocks that have content) and adding a
// submission to an answers document: a level-3 heading, then each entry's bold label and blocks.
import type { PmNode } from './answersFile';

export const CURRENT_DOC_VERSION = 1;
export const ANSWERS_DOC_MAX_BYTES = 7_200_000;

function hasContent(node: PmNode): boolean {
  if (node.type === 'text') return (node.text ?? '') !== '';
  if (node.type === 'numFmt' || node.type === 'notebook_link') return true;
  return (node.content ?? []).some(hasContent);
}

/** The text of every node in document order, a space after each node with content, white space collapsed. */
export function plainText(doc: PmNode): string {
  const parts: string[] = [];
  const walk = (node: PmNode) => {
    if (node.type === 'text') parts.push(node.text ?? '');
    else if (node.type === 'numFmt') parts.push(String(node.attrs?.raw ?? ''));
    for (const child of node.content ?? []) walk(child);
    if (node.content && node.content.length > 0) parts.push(' ');
  };
  walk(doc);
  return parts.join('').replace(/\s+/g, ' ').trim();
}

/** The top-level nodes of a document that have content. */
export const contentBlocks = (doc: PmNode): PmNode[] => (doc.content ?? []).filter(hasContent);

export function parseDoc(text: string | null): PmNode | null {
  if (text === null || text === '') return { type: 'doc', content: [] };
  try {
    const value = JSON.parse(text) as PmNode;
    return value !== null && typeof value === 'object' && value.type === 'doc' ? value : null;
  } catch {
    return null;
  }
}

export interface DocEntry {
  label: string;
  blocks: PmNode[];
}

export type AppendResult =
  | { ok: true; text: string }
  | { ok: false; reason: 'destination_damaged' | 'destination_from_newer_build' | 'destination_full' };

export function appendToAnswersDocument(
  current: string | null,
  schemaVersion: number | null,
  entries: readonly DocEntry[],
  heading: string,
): AppendResult {
  if (schemaVersion !== null && schemaVersion > CURRENT_DOC_VERSION)
    return { ok: false, reason: 'destination_from_newer_build' };
  let content: PmNode[] = [];
  if (current !== null && current !== '') {
    let doc: unknown;
    try {
      doc = JSON.parse(current);
    } catch {
      return { ok: false, reason: 'destination_damaged' };
    }
    if (doc === null || typeof doc !== 'object' || Array.isArray(doc) || (doc as PmNode).type !== 'doc')
      return { ok: false, reason: 'destination_damaged' };
    const c = (doc as PmNode).content;
    if (c !== undefined && !Array.isArray(c)) return { ok: false, reason: 'destination_damaged' };
    content = c ?? [];
    if (content.length === 1 && content[0]!.type === 'paragraph' && (content[0]!.content ?? []).length === 0)
      content = [];
  }
  const next: PmNode[] = [
    ...content,
    { type: 'heading', attrs: { level: 3, align: 'left' }, content: [{ type: 'text', text: heading }] },
  ];
  for (const entry of entries) {
    const label: PmNode = { type: 'text', text: `${entry.label}:`, marks: [{ type: 'strong' }] };
    const [first, ...rest] = entry.blocks;
    if (first && (first.type === 'paragraph' || first.type === 'heading')) {
      next.push(
        { type: 'paragraph', content: [label, { type: 'text', text: ' ' }, ...(first.content ?? [])] },
        ...rest,
      );
    } else {
      next.push({ type: 'paragraph', content: [label] }, ...entry.blocks);
    }
  }
  const text = JSON.stringify({ type: 'doc', content: next });
  if (new TextEncoder().encode(text).length > ANSWERS_DOC_MAX_BYTES) return { ok: false, reason: 'destination_full' };
  return { ok: true, text };
}
