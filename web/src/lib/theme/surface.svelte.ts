// The theme's surface colour as the page paints it, measured from the style sheet, so user colours
// can be corrected against it; measured again whenever the theme or the palette changes.
import type { Rgb } from './contrast';

const cache = new Map<string, Rgb | null>();

/** A computed colour as RGB: rgb()/rgba() read directly, other forms through a 1 × 1 canvas; null when transparent or unreadable. */
export function cssColourToRgb(css: string): Rgb | null {
  const known = cache.get(css);
  if (known !== undefined) return known;
  let rgb: Rgb | null = null;
  const direct = /^rgba?\(\s*([\d.]+)[\s,]+([\d.]+)[\s,]+([\d.]+)(?:\s*[,/]\s*([\d.]+%?))?\s*\)$/.exec(css.trim());
  if (direct) {
    const alpha =
      direct[4] === undefined ? 1 : direct[4].endsWith('%') ? parseFloat(direct[4]) / 100 : parseFloat(direct[4]);
    rgb = alpha === 0 ? null : ([Number(direct[1]), Number(direct[2]), Number(direct[3])].map(Math.round) as Rgb);
  } else if (typeof document !== 'undefined') {
    const context = document.createElement('canvas').getContext('2d', { willReadFrequently: true });
    if (context) {
      context.fillStyle = '#00000000';
      context.fillStyle = css;
      context.fillRect(0, 0, 1, 1);
      const [r, g, b, a] = context.getImageData(0, 0, 1, 1).data;
      rgb = a === 0 || a === undefined ? null : [r!, g!, b!];
    }
  }
  cache.set(css, rgb);
  return rgb;
}

class ThemeSurfaceState {
  rgb = $state<Rgb | null>(null);
  #probe: HTMLElement | null = null;
  #observer: MutationObserver | null = null;

  /** Starts measuring with a hidden zero-sized probe; answers the stop function. */
  start(root: HTMLElement = document.documentElement): () => void {
    const probe = document.createElement('div');
    probe.setAttribute('aria-hidden', 'true');
    probe.style.cssText =
      'position:absolute;width:0;height:0;overflow:hidden;pointer-events:none;background:var(--vx-surface)';
    document.body.appendChild(probe);
    this.#probe = probe;
    this.measure();
    this.#observer = new MutationObserver(() => this.measure());
    this.#observer.observe(root, { attributes: true, attributeFilter: ['data-theme', 'data-palette'] });
    return () => {
      this.#observer?.disconnect();
      this.#observer = null;
      probe.remove();
      this.#probe = null;
    };
  }

  measure(): void {
    if (this.#probe === null) return;
    this.rgb = cssColourToRgb(getComputedStyle(this.#probe).backgroundColor);
  }
}

export const ThemeSurface = new ThemeSurfaceState();
