// The look of the page from the application settings: theme, palette, corners, fonts and scale,
// written as attributes and properties of the document's root element.
import type { AppSettings } from '../ipc/settingsRecord';

export type ThemeChoice = 'light' | 'dark' | 'system';

export interface Appearance {
  palette: string;
  fontSans: string;
  fontSerif: string;
  fontMono: string;
  uiScale: number;
  corner: string;
}

export const PALETTES = [
  { key: 'verdanel', label: 'Verdanel (Green)' },
  { key: 'default', label: 'Default (Violet)' },
  { key: 'blue', label: 'Blue' },
  { key: 'green', label: 'Green' },
  { key: 'teal', label: 'Teal' },
  { key: 'amber', label: 'Amber' },
  { key: 'rose', label: 'Rose' },
] as const;

export const FONTS = [
  { key: 'inter', role: 'sans', family: 'Inter' },
  { key: 'source-sans-3', role: 'sans', family: 'Source Sans 3' },
  { key: 'public-sans', role: 'sans', family: 'Public Sans' },
  { key: 'literata', role: 'serif', family: 'Literata' },
  { key: 'source-serif-4', role: 'serif', family: 'Source Serif 4' },
  { key: 'lora', role: 'serif', family: 'Lora' },
  { key: 'jetbrains-mono', role: 'mono', family: 'JetBrains Mono' },
  { key: 'ibm-plex-mono', role: 'mono', family: 'IBM Plex Mono' },
  { key: 'fira-code', role: 'mono', family: 'Fira Code' },
] as const;

export const DEFAULT_APPEARANCE: Appearance = {
  palette: 'verdanel',
  fontSans: 'inter',
  fontSerif: 'literata',
  fontMono: 'jetbrains-mono',
  uiScale: 1.1,
  corner: 'rounded',
};

const DARK_QUERY = '(prefers-color-scheme: dark)';

export function normaliseTheme(choice: unknown): ThemeChoice {
  return choice === 'light' || choice === 'dark' ? choice : 'system';
}

/**
 * Resolves "system" by the desktop's preference and writes `data-theme`; the choice itself goes in
 * `data-theme-choice`, which the window reads to draw its own lists (a select's drop-down, the
 * choosers) in the same scheme: those are not the page's to style.
 */
export function applyTheme(choice: unknown, root: HTMLElement = document.documentElement): 'light' | 'dark' {
  const normal = normaliseTheme(choice);
  const resolved = normal === 'system' ? (matchMedia(DARK_QUERY).matches ? 'dark' : 'light') : normal;
  root.setAttribute('data-theme', resolved);
  root.setAttribute('data-theme-choice', normal);
  return resolved;
}

/** Calls back on every change of the desktop's light or dark preference; answers the stop function. */
export function watchSystemTheme(callback: () => void): () => void {
  const query = matchMedia(DARK_QUERY);
  const listener = () => callback();
  query.addEventListener('change', listener);
  return () => query.removeEventListener('change', listener);
}

function text(value: unknown, fallback: string): string {
  return typeof value === 'string' && value !== '' ? value : fallback;
}

/** The interface scale: percent / 100 clamped to 0.9 ... 1.6; not a finite number gives 1.1. */
export function uiScaleFrom(percent: unknown): number {
  if (typeof percent !== 'number' || !Number.isFinite(percent)) return DEFAULT_APPEARANCE.uiScale;
  return Math.min(1.6, Math.max(0.9, percent / 100));
}

export function appearanceFromSettings(settings: AppSettings | null | undefined): Appearance {
  if (!settings) return { ...DEFAULT_APPEARANCE };
  return {
    palette: text(settings.palette, DEFAULT_APPEARANCE.palette),
    fontSans: text(settings.font_sans, DEFAULT_APPEARANCE.fontSans),
    fontSerif: text(settings.font_serif, DEFAULT_APPEARANCE.fontSerif),
    fontMono: text(settings.font_mono, DEFAULT_APPEARANCE.fontMono),
    uiScale: uiScaleFrom(settings.ui_scale),
    corner: text(settings.corner_style, DEFAULT_APPEARANCE.corner),
  };
}

export function controlScale(scale: number): 'sm' | 'md' | 'lg' {
  if (!Number.isFinite(scale) || scale <= 1) return 'sm';
  return scale >= 1.2 ? 'lg' : 'md';
}

export function applyAppearance(appearance: Appearance, root: HTMLElement = document.documentElement): void {
  root.setAttribute('data-palette', appearance.palette);
  root.setAttribute('data-corner', appearance.corner);
  root.setAttribute('data-font-sans', appearance.fontSans);
  root.setAttribute('data-font-serif', appearance.fontSerif);
  root.setAttribute('data-font-mono', appearance.fontMono);
  root.setAttribute('data-control-scale', controlScale(appearance.uiScale));
  root.style.setProperty('--vx-ui-scale', String(appearance.uiScale));
  root.style.setProperty('--vx-page-zoom', String(appearance.uiScale));
}

/** Writes `--vx-canvas-pad`: the stored padding rounded, 0 unless a finite positive number. */
export function setCanvasPadding(pixels: unknown, root: HTMLElement = document.documentElement): void {
  const value = typeof pixels === 'number' && Number.isFinite(pixels) && pixels > 0 ? Math.round(pixels) : 0;
  root.style.setProperty('--vx-canvas-pad', `${value}px`);
}
