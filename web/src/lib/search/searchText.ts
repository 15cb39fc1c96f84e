// The texts of the search panel: a hit's row label, a snippet cut into plain and marked pieces,
// the count line, and a part of a text taken between two byte offsets of its UTF-8 form.
import type { SearchHit } from '../ipc/commands.gen';

export interface SnippetPiece {
  text: string;
  mark: boolean;
}

/** The row label: the cell's column and row for a cell hit, else the kind and the matched field. */
export function searchHitLabel(hit: SearchHit): string {
  const cell = hit.cell;
  if (cell) {
    const column =
      cell.column_name !== '' ? cell.column_name : cell.column_index !== 0 ? `col ${cell.column_index}` : cell.column;
    return `cell · ${column}` + (cell.row_index !== 0 ? ` · row ${cell.row_index}` : '');
  }
  const kind = hit.item_kind === 'canvas' ? 'rich text' : hit.item_kind;
  return hit.matched_field ? `${kind} · ${hit.matched_field}` : kind;
}

/** The snippet in order: the text between brackets marked, the rest plain; odd brackets stay. */
export function splitSnippet(snippet: string | null | undefined): SnippetPiece[] {
  if (!snippet) return [];
  const pieces: SnippetPiece[] = [];
  const pattern = /\[([^[\]]*)\]/g;
  let last = 0;
  for (const match of snippet.matchAll(pattern)) {
    const at = match.index ?? 0;
    if (at > last) pieces.push({ text: snippet.slice(last, at), mark: false });
    pieces.push({ text: match[1] ?? '', mark: true });
    last = at + match[0].length;
  }
  if (last < snippet.length) pieces.push({ text: snippet.slice(last), mark: false });
  if (pieces.length === 0) pieces.push({ text: snippet, mark: false });
  return pieces;
}

/** "1 result", "2 results". */
export function resultCountText(count: number): string {
  return `${count} ${count === 1 ? 'result' : 'results'}`;
}

const encoder = new TextEncoder();
const decoder = new TextDecoder('utf-8');

/** The text between two byte offsets of its UTF-8 form; a cut character reads as U+FFFD. */
export function sliceUtf8Bytes(text: string, start: number, end: number): string {
  if (!Number.isFinite(start) || !Number.isFinite(end) || end <= start) return '';
  const bytes = encoder.encode(text);
  const from = Math.min(Math.max(Math.trunc(start), 0), bytes.length);
  const to = Math.min(Math.max(Math.trunc(end), from), bytes.length);
  return decoder.decode(bytes.subarray(from, to));
}
