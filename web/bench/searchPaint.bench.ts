// Keystroke to painted rows in Chromium for a query of 200 hits over about 20,000 indexed cells,
// beside the same parse and query pair sent straight through the bridge from the page in the same
// run. Prints the page's time beyond the 200 ms debounce, the pair's own time and their ratio.
import { expect, it } from 'vitest';
import { BRIDGE, bridgeCall, openPage, start, stopBrowser } from '../tests/browser/harness';
import { call } from '../tests/browser/canvasSupport';
import { searchBox, searchButton } from '../tests/browser/searchSupport';

const ROUNDS = 9;
const DEBOUNCE_MS = 200;
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;

it.skipIf(!process.env.QS_TEST_BRIDGE)('search keystroke to painted rows', async () => {
  const s = await start({ server: 'bridge' });
  try {
    const bundle = `${s.folder}/Bench.quillstow`;
    const opened = (await call(s, 'open_or_create_notebook', { path: bundle })) as { root_nodes: { id: string }[] };
    const page = (await call(s, 'insert_node', { kind: 'page', parent_id: opened.root_nodes[0]!.id, name: 'Data', position: { type: 'append' } })) as { id: string };
    // 10,000 rows of two cells; "marker" in 200 of them (every 50th row).
    const rows = Array.from({ length: 10_000 }, (_, i) => `item ${i},${i % 50 === 0 ? 'marker' : 'plain'} ${i}`);
    await call(s, 'paste_dataset', { text: ['Name,Note', ...rows].join('\n') + '\n', page_id: page.id, x: 0, y: 0, width: 400, height: 300, z_index: 0, settings: '{}' });
    await call(s, 'record_shutdown', { flush_ok: true, failed_stores: 0, timed_out: false });
    const app = (await bridgeCall(s, BRIDGE.command + 'get_app_settings')) as Record<string, unknown>;
    await call(s, 'set_app_settings', { settings: { ...app, recent_bundle_paths: [bundle] } });
    await openPage(s);
    await s.page.waitForSelector('main.workspace');
    await searchButton(s.page).click();

    const pageTimes: number[] = [];
    const pairTimes: number[] = [];
    for (let round = 0; round < ROUNDS; round++) {
      await searchBox(s.page).fill('');
      await s.page.waitForFunction(() => document.querySelector('[role="listbox"][aria-label="Search results"]') === null);
      // The page: from the keystroke to the frame after 200 rows are in the list.
      const elapsed = await s.page.evaluate(
        () =>
          new Promise<number>((done) => {
            const input = document.querySelector<HTMLInputElement>('[aria-label="Search this notebook"]')!;
            const t0 = performance.now();
            const observer = new MutationObserver(() => {
              if (document.querySelectorAll('[role="option"][id^="search-hit-"]').length !== 200) return;
              observer.disconnect();
              requestAnimationFrame(() => done(performance.now() - t0));
            });
            observer.observe(document.body, { childList: true, subtree: true });
            input.value = 'marker';
            input.dispatchEvent(new Event('input', { bubbles: true }));
          }),
      );
      pageTimes.push(elapsed - DEBOUNCE_MS);
      // The same pair straight through the bridge, from the page.
      pairTimes.push(
        await s.page.evaluate(async () => {
          const bridge = (window as unknown as { __quillstow: { invoke: (n: string, a: unknown) => Promise<{ query: unknown }> } }).__quillstow;
          const t0 = performance.now();
          const parsed = await bridge.invoke('parse_search_query', { req: { text: 'marker', mode: 'plain' } });
          await bridge.invoke('search_query', { req: { query: parsed.query, limit: 200, offset: 0 } });
          return performance.now() - t0;
        }),
      );
    }
    const ours = median(pageTimes);
    const pair = median(pairTimes);
    console.log(`search paint: page beyond debounce ${ours.toFixed(1)} ms, commands alone ${pair.toFixed(1)} ms, ratio ${(ours / pair).toFixed(2)} (median of ${ROUNDS})`);
    expect(pageTimes.length).toBe(ROUNDS);
  } finally {
    await s.close();
    await stopBrowser();
  }
});
