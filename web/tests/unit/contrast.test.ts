// The readability routines, judged by a second WCAG 2 implementation written here.
import { describe, expect, it } from 'vitest';
import { contrastRatio, readableColour, type Rgb } from '../../src/lib/theme/contrast';

// The judge: relative luminance straight from the WCAG 2 definition, on hex texts.
function judgeLuminance(hex: string): number {
  const lin = (i: number) => {
    const s = parseInt(hex.slice(1 + 2 * i, 3 + 2 * i), 16) / 255;
    return s <= 0.03928 ? s / 12.92 : Math.pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * lin(0) + 0.7152 * lin(1) + 0.0722 * lin(2);
}
function judgeRatio(x: string, y: string): number {
  const [l1, l2] = [judgeLuminance(x), judgeLuminance(y)].sort((p, q) => q - p) as [number, number];
  return (l1 + 0.05) / (l2 + 0.05);
}
const hexOf = (c: Rgb) => '#' + c.map((v) => v.toString(16).padStart(2, '0')).join('');

// The light theme's surface (--vx-gray-3, oklch(.97 .004 100)) as the page paints it.
const LIGHT_SURFACE: Rgb = [246, 246, 243];

describe('contrastRatio', () => {
  it('black on white is 21:1 and a colour on itself 1:1', () => {
    expect(contrastRatio([0, 0, 0], [255, 255, 255])).toBeCloseTo(21, 10);
    expect(contrastRatio([18, 52, 86], [18, 52, 86])).toBe(1);
  });

  it('agrees with the judge on a sweep of colour pairs', () => {
    for (let i = 0; i < 400; i++) {
      const a: Rgb = [(i * 37) % 256, (i * 91) % 256, (i * 53) % 256];
      const b: Rgb = [(i * 17) % 256, (i * 7) % 256, (i * 151) % 256];
      expect(contrastRatio(a, b)).toBeCloseTo(judgeRatio(hexOf(a), hexOf(b)), 10);
    }
  });
});

describe('readableColour', () => {
  it('mixes #ffff99 toward black just far enough to reach 3:1 on the light surface', () => {
    const surface = hexOf(LIGHT_SURFACE);
    expect(judgeRatio('#ffff99', surface)).toBeLessThan(3);
    const painted = readableColour('#ffff99', LIGHT_SURFACE);
    expect(painted).toMatch(/^#[0-9a-f]{6}$/);
    expect(judgeRatio(painted, surface)).toBeGreaterThanOrEqual(3);
    // One bisection step less (the final bound minus 2^-24) no longer reaches 3.
    const mixed = (t: number) => hexOf([255, 255, 153].map((c) => Math.round(c - c * t)) as Rgb);
    let t = 0;
    while (mixed(t) !== painted) t += 2 ** -24 * 1024;
    let exact = t;
    while (mixed(exact - 2 ** -24) === painted) exact -= 2 ** -24;
    expect(judgeRatio(mixed(exact - 2 ** -24), surface)).toBeLessThan(3);
  });

  it('mixes toward white on a dark surface', () => {
    const dark: Rgb = [20, 20, 30];
    const painted = readableColour('#202040', dark);
    expect(judgeRatio(painted, hexOf(dark))).toBeGreaterThanOrEqual(3);
    expect(judgeLuminance(painted)).toBeGreaterThan(judgeLuminance('#202040'));
  });

  it.each(['red', '#12345', '#1234567', '', 'ggg', '#12 345'])('gives %j back unchanged', (text) => {
    expect(readableColour(text, LIGHT_SURFACE)).toBe(text);
  });

  it('keeps a readable colour as written, short forms and blanks included', () => {
    expect(readableColour(' #000 ', LIGHT_SURFACE)).toBe(' #000 ');
    expect(readableColour('1A2B3C', LIGHT_SURFACE)).toBe('1A2B3C');
    expect(readableColour('#FF9', LIGHT_SURFACE)).toBe(readableColour('#ffff99', LIGHT_SURFACE));
  });
});
