// Turns any stored text into a document the schema accepts, saying what it had to drop or repair
// (`lossy`) and which types and attributes it did not know (`unknown`). A document that needed either
// is shown read-only, so a damaged or newer text is never overwritten by this version.
import { Fragment, type ContentMatch, type Node as PMNode, type NodeType } from 'prosemirror-model';
import { safeLinkHref } from '../links/safeLinkHref';
import { EMPTY_DOC_JSON, PLACEHOLDER_TEXT, textContainerSchema as schema } from './schema';

export const MAX_DEPTH = 200;

type Json = Record<string, unknown>;

export interface LoadResult {
  doc: PMNode;
  lossy: boolean;
  unknown: string[];
  /** The text could not be turned into a document at all (not JSON, or refused by the schema). */
  unreadable: boolean;
}

export type DocNotice = 'newer' | 'unreadable' | null;

export function emptyDoc(): PMNode {
  return schema.nodeFromJSON(EMPTY_DOC_JSON);
}

const isObject = (v: unknown): v is Json => v !== null && typeof v === 'object' && !Array.isArray(v);
const hasType = (v: unknown): v is Json & { type: string } => isObject(v) && typeof v.type === 'string';

class Walk {
  lossy = false;
  readonly unknown: string[] = [];

  note(name: string): void {
    if (!this.unknown.includes(name)) this.unknown.push(name);
  }

  /** Declared attributes kept as they are; undeclared ones dropped and recorded. */
  attrs(source: Json, typeName: string, declared: Record<string, unknown>, out: Json): void {
    if (!('attrs' in source)) return;
    if (!isObject(source.attrs)) {
      this.lossy = true;
      return;
    }
    const kept: Json = {};
    for (const [key, value] of Object.entries(source.attrs)) {
      if (Object.hasOwn(declared, key)) kept[key] = value;
      else this.note(typeName + '.' + key);
    }
    if (Object.keys(kept).length > 0) out.attrs = kept;
  }

  marks(source: Json, out: Json): void {
    if (!('marks' in source)) return;
    if (!Array.isArray(source.marks)) {
      this.lossy = true;
      return;
    }
    const kept: Json[] = [];
    for (const m of source.marks) {
      if (!hasType(m)) {
        this.lossy = true;
        continue;
      }
      const type = schema.marks[m.type];
      if (!type) {
        this.note(m.type);
        continue;
      }
      const mark: Json = { type: m.type };
      this.attrs(m, m.type, type.spec.attrs ?? {}, mark);
      if (type === schema.marks.link && !this.linkTarget(mark)) continue;
      kept.push(mark);
    }
    if (kept.length > 0) out.marks = kept;
  }

  /**
   * A stored link passes the same check as a typed one: a crafted notebook or a restored backup
   * could carry `javascript:` or any other target the editor would never have written. A refused
   * target drops the link (its text stays); an accepted one is kept in its normalised form. Either
   * change counts as a repair.
   */
  linkTarget(mark: Json): boolean {
    const stored = isObject(mark.attrs) ? mark.attrs.href : undefined;
    const href = safeLinkHref(stored);
    if (href === null) {
      this.lossy = true;
      return false;
    }
    if (href !== stored) {
      this.lossy = true;
      mark.attrs = { ...(mark.attrs as Json), href };
    }
    return true;
  }

  placeholderBlock(): Json {
    return { type: 'paragraph', content: [{ type: 'text', text: PLACEHOLDER_TEXT }] };
  }

  blocks(content: unknown, depth: number): Json[] {
    const out: Json[] = [];
    let inlineRun: Json[] = [];
    const closeRun = () => {
      if (inlineRun.length > 0) out.push({ type: 'paragraph', content: inlineRun });
      inlineRun = [];
    };
    for (const child of Array.isArray(content) ? content : []) {
      if (!hasType(child)) {
        this.lossy = true;
        continue;
      }
      if (depth > MAX_DEPTH) {
        this.lossy = true;
        closeRun();
        out.push(this.placeholderBlock());
        continue;
      }
      const type = schema.nodes[child.type];
      if (!type) {
        this.note(child.type);
        closeRun();
        const inner =
          Array.isArray(child.content) && child.content.length > 0 ? this.blocks(child.content, depth + 1) : [];
        out.push(...(inner.length > 0 ? inner : [this.placeholderBlock()]));
        continue;
      }
      if (type.isInline) {
        this.lossy = true;
        inlineRun.push(...this.inlineNode(child, depth));
        continue;
      }
      closeRun();
      out.push(this.container(child, type, depth));
    }
    closeRun();
    return out;
  }

  container(source: Json & { type: string }, type: NodeType, depth: number): Json {
    const out: Json = { type: type.name };
    this.attrs(source, type.name, type.spec.attrs ?? {}, out);
    if ('marks' in source) this.lossy = true;
    if (type.isLeaf) {
      if ('content' in source) this.lossy = true;
      return out;
    }
    if (type.isTextblock) {
      const inline = this.inlines(source.content, depth + 1);
      if (inline.length > 0) out.content = inline;
      return out;
    }
    const fitted = this.fit(type, this.blocks(source.content, depth + 1));
    if (fitted.length > 0) out.content = fitted;
    return out;
  }

  inlines(content: unknown, depth: number): Json[] {
    const out: Json[] = [];
    for (const child of Array.isArray(content) ? content : []) out.push(...this.inlineNode(child, depth));
    return out;
  }

  inlineNode(child: unknown, depth: number): Json[] {
    if (!hasType(child)) {
      this.lossy = true;
      return [];
    }
    if (depth > MAX_DEPTH) {
      this.lossy = true;
      return [{ type: 'text', text: PLACEHOLDER_TEXT }];
    }
    const type = schema.nodes[child.type];
    if (!type) {
      this.note(child.type);
      const inner =
        Array.isArray(child.content) && child.content.length > 0 ? this.inlines(child.content, depth + 1) : [];
      return inner.length > 0 ? inner : [{ type: 'text', text: PLACEHOLDER_TEXT }];
    }
    if (type.isText) {
      if (typeof child.text !== 'string' || child.text === '') {
        this.lossy = true;
        return [];
      }
      const out: Json = { type: 'text', text: child.text };
      this.marks(child, out);
      return [out];
    }
    if (type.isBlock) {
      this.lossy = true;
      return Array.isArray(child.content) ? this.inlines(child.content, depth + 1) : [];
    }
    const out: Json = { type: type.name };
    this.attrs(child, type.name, type.spec.attrs ?? {}, out);
    this.marks(child, out);
    if ('content' in child) this.lossy = true;
    return [out];
  }

  /** Fits already-cleaned children to the content expression of `type`. */
  fit(type: NodeType, children: Json[]): Json[] {
    const out: Json[] = [];
    const queue = [...children];
    let match: ContentMatch = type.contentMatch;
    let steps = 4 * (children.length + 8);
    while (queue.length > 0 && steps-- > 0) {
      const child = queue[0]!;
      const childType = schema.nodes[child.type as string]!;
      const next = match.matchType(childType);
      if (next) {
        out.push(queue.shift()!);
        match = next;
        continue;
      }
      this.lossy = true;
      const wrapping = match.findWrapping(childType);
      if (wrapping && wrapping.length > 0) {
        queue.shift();
        let wrapped: Json = child;
        for (let i = wrapping.length - 1; i >= 0; i--) wrapped = { type: wrapping[i]!.name, content: [wrapped] };
        // A wrapper's own expression may need more than the child (a list item starts with a paragraph).
        const outer = wrapping[0]!;
        out.push(outer === childType ? wrapped : this.refit(wrapped));
        match = match.matchType(outer)!;
        continue;
      }
      const probe = childType.createAndFill();
      const fill = probe ? match.fillBefore(Fragment.from(probe)) : null;
      if (fill && fill.childCount > 0) {
        fill.forEach((n) => {
          out.push(n.toJSON() as Json);
          match = match.matchType(n.type)!;
        });
        continue;
      }
      queue.shift();
      if (Array.isArray(child.content) && child.content.length > 0 && !childType.isTextblock)
        queue.unshift(...(child.content as Json[]));
      else if (Array.isArray(child.content) && childType.isTextblock) {
        // A text block that fits nowhere gives up its text as a paragraph only where one fits.
        continue;
      }
    }
    if (queue.length > 0) this.lossy = true;
    const end = match.fillBefore(Fragment.empty, true);
    if (end === null) this.lossy = true;
    else {
      if (end.childCount > 0) this.lossy = true;
      end.forEach((n) => out.push(n.toJSON() as Json));
    }
    return out;
  }

  /** Re-fits the inside of a freshly made wrapper chain, from the outside in. */
  refit(node: Json): Json {
    const type = schema.nodes[node.type as string]!;
    if (type.isTextblock || !Array.isArray(node.content)) return node;
    const inner = (node.content as Json[]).map((c) => this.refit(c));
    return { ...node, content: this.fit(type, inner) };
  }
}

/** The document a parsed stored value gives, with what the walk had to change. */
export function sanitizeDocument(value: unknown): LoadResult {
  if (!hasType(value) || value.type !== 'doc') return { doc: emptyDoc(), lossy: true, unknown: [], unreadable: false };
  const walk = new Walk();
  let json: Json;
  try {
    json = walk.container(value, schema.topNodeType, 0);
  } catch {
    return { doc: emptyDoc(), lossy: true, unknown: [], unreadable: false };
  }
  try {
    const doc = schema.nodeFromJSON(json);
    doc.check();
    return { doc, lossy: walk.lossy, unknown: walk.unknown, unreadable: false };
  } catch {
    return { doc: emptyDoc(), lossy: true, unknown: walk.unknown, unreadable: true };
  }
}

/** Parses and sanitises a stored text. */
export function loadStoredText(text: string): LoadResult {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return { doc: emptyDoc(), lossy: true, unknown: [], unreadable: true };
  }
  return sanitizeDocument(value);
}

/** What the editor shows after a load: newer wins over unreadable. */
export function documentNotice(schemaVersion: number | null, result: LoadResult): DocNotice {
  if ((schemaVersion !== null && schemaVersion > 1) || result.unknown.length > 0) return 'newer';
  if (result.unreadable || result.lossy) return 'unreadable';
  return null;
}
