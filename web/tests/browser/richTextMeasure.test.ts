// The widths of a block's words measured together in one layout of the page are the widths the
// single probe gives word by word, in the built page with its own fonts, for every text font,
// weight, slant and a few sizes: the drawn text does not move when words are measured in a batch.
import { build } from 'esbuild';
import { fileURLToPath } from 'node:url';
import { afterAll, expect, it } from 'vitest';
import { start, stopBrowser } from './harness';

type Style = { bold: boolean; italic: boolean; fontSizePx: number | null; fontFamilyKey: string | null };
type Probe = {
  fontKeys: string[];
  widths: (words: string[], styles: Style[], together: boolean) => number[];
};

const WORDS = [
  'AVATAR',
  'Wolf',
  'office',
  'fjord',
  '$1,234.50',
  ' ',
  'src/lib/fooBar.ts',
  'straße',
  '中文',
  'x',
  'Paragraph',
  '1000',
  'T.',
];

afterAll(stopBrowser);

it('measures a block’s words together to the same widths as one by one', async () => {
  const bundle = await build({
    stdin: {
      contents: `
        import { createMeasurer } from './src/lib/richtext/layout/measure';
        import { FONT_KEYS } from './src/lib/richtext/schema';
        const full = (s) => ({ underline: false, strike: false, link: null, notebookLink: false, color: null, highlight: null, ...s });
        window.__probe = {
          fontKeys: FONT_KEYS,
          widths(words, styles, together) {
            const host = document.createElement('div');
            document.body.appendChild(host);
            const m = createMeasurer(host);
            const bricks = styles.flatMap((s) => words.map((text) => ({ text, style: full(s) })));
            if (together) m.measure.prepare(bricks);
            const out = bricks.map((b) => m.measure(b.text, b.style));
            host.remove();
            return out;
          },
        };`,
      resolveDir: fileURLToPath(new URL('../..', import.meta.url)),
      loader: 'ts',
    },
    bundle: true,
    write: false,
    format: 'iife',
    target: 'es2022',
    logLevel: 'error',
  });
  const s = await start({ server: 'static' });
  try {
    const page = s.page;
    // The built page with its stylesheet and font faces; the probe module runs beside it.
    await page.goto(s.origin + '/');
    await page.evaluate(bundle.outputFiles[0]!.text);
    const fontKeys = await page.evaluate(() => (window as unknown as { __probe: Probe }).__probe.fontKeys);
    const styles: Style[] = [null, ...fontKeys].flatMap((fontFamilyKey) =>
      [false, true].flatMap((bold) =>
        [false, true].flatMap((italic) =>
          [null, 9, 32].map((fontSizePx) => ({ bold, italic, fontSizePx, fontFamilyKey })),
        ),
      ),
    );
    // Every face is asked for once and loaded before the two ways are compared.
    await page.evaluate(([w, st]) => (window as unknown as { __probe: Probe }).__probe.widths(w, st, false), [
      WORDS,
      styles,
    ] as const);
    await page.evaluate(() => document.fonts.ready.then(() => undefined));
    const together = await page.evaluate(
      ([w, st]) => (window as unknown as { __probe: Probe }).__probe.widths(w, st, true),
      [WORDS, styles] as const,
    );
    const single = await page.evaluate(
      ([w, st]) => (window as unknown as { __probe: Probe }).__probe.widths(w, st, false),
      [WORDS, styles] as const,
    );
    expect(together.length).toBe(styles.length * WORDS.length);
    expect(together.filter((w) => w > 0).length).toBeGreaterThan(0);
    expect(together).toEqual(single);
  } finally {
    await s.close();
  }
});
