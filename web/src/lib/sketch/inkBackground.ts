// The colour ink is read against: the first background colour that is not transparent, from an
// element upwards, and a watch on the root's theme and palette attributes that changes it.
import type { Rgb } from '../theme/contrast';

export function parseCssColour(text: string): { rgb: Rgb; alpha: number } | null {
  const m = /^rgba?\(\s*([\d.]+)[ ,]+([\d.]+)[ ,]+([\d.]+)(?:\s*[,/]\s*([\d.]+%?))?\s*\)$/.exec(text.trim());
  if (!m) return null;
  const a = m[4] === undefined ? 1 : m[4].endsWith('%') ? Number.parseFloat(m[4]) / 100 : Number.parseFloat(m[4]);
  return { rgb: [Number(m[1]), Number(m[2]), Number(m[3])].map((c) => Math.round(c)) as Rgb, alpha: a };
}

export function backgroundBehind(el: Element | null): Rgb | null {
  for (let node = el; node !== null; node = node.parentElement) {
    const parsed = parseCssColour(getComputedStyle(node).backgroundColor);
    if (parsed !== null && parsed.alpha > 0) return parsed.rgb;
  }
  return null;
}

/** Calls back whenever the root element's theme or palette attribute changes. */
export function watchTheme(onChange: () => void): () => void {
  if (typeof MutationObserver === 'undefined') return () => {};
  const observer = new MutationObserver(onChange);
  observer.observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme', 'data-palette', 'class', 'style'] });
  return () => observer.disconnect();
}
