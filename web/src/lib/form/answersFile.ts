// The text of a form's answers file after one more submission, in CSV, JSON or Markdown: the page
// reads the current text, appends one entry in the file's format, checks the size, and writes the
// whole text back.
import { SUBMITTED } from './answers';

export type FileFormat = 'csv' | 'json' | 'markdown';
export const FORMAT_LABELS: Record<FileFormat, string> = { csv: 'CSV', json: 'JSON', markdown: 'Markdown' };

export interface FileEntry {
  label: string;
  text: string;
  /** For a rich-text field: the top-level nodes of its document that have content. */
  blocks?: PmNode[];
}

export interface PmNode {
  type: string;
  text?: string;
  attrs?: Record<string, unknown>;
  marks?: { type: string; attrs?: Record<string, unknown> }[];
  content?: PmNode[];
}

export type BuildRefusal =
  | { reason: 'destination_damaged'; text: string }
  | { reason: 'destination_full'; text: string }
  | { reason: 'header_change_unconfirmed'; text: string; added: string[]; removed: string[] }
  | { reason: 'duplicate_field_name' | 'reserved_field_name'; text: string };

export type BuildResult = { ok: true; text: string } | ({ ok: false } & BuildRefusal);

const q = (s: string) => `“${s}”`;
const utf8Length = (text: string) => new TextEncoder().encode(text).length;

export const FILE_REFUSALS = {
  damaged: (format: 'csv' | 'json') =>
    `The answers file couldn't be read as ${FORMAT_LABELS[format]}, so nothing was submitted.`,
  full: () => "The answers file is full, so nothing was submitted. Send this form's answers to a new file.",
  headerChange: (added: readonly string[], removed: readonly string[]) => {
    const parts: string[] = [];
    if (added.length > 0)
      parts.push(`adds ${added.length === 1 ? 'a column' : `${added.length} columns`}: ${added.map(q).join(', ')}`);
    if (removed.length > 0) parts.push(`leaves ${removed.map(q).join(', ')} empty from now on`);
    return `Submitting ${parts.join(', and ')}. Rows already submitted stay as they are. Press Submit again to continue.`;
  },
};

/**
 * Labels a CSV or JSON file keys answers by: two entries showing the same label would leave one
 * answer lost, and a CSV column "Submitted" would take the place of the time stamp.
 */
export function fileLabelRefusal(format: FileFormat, entries: readonly FileEntry[]): BuildRefusal | null {
  if (format === 'markdown') return null;
  const fold = (s: string) => (format === 'csv' ? s.toLowerCase() : s);
  const seen = new Set<string>();
  for (const e of entries) {
    if (format === 'csv' && e.label.toLowerCase() === SUBMITTED.toLowerCase()) {
      return {
        reason: 'reserved_field_name',
        text: `${q(e.label)} can't be a field name — every submission records its date and time in a ${q(SUBMITTED)} column, and the two would overwrite each other. Rename this field.`,
      };
    }
    if (seen.has(fold(e.label)))
      return {
        reason: 'duplicate_field_name',
        text: `Two fields are both named ${q(e.label)}. Give each field its own name.`,
      };
    seen.add(fold(e.label));
  }
  return null;
}

// ── Markdown ──────────────────────────────────────────────────────────────────────────────────
export const escapeMarkdown = (text: string): string => text.replace(/[\\`*_{}[\]()#+\-.!|>~]/g, (c) => '\\' + c);

function inlineText(nodes: readonly PmNode[] | undefined): string {
  let out = '';
  for (const node of nodes ?? []) {
    if (node.type === 'text') {
      let piece = escapeMarkdown(node.text ?? '');
      let href: string | null = null;
      for (const mark of node.marks ?? []) {
        if (mark.type === 'strong') piece = `**${piece}**`;
        else if (mark.type === 'em') piece = `_${piece}_`;
        else if (mark.type === 'strike') piece = `~~${piece}~~`;
        else if (mark.type === 'link' && typeof mark.attrs?.href === 'string') href = mark.attrs.href;
      }
      out += href !== null ? `[${piece}](${href})` : piece;
    } else if (node.type === 'numFmt') out += escapeMarkdown(String(node.attrs?.raw ?? ''));
  }
  return out;
}

function blockLines(node: PmNode, depth: number): string[] {
  const indent = '  '.repeat(depth);
  if (node.type === 'heading') {
    const level = Math.min(6, Math.max(1, Number(node.attrs?.level) || 1));
    return [`${indent}${'#'.repeat(level)} ${inlineText(node.content)}`];
  }
  if (node.type === 'bullet_list' || node.type === 'ordered_list') {
    const start = Number(node.attrs?.order) || 1;
    const lines: string[] = [];
    (node.content ?? []).forEach((item, i) => {
      const marker = node.type === 'bullet_list' ? '-' : `${start + i}.`;
      const itemLines = (item.content ?? []).flatMap((child) => blockLines(child, depth + 1));
      const [first = '', ...rest] = itemLines;
      lines.push(`${indent}${marker} ${first.trimStart()}`, ...rest);
    });
    return lines;
  }
  return [`${indent}${inlineText(node.content)}`];
}

function entryLines(entry: FileEntry): string[] {
  const head = `**${escapeMarkdown(entry.label)}:**`;
  const blocks = entry.blocks ?? [];
  if (blocks.length === 0) return [entry.text === '' ? head : `${head} ${escapeMarkdown(entry.text)}`];
  const [first, ...others] = blocks;
  if (first!.type === 'paragraph') {
    const lines = [`${head} ${inlineText(first!.content)}`.trimEnd()];
    for (const block of others) lines.push('', ...blockLines(block, 0));
    return lines;
  }
  return [head, '', ...blocks.flatMap((b) => blockLines(b, 0))];
}

function markdownText(current: string | null, entries: readonly FileEntry[], heading: string): string {
  const lines = [`### ${heading}`, ''];
  for (const e of entries) lines.push(...entryLines(e), '');
  const added = lines.join('\n');
  const base = current === null || current.trim() === '' ? added : `${current.trimEnd()}\n\n${added}`;
  return base.trimEnd() + '\n';
}

// ── JSON ──────────────────────────────────────────────────────────────────────────────────────
function jsonText(current: string | null, entries: readonly FileEntry[], stamp: string): BuildResult {
  let list: unknown[] = [];
  if (current !== null && current.trim() !== '') {
    let parsed: unknown;
    try {
      parsed = JSON.parse(current);
    } catch {
      parsed = null;
    }
    if (!Array.isArray(parsed))
      return { ok: false, reason: 'destination_damaged', text: FILE_REFUSALS.damaged('json') };
    list = parsed;
  }
  const answers: Record<string, string> = {};
  for (const e of entries) answers[e.label] = e.text;
  list.push({ submittedAt: stamp, answers });
  return { ok: true, text: JSON.stringify(list, null, 2) + '\n' };
}

// ── CSV ───────────────────────────────────────────────────────────────────────────────────────
/** The rows of a CSV text, or null when it ends inside a quoted stretch or holds no row. */
export function parseCsv(text: string): string[][] | null {
  const src = text.startsWith('\uFEFF') ? text.slice(1) : text;
  const rows: string[][] = [];
  let row: string[] = [];
  let field = '';
  let quoted = false;
  let pending = false; // a row has started
  for (let i = 0; i < src.length; i++) {
    const ch = src[i]!;
    if (quoted) {
      if (ch === '"' && src[i + 1] === '"') {
        field += '"';
        i++;
      } else if (ch === '"') quoted = false;
      else field += ch;
      continue;
    }
    if (ch === '"') {
      quoted = true;
      pending = true;
    } else if (ch === ',') {
      row.push(field);
      field = '';
      pending = true;
    } else if (ch === '\r' || ch === '\n') {
      if (ch === '\r' && src[i + 1] === '\n') i++;
      row.push(field);
      rows.push(row);
      row = [];
      field = '';
      pending = false;
    } else {
      field += ch;
      pending = true;
    }
  }
  if (quoted) return null;
  if (pending) {
    row.push(field);
    rows.push(row);
  }
  return rows.length === 0 ? null : rows;
}

const csvField = (v: string) => (/["\r\n,]/.test(v) ? `"${v.replace(/"/g, '""')}"` : v);
const has = (names: readonly string[], name: string) => names.some((n) => n.toLowerCase() === name.toLowerCase());

function csvText(
  current: string | null,
  entries: readonly FileEntry[],
  stamp: string,
  confirmed: boolean,
): BuildResult {
  const values = new Map<string, string>([[SUBMITTED.toLowerCase(), stamp]]);
  const newHeader = [SUBMITTED];
  for (const e of entries) {
    if (!has(newHeader, e.label)) newHeader.push(e.label);
    values.set(e.label.toLowerCase(), e.text);
  }
  const write = (rows: string[][]) => rows.map((r) => r.map(csvField).join(',')).join('\r\n');
  if (current === null || current.trim() === '') {
    return { ok: true, text: write([newHeader, newHeader.map((n) => values.get(n.toLowerCase()) ?? '')]) };
  }
  const rows = parseCsv(current);
  if (rows === null) return { ok: false, reason: 'destination_damaged', text: FILE_REFUSALS.damaged('csv') };
  const [existing, ...old] = rows as [string[], ...string[][]];
  const added = newHeader.filter((n) => !has(existing, n));
  const removed = existing.filter((n) => !has(newHeader, n));
  if ((added.length > 0 || removed.length > 0) && !confirmed) {
    return {
      ok: false,
      reason: 'header_change_unconfirmed',
      text: FILE_REFUSALS.headerChange(added, removed),
      added,
      removed,
    };
  }
  const header = [...existing, ...added];
  const fitted = old.map((r) =>
    r.length >= header.length ? r.slice(0, header.length) : [...r, ...Array(header.length - r.length).fill('')],
  );
  const row = header.map((n) => values.get(n.toLowerCase()) ?? '');
  return { ok: true, text: write([header, ...fitted, row]) };
}

export interface BuildInput {
  format: FileFormat;
  current: string | null;
  entries: readonly FileEntry[];
  stamp: string;
  heading: string;
  maxBytes: number;
  confirmed: boolean;
}

export function buildAnswersFileText(input: BuildInput): BuildResult {
  const labels = fileLabelRefusal(input.format, input.entries);
  if (labels) return { ok: false, ...labels };
  let result: BuildResult;
  if (input.format === 'markdown')
    result = { ok: true, text: markdownText(input.current, input.entries, input.heading) };
  else if (input.format === 'json') result = jsonText(input.current, input.entries, input.stamp);
  else result = csvText(input.current, input.entries, input.stamp, input.confirmed);
  if (result.ok && utf8Length(result.text) > input.maxBytes)
    return { ok: false, reason: 'destination_full', text: FILE_REFUSALS.full() };
  return result;
}
