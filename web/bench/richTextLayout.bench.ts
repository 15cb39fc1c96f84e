// The text layout benchmark in Debian's chromium (run by hand, never in CI):
//   npx vitest run --config vitest.bench.config.ts bench/richTextLayout.bench.ts
// Bundles the page side with esbuild, runs it in a blank page and prints our times beside the
// browser's and their ratios.
import { build } from 'esbuild';
import { chromium } from 'playwright-core';
import { fileURLToPath } from 'node:url';
import { it } from 'vitest';
import { CHROMIUM } from '../tests/browser/chromiumArgs';

type Times = { firstOurs: number; firstDiv: number; typedOurs: number; typedRedraw: number; typedEditable: number };
type BenchWindow = { benchRun: (rounds: number) => Times };

it('lays out 2,000 paragraphs and re-lays them out after one typed character', async () => {
  const entry = fileURLToPath(new URL('./richTextLayoutPage.ts', import.meta.url));
  const bundle = await build({ entryPoints: [entry], bundle: true, write: false, format: 'iife', target: 'es2022', logLevel: 'error' });
  const browser = await chromium.launch({ executablePath: CHROMIUM, args: ['--no-sandbox'] });
  try {
    const page = await browser.newPage();
    await page.setContent('<!doctype html><html><body></body></html>');
    await page.addScriptTag({ content: bundle.outputFiles[0]!.text });
    await page.evaluate(() => (window as unknown as BenchWindow).benchRun(2));
    const r = await page.evaluate(() => (window as unknown as BenchWindow).benchRun(7));
    const ms = (v: number) => `${v.toFixed(2)} ms`;
    console.log(
      `rich text, 2,000 paragraphs, one typed character: ours ${ms(r.typedOurs)} (re-layout and redraw, of which redraw ${ms(r.typedRedraw)}), contenteditable reflow ${ms(r.typedEditable)}, ratio ${(r.typedOurs / r.typedEditable).toFixed(2)} (target <= 3)`,
    );
    console.log(`rich text, 2,000 paragraphs, first layout: ours ${ms(r.firstOurs)}, div layout ${ms(r.firstDiv)}, ratio ${(r.firstOurs / r.firstDiv).toFixed(2)} (target <= 10)`);
  } finally {
    await browser.close();
  }
});
