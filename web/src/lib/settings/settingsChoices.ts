// The settings dialog's value tables: the stored words with their labels, the word shown when a
// field is missing or holds another word, the scheme presets, and the padding and scale rules.
import type { AppSettings } from '../ipc/settingsRecord';

export interface Choice {
  word: string;
  label: string;
}

const choices = (pairs: [string, string][]): Choice[] => pairs.map(([word, label]) => ({ word, label }));

export const THEMES = choices([
  ['system', 'System'],
  ['light', 'Light'],
  ['dark', 'Dark'],
]);
export const PALETTES = choices([
  ['verdanel', 'Verdanel (Green)'],
  ['default', 'Default (Violet)'],
  ['blue', 'Blue'],
  ['green', 'Green'],
  ['teal', 'Teal'],
  ['amber', 'Amber'],
  ['rose', 'Rose'],
]);
export const SANS_FONTS = choices([
  ['inter', 'Inter'],
  ['source-sans-3', 'Source Sans 3'],
  ['public-sans', 'Public Sans'],
]);
export const SERIF_FONTS = choices([
  ['literata', 'Literata'],
  ['source-serif-4', 'Source Serif 4'],
  ['lora', 'Lora'],
]);
export const MONO_FONTS = choices([
  ['jetbrains-mono', 'JetBrains Mono'],
  ['ibm-plex-mono', 'IBM Plex Mono'],
  ['fira-code', 'Fira Code'],
]);
export const CORNERS = choices([
  ['rounded', 'Rounded'],
  ['square', 'Square'],
]);
export const SELECTION_FRAMES = choices([
  ['subtle', 'Subtle'],
  ['default', 'Default'],
  ['prominent', 'Prominent'],
  ['bold', 'Bold'],
]);
export const SEARCH_MODES = choices([
  ['plain', 'Plain'],
  ['advanced', 'Advanced'],
]);
export const NOTICE_DURATIONS = choices([
  ['short', 'Short'],
  ['normal', 'Normal'],
  ['long', 'Long'],
  ['until_dismissed', 'Until dismissed'],
]);
export const PAGE_LAYOUTS = choices([
  ['reflow', 'Reflow'],
  ['fixed_width', 'Fixed-width'],
]);
export const LINK_HIGHLIGHTS = choices([
  ['persistent', 'Always visible'],
  ['hover', 'On hover only'],
]);

export interface SchemePreset {
  word: string;
  label: string;
  theme: string;
  palette: string;
}

export const SCHEME_PRESETS: SchemePreset[] = [
  { word: 'verdanel', label: 'Verdanel', theme: 'dark', palette: 'verdanel' },
  { word: 'amethyst', label: 'Amethyst', theme: 'light', palette: 'default' },
  { word: 'light', label: 'Light', theme: 'light', palette: 'blue' },
  { word: 'dark', label: 'Dark', theme: 'dark', palette: 'blue' },
];

/** The word a list shows for a stored value: the value when it is one of the list's, else the fallback. */
export function shownWord(list: Choice[], stored: unknown, fallback: string): string {
  return typeof stored === 'string' && list.some((c) => c.word === stored) ? stored : fallback;
}

/** The preset whose pair matches the stored theme (as stored) and the palette shown, or null ("· Custom"). */
export function selectedPreset(app: AppSettings | null): SchemePreset | null {
  const palette = shownWord(PALETTES, app?.palette, 'default');
  return SCHEME_PRESETS.find((p) => p.theme === app?.theme && p.palette === palette) ?? null;
}

/** A font list with a stored word that is not in it kept as a last option "{word} (current)". */
export function fontOptions(list: Choice[], stored: unknown): Choice[] {
  if (typeof stored !== 'string' || list.some((c) => c.word === stored)) return list;
  return [...list, { word: stored, label: `${stored} (current)` }];
}

export function shownFont(list: Choice[], stored: unknown): string {
  return typeof stored === 'string' && stored !== '' ? stored : list[0]!.word;
}

export const SCALE_MIN = 90;
export const SCALE_MAX = 160;
export const SCALE_STEP = 5;

export function shownScale(stored: unknown): number {
  if (typeof stored !== 'number' || !Number.isFinite(stored)) return 100;
  return Math.min(SCALE_MAX, Math.max(SCALE_MIN, Math.round(stored)));
}

/** The padding to store for an entered value: a finite number above 0 rounded, anything else 0. */
export function paddingFromInput(value: unknown): number {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  return Number.isFinite(n) && n > 0 ? Math.round(n) : 0;
}
