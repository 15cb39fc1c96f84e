// The two-level stacking order of a page's canvases: the layer (major, the record's `z_index`) and
// the position inside it (minor, `z_minor`). Pure functions; the store writes what they decide.
import { minorOf } from './instance';
import type { InstanceDto } from '../ipc/commands.gen';

export interface LayerEntry {
  id: string;
  major: number;
  minor: number;
}

export type StackOp = 'front' | 'forward' | 'backward' | 'back';

export const LAYER_TEXT_REFUSAL = 'A layer is a whole number, or two whole numbers like 12.3.';

/** Entries in the page list's order (hidden records included). */
export function layerEntries(records: readonly InstanceDto[]): LayerEntry[] {
  return records.map((r) => ({ id: r.id, major: r.z_index, minor: minorOf(r) }));
}

/** The value the page paints with (CSS `z-index`) and the compositor orders by. */
export function compositeLayer(major: number, minor: number): number {
  const m = Number.isFinite(major) ? Math.max(0, Math.trunc(major)) : 0;
  const n = Number.isFinite(minor) ? Math.min(999, Math.max(0, Math.trunc(minor))) : 0;
  return m * 1000 + n;
}

/** Back to front; ties keep the list order (the sort is stable). */
export function sortedBackToFront(entries: readonly LayerEntry[]): LayerEntry[] {
  return [...entries].sort((a, b) => a.major - b.major || a.minor - b.minor);
}

/** "12.03": the minor padded to the digits of the largest of 0, the minor and the layer's highest minor. */
export function layerLabel(entry: LayerEntry, entries: readonly LayerEntry[]): string {
  let highest = Math.max(0, entry.minor);
  for (const e of entries) if (e.major === entry.major) highest = Math.max(highest, e.minor);
  const digits = String(Math.trunc(highest)).length;
  return `${entry.major}.${String(entry.minor).padStart(digits, '0')}`;
}

/** The typed layer: a major and maybe a minor; null for a text that is no layer. */
export function parseLayerText(text: string): { major: number; minor: number | null } | null {
  const match = /^\s*(\d+)(?:\.(\d+))?\s*$/.exec(text);
  if (!match) return null;
  return { major: Number(match[1]), minor: match[2] === undefined ? null : Number(match[2]) };
}

function reorderLayer(layer: LayerEntry[], members: Set<string>, op: StackOp): LayerEntry[] | null {
  const inSet = layer.filter((e) => members.has(e.id));
  const others = layer.filter((e) => !members.has(e.id));
  if (op === 'front') return [...others, ...inSet];
  if (op === 'back') return [...inSet, ...others];
  if (op === 'forward') {
    const frontmost = layer.findLastIndex((e) => members.has(e.id));
    const pivot = layer.findIndex((e, i) => i > frontmost && !members.has(e.id));
    if (pivot < 0) return null;
    const at = others.indexOf(layer[pivot]!) + 1;
    return [...others.slice(0, at), ...inSet, ...others.slice(at)];
  }
  const backmost = layer.findIndex((e) => members.has(e.id));
  const pivot = layer.findLastIndex((e, i) => i < backmost && !members.has(e.id));
  if (pivot < 0) return null;
  const at = others.indexOf(layer[pivot]!);
  return [...others.slice(0, at), ...inSet, ...others.slice(at)];
}

/**
 * A stacking command on the set, per layer: the layer's own minors handed round to the new order.
 * Answers the entries whose minor changes (id and new minor).
 */
export function arrangeMinors(
  entries: readonly LayerEntry[],
  members: ReadonlySet<string>,
  op: StackOp,
): Map<string, number> {
  const changes = new Map<string, number>();
  const sorted = sortedBackToFront(entries);
  const majors = new Set(sorted.filter((e) => members.has(e.id)).map((e) => e.major));
  for (const major of majors) {
    const layer = sorted.filter((e) => e.major === major);
    const order = reorderLayer(layer, new Set(members), op);
    if (order === null) continue;
    const minors = layer.map((e) => e.minor).sort((a, b) => a - b);
    order.forEach((entry, k) => {
      if (entry.minor !== minors[k]) changes.set(entry.id, minors[k]!);
    });
  }
  return changes;
}

/** The free minor nearest to `wanted`: wanted, then wanted + c and wanted − c for c = 1, 2, … */
export function nearestFreeMinor(wanted: number, used: ReadonlySet<number>): number {
  if (!used.has(wanted)) return wanted;
  for (let c = 1; ; c++) {
    if (!used.has(wanted + c)) return wanted + c;
    if (wanted - c >= 0 && !used.has(wanted - c)) return wanted - c;
  }
}

function minorsOfLayer(entries: readonly LayerEntry[], major: number, except: string): Set<number> {
  return new Set(entries.filter((e) => e.major === major && e.id !== except).map((e) => e.minor));
}

/** Where `changeMajor` puts the canvas, or null when nothing changes. */
export function majorChange(entries: readonly LayerEntry[], id: string, delta: number): LayerEntry | null {
  const entry = entries.find((e) => e.id === id);
  if (!entry) return null;
  const major = Math.max(0, entry.major + delta);
  if (major === entry.major) return null;
  return { id, major, minor: nearestFreeMinor(entry.minor, minorsOfLayer(entries, major, id)) };
}

/** Where `setLayer` puts the canvas, or null when it is already there. */
export function layerTarget(
  entries: readonly LayerEntry[],
  id: string,
  major: number,
  minor: number | null,
): LayerEntry | null {
  const entry = entries.find((e) => e.id === id);
  if (!entry) return null;
  const used = minorsOfLayer(entries, major, id);
  const chosen = minor === null ? (used.size === 0 ? 0 : Math.max(...used) + 1) : nearestFreeMinor(minor, used);
  if (major === entry.major && chosen === entry.minor) return null;
  return { id, major, minor: chosen };
}

/** "front", "back" or null for the canvas among the page's others (an only canvas is neither). */
export function positionHint(entries: readonly LayerEntry[], id: string): 'front' | 'back' | null {
  const entry = entries.find((e) => e.id === id);
  const others = entries.filter((e) => e.id !== id);
  if (!entry || others.length === 0) return null;
  const own = compositeLayer(entry.major, entry.minor);
  const values = others.map((e) => compositeLayer(e.major, e.minor));
  if (values.every((v) => own > v)) return 'front';
  if (values.every((v) => own < v)) return 'back';
  return null;
}

const ARRANGED: Record<StackOp, [string, string, string]> = {
  front: ['Canvas brought to front.', 'Canvases brought to front.', 'Already at front.'],
  forward: ['Canvas brought forward.', 'Canvases brought forward.', 'Already at front.'],
  backward: ['Canvas sent backward.', 'Canvases sent backward.', 'Already at back.'],
  back: ['Canvas sent to back.', 'Canvases sent to back.', 'Already at back.'],
};

/** The page's message after a stacking command on `selected` canvases. */
export function arrangeMessage(op: StackOp, selected: number, changed: boolean): string {
  const [one, many, none] = ARRANGED[op];
  if (!changed) return none;
  return selected > 1 ? many : one;
}
