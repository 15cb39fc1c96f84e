// Keeps colours the user chose readable on the theme's surface (WCAG 2 contrast of at least 3:1),
// while the stored colour stays as chosen.

export type Rgb = [number, number, number];

export const READABLE_CONTRAST = 3;
const BISECTION_STEPS = 24;

function channel(c: number): number {
  const v = c / 255;
  return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
}

function luminance([r, g, b]: Rgb): number {
  return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
}

export function contrastRatio(a: Rgb, b: Rgb): number {
  const la = luminance(a);
  const lb = luminance(b);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

/** Three or six hex digits, any case, surrounding blanks and one leading "#" ignored. */
export function parseHexColour(text: string): Rgb | null {
  const digits = text.trim().replace(/^#/, '');
  if (!/^(?:[0-9a-f]{3}|[0-9a-f]{6})$/i.test(digits)) return null;
  const full = digits.length === 3 ? [...digits].map((d) => d + d).join('') : digits;
  return [0, 2, 4].map((i) => parseInt(full.slice(i, i + 2), 16)) as Rgb;
}

function mix(colour: Rgb, target: Rgb, t: number): Rgb {
  return colour.map((c, i) => Math.min(255, Math.max(0, Math.round(c + (target[i]! - c) * t)))) as Rgb;
}

function hex(colour: Rgb): string {
  return '#' + colour.map((c) => c.toString(16).padStart(2, '0')).join('');
}

export function readableColour(text: string, surface: Rgb): string {
  const colour = parseHexColour(text);
  if (colour === null || contrastRatio(colour, surface) >= READABLE_CONTRAST) return text;
  const white: Rgb = [255, 255, 255];
  const black: Rgb = [0, 0, 0];
  const target = contrastRatio(white, surface) >= contrastRatio(black, surface) ? white : black;
  let low = 0;
  let high = 1;
  for (let step = 0; step < BISECTION_STEPS; step++) {
    const t = (low + high) / 2;
    if (contrastRatio(mix(colour, target, t), surface) >= READABLE_CONTRAST) high = t;
    else low = t;
  }
  return hex(mix(colour, target, high));
}
