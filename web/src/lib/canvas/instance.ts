// The reading of the keys the page keeps inside a canvas instance's settings text, and the canvas
// rectangle.
import type { InstanceDto } from '../ipc/commands.gen';

/** A rectangle in canvas pixels, relative to the page's content element. */
export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export type SettingsObject = Record<string, unknown>;

/** The settings text as an object; an unparsable text or one that is not an object counts as {}. */
export function parseSettings(text: string | null | undefined): SettingsObject {
  if (typeof text !== 'string' || text === '') return {};
  try {
    const value: unknown = JSON.parse(text);
    return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as SettingsObject) : {};
  } catch {
    return {};
  }
}

/** Sets one key of the settings text, keeping every other; `false`, `undefined` and `null` remove it. */
export function withSettingsKey(text: string | null | undefined, key: string, value: unknown): string {
  const object = parseSettings(text);
  if (value === false || value === undefined || value === null) delete object[key];
  else object[key] = value;
  return JSON.stringify(object);
}

export function settingFlag(dto: InstanceDto | undefined, key: string): boolean {
  return dto !== undefined && parseSettings(dto.settings)[key] === true;
}

export function minorOf(dto: InstanceDto): number {
  return typeof dto.z_minor === 'number' && Number.isFinite(dto.z_minor) ? dto.z_minor : 0;
}
