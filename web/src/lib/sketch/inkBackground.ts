// The colour ink is read against: the first background colour that is not transparent, from an
// element upwards, and a watch on the root's theme and palette attributes that changes it.
import type { Rgb } from '../theme/contrast';
import { cssColourToRgb } from '../theme/surface.svelte';

/**
 * The theme paints its surfaces in oklch(), which the computed style keeps as written: every colour
 * form is read through the one converter, so a dark surface is not mistaken for a missing one.
 */
export function backgroundBehind(el: Element | null): Rgb | null {
  for (let node = el; node !== null; node = node.parentElement) {
    const rgb = cssColourToRgb(getComputedStyle(node).backgroundColor);
    if (rgb !== null) return rgb;
  }
  return null;
}

/** Calls back whenever the root element's theme or palette attribute changes. */
export function watchTheme(onChange: () => void): () => void {
  if (typeof MutationObserver === 'undefined') return () => {};
  const observer = new MutationObserver(onChange);
  observer.observe(document.documentElement, {
    attributes: true,
    attributeFilter: ['data-theme', 'data-palette', 'class', 'style'],
  });
  return () => observer.disconnect();
}
