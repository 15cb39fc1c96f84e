// The advanced builder's filter tree and its writing as advanced query text: bare or quoted
// words, phrases, prefixes, the scope filters, upper-case operators and parentheses.
import type { SearchTagOption } from '../ipc/commands.gen';

export type LeafField = 'text' | 'phrase' | 'kind' | 'tag' | 'date' | 'before' | 'after' | 'notebook' | 'section';
export type GroupOp = 'and' | 'or' | 'not';

export interface QueryLeaf {
  id: string;
  kind: 'leaf';
  field: LeafField;
  value: string;
  prefix: boolean;
}

export interface QueryGroup {
  id: string;
  kind: 'group';
  op: GroupOp;
  children: QueryNode[];
}

export type QueryNode = QueryLeaf | QueryGroup;

let nodeCounter = 0;
let rowCounter = 0;

export function newLeaf(field: LeafField = 'text'): QueryLeaf {
  return { id: `qn-${++nodeCounter}`, kind: 'leaf', field, value: '', prefix: false };
}

export function newGroup(op: GroupOp = 'and'): QueryGroup {
  return { id: `qn-${++nodeCounter}`, kind: 'group', op, children: [] };
}

/** The element id prefix of one leaf row. */
export function newRowPrefix(): string {
  return `qlr-${++rowCounter}`;
}

const OPERATOR_WORDS = new Set(['and', 'or', 'not']);

/**
 * Whether the trimmed value must be written in double quotes. A value that begins with "-" is
 * quoted too: bare, the advanced reading would take it as an exclusion.
 */
export function needsQuoting(value: string): boolean {
  return (
    /[\s()"]/u.test(value) || OPERATOR_WORDS.has(value.toLowerCase()) || value.endsWith('*') || value.startsWith('-')
  );
}

export function isLeafSearchable(leaf: QueryLeaf): boolean {
  const value = leaf.value.trim();
  if (value === '') return true;
  if (value.includes('"')) return false;
  return !(leaf.field === 'text' && leaf.prefix && needsQuoting(value));
}

function leafText(leaf: QueryLeaf): string {
  const value = leaf.value.trim();
  if (value === '' || !isLeafSearchable(leaf)) return '';
  const quoted = `"${value}"`;
  switch (leaf.field) {
    case 'text':
      return leaf.prefix ? `${value}*` : needsQuoting(value) ? quoted : value;
    case 'phrase':
      return quoted;
    default:
      return `${leaf.field}:${needsQuoting(value) ? quoted : value}`;
  }
}

function groupText(group: QueryGroup): string {
  const parts: string[] = [];
  for (const child of group.children) {
    const text = child.kind === 'leaf' ? leafText(child) : groupText(child);
    if (text !== '') parts.push(child.kind === 'group' ? `(${text})` : text);
  }
  if (parts.length === 0) return '';
  if (group.op === 'not') return `NOT (${parts.join(' OR ')})`;
  return parts.join(group.op === 'or' ? ' OR ' : ' AND ');
}

/** The advanced query text of the tree; empty when it yields nothing. */
export function serializeQueryTree(root: QueryGroup): string {
  return groupText(root);
}

export const TAG_SUGGESTION_LIMIT = 8;

/** The capability tags whose lower-cased name starts with the typed value, in their order, at most 8. */
export function tagSuggestions(tags: readonly SearchTagOption[] | undefined, value: string): SearchTagOption[] {
  if (!tags) return [];
  const typed = value.trim().toLowerCase();
  const shown: SearchTagOption[] = [];
  for (const option of tags) {
    if (!option.name.toLowerCase().startsWith(typed)) continue;
    shown.push(option);
    if (shown.length === TAG_SUGGESTION_LIMIT) break;
  }
  return shown;
}

/** The field select's entries: Date stands for `date`, `before` and `after`. */
export const FIELD_CHOICES: { value: LeafField; label: string }[] = [
  { value: 'text', label: 'Text' },
  { value: 'phrase', label: 'Phrase' },
  { value: 'kind', label: 'Kind' },
  { value: 'tag', label: 'Tag' },
  { value: 'date', label: 'Date' },
  { value: 'notebook', label: 'Notebook' },
  { value: 'section', label: 'Section' },
];

export const isDateField = (field: LeafField): boolean => field === 'date' || field === 'before' || field === 'after';
