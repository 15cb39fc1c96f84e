// The members of a picture canvas's settings JSON that the picture view owns, read with their
// repair rules and written back after every member it does not know, which are kept as stored.
import { readHotspots, type Hotspot } from './hotspots';

export type RenderMode = 'fit' | 'fill' | 'stretch';
export type Reflow = 'flow-around' | 'leave-blank';
export type SizingMode = 'resizable' | 'crop';

export interface PictureSettings {
  renderMode: RenderMode;
  reflow: Reflow;
  alt: string;
  metadata: Record<string, string>;
  sizingMode: SizingMode;
  cropOffsetX: number;
  cropOffsetY: number;
  hotspots: Hotspot[];
  placeholder: boolean;
  rotation: number;
  rotationSnapDeg: number;
  rotationStepDecimals: number;
}

/** The owned members in the order they are written. */
export const PICTURE_KEYS = [
  'renderMode',
  'reflow',
  'alt',
  'metadata',
  'sizingMode',
  'cropOffsetX',
  'cropOffsetY',
  'hotspots',
  'placeholder',
  'rotation',
  'rotationSnapDeg',
  'rotationStepDecimals',
] as const satisfies readonly (keyof PictureSettings)[];

export const ALT_MAX = 2000;
export const METADATA_MAX_MEMBERS = 16;
export const METADATA_NAME_MAX = 64;
export const METADATA_VALUE_MAX = 500;
export const SNAP_CHOICES = [0, 1, 5, 15, 45] as const;

const oneOf = <T extends string>(v: unknown, allowed: readonly T[], fallback: T): T =>
  allowed.includes(v as T) ? (v as T) : fallback;
const isObject = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === 'object' && !Array.isArray(v);

/** Degrees into [0, 360) with at most two decimals (360 after rounding is 0). */
export function normaliseRotation(value: unknown): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return 0;
  const mod = ((value % 360) + 360) % 360;
  const rounded = Math.round(mod * 100) / 100;
  return rounded >= 360 ? 0 : rounded;
}

function readMetadata(value: unknown): Record<string, string> {
  if (!isObject(value)) return {};
  const names = Object.keys(value)
    .filter((name) => typeof value[name] === 'string')
    .sort((a, b) => (a < b ? -1 : a > b ? 1 : 0))
    .slice(0, METADATA_MAX_MEMBERS);
  const out: Record<string, string> = {};
  for (const name of names)
    out[name.slice(0, METADATA_NAME_MAX)] = (value[name] as string).slice(0, METADATA_VALUE_MAX);
  return out;
}

const offset = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v >= 0 ? v : 0);

/** Applies every reading rule to an object's owned members. */
export function pictureSettingsFrom(raw: Record<string, unknown>): PictureSettings {
  const decimals =
    typeof raw.rotationStepDecimals === 'number' && Number.isFinite(raw.rotationStepDecimals)
      ? Math.min(2, Math.max(0, Math.trunc(raw.rotationStepDecimals)))
      : 0;
  return {
    renderMode: oneOf(raw.renderMode, ['fit', 'fill', 'stretch'], 'fit'),
    reflow: oneOf(raw.reflow, ['flow-around', 'leave-blank'], 'flow-around'),
    alt: typeof raw.alt === 'string' ? raw.alt.slice(0, ALT_MAX) : '',
    metadata: readMetadata(raw.metadata),
    sizingMode: oneOf(raw.sizingMode, ['resizable', 'crop'], 'resizable'),
    cropOffsetX: offset(raw.cropOffsetX),
    cropOffsetY: offset(raw.cropOffsetY),
    hotspots: readHotspots(raw.hotspots),
    placeholder: raw.placeholder === true,
    rotation: normaliseRotation(raw.rotation),
    rotationSnapDeg: (SNAP_CHOICES as readonly unknown[]).includes(raw.rotationSnapDeg)
      ? (raw.rotationSnapDeg as number)
      : 0,
    rotationStepDecimals: decimals,
  };
}

function parseObject(text: string | null | undefined): Record<string, unknown> {
  if (typeof text !== 'string') return {};
  try {
    const value: unknown = JSON.parse(text);
    return isObject(value) ? value : {};
  } catch {
    return {};
  }
}

export function readPictureSettings(text: string | null | undefined): PictureSettings {
  return pictureSettingsFrom(parseObject(text));
}

/**
 * The settings text after a partial change: unknown members first, in their stored order, then all
 * twelve owned members in table order (metadata merged member by member, the change winning).
 */
export function writePictureSettings(text: string | null | undefined, change: Partial<PictureSettings>): string {
  const raw = parseObject(text);
  const current = pictureSettingsFrom(raw);
  const merged: Record<string, unknown> = { ...current, ...change };
  if (change.metadata !== undefined) merged.metadata = { ...current.metadata, ...change.metadata };
  const next = pictureSettingsFrom(merged);
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(raw))
    if (!(PICTURE_KEYS as readonly string[]).includes(key)) out[key] = value;
  for (const key of PICTURE_KEYS) out[key] = next[key];
  return JSON.stringify(out);
}
