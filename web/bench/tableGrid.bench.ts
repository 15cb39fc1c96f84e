// A 1,000-row by 12-column editable table in Chromium (run by hand, never in CI):
//   QS_TEST_BRIDGE=… QS_WEB_DIST=… npx vitest run --config vitest.bench.config.ts bench/tableGrid.bench.ts
// Times the page from the `list_dataset` answer to the painted grid, beside Chromium painting the
// same cells as a static HTML table built from the same reply in the same run, and 500 arrow-key
// moves of the active cell (each from the key event to the moved focus laid out).
import { writeFileSync } from 'node:fs';
import { expect, it } from 'vitest';
import { BRIDGE, bridgeCall, openPage, start, stopBrowser, treeRow } from '../tests/browser/harness';
import { call } from '../tests/browser/canvasSupport';

const ROWS = 1000;
const COLS = 12;
const ROUNDS = 5;
const MOVES = 500;
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;
const place = (page: string) => ({ page_id: page, x: 20, y: 20, width: 900, height: 600, z_index: 0, settings: '{}' });

it.skipIf(!process.env.QS_TEST_BRIDGE)('a 1,000 by 12 editable grid: first paint and arrow moves', async () => {
  const s = await start({ server: 'bridge' });
  try {
    const bundle = `${s.folder}/Bench.quillstow`;
    const opened = (await call(s, 'open_or_create_notebook', { path: bundle })) as { root_nodes: { id: string }[] };
    const root = opened.root_nodes[0]!.id;
    await call(s, 'rename_node', { node_id: root, new_name: 'Bench' });
    const add = async (name: string) => ((await call(s, 'insert_node', { kind: 'page', parent_id: root, name, position: { type: 'append' } })) as { id: string }).id;
    const source = await add('Source');
    const data = await add('Data');
    await add('Blank');
    const header = Array.from({ length: COLS }, (_, c) => `Column ${c + 1}`).join('\t');
    const lines = Array.from({ length: ROWS }, (_, r) => Array.from({ length: COLS }, (_, c) => (c % 3 === 0 ? String(r * COLS + c) : `cell ${r}-${c}`)).join('\t'));
    const pasted = (await call(s, 'paste_dataset', { text: [header, ...lines].join('\n'), ...place(source) })) as { instance: { id: string } };
    await call(s, 'convert_to_editable', { source_instance_id: pasted.instance.id, ...place(data) });
    await call(s, 'record_shutdown', { flush_ok: true, failed_stores: 0, timed_out: false });
    const app = (await bridgeCall(s, BRIDGE.command + 'get_app_settings')) as Record<string, unknown>;
    await call(s, 'set_app_settings', { settings: { ...app, recent_bundle_paths: [bundle] } });
    await openPage(s);

    const pageTimes: number[] = [];
    const staticTimes: number[] = [];
    for (let round = 0; round < ROUNDS; round++) {
      // A fresh page each round, so the grid is built from the reply and not from what it kept.
      await s.page.reload();
      await s.page.waitForSelector('main.workspace');
      if ((await treeRow(s.page, 'Data').count()) === 0) await treeRow(s.page, 'Bench').locator('.caret').click();
      const armed = s.page.evaluate(
        (cells) =>
          new Promise<number>((done) => {
            const observer = new MutationObserver(() => {
              if (document.querySelectorAll('td[role="gridcell"]').length < cells) return;
              observer.disconnect();
              requestAnimationFrame(() => setTimeout(() => done(Date.now()), 0));
            });
            observer.observe(document.body, { childList: true, subtree: true });
          }),
        ROWS * COLS,
      );
      const from = s.commands.length;
      const cdp = round === 0 && process.env.QS_BENCH_PROFILE ? await s.page.context().newCDPSession(s.page) : null;
      if (cdp) {
        await cdp.send('Profiler.enable');
        await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
        await cdp.send('Profiler.start');
      }
      const tracing = round === 1 && process.env.QS_BENCH_TRACE ? await s.page.context().newCDPSession(s.page) : null;
      if (tracing) await tracing.send('Tracing.start', { categories: 'devtools.timeline,disabled-by-default-devtools.timeline,blink.user_timing', transferMode: 'ReportEvents' });
      await treeRow(s.page, 'Data').click();
      const painted = await armed;
      if (cdp) {
        const { profile } = await cdp.send('Profiler.stop');
        writeFileSync(process.env.QS_BENCH_PROFILE!, JSON.stringify(profile));
        await cdp.detach();
      }
      const listing = s.commands.slice(from).filter((c) => c.name === 'list_dataset').at(-1)!;
      await expect.poll(() => listing.endedAt).toBeDefined();
      pageTimes.push(painted - listing.endedAt!);

      // The same reply painted as a static table by the browser alone.
      staticTimes.push(
        await s.page.evaluate(async (args) => {
          const bridge = (window as unknown as { __quillstow: { invoke: (n: string, a: unknown) => Promise<{ columns: { col_key: string; name: string }[]; rows: { cells: unknown }[] }> } }).__quillstow;
          const reply = await bridge.invoke('list_dataset', args);
          const t0 = performance.now();
          performance.mark('static-start');
          const table = document.createElement('table');
          const head = table.createTHead().insertRow();
          for (const c of reply.columns) head.insertCell().textContent = c.name;
          const body = table.createTBody();
          for (const row of reply.rows) {
            const cells = (typeof row.cells === 'string' ? JSON.parse(row.cells) : row.cells) as Record<string, unknown>;
            const tr = body.insertRow();
            for (const c of reply.columns) tr.insertCell().textContent = String(cells[c.col_key] ?? '');
          }
          document.body.appendChild(table);
          await new Promise<void>((done) => requestAnimationFrame(() => setTimeout(done, 0)));
          const elapsed = performance.now() - t0;
          table.remove();
          return elapsed;
        }, listing.args),
      );
      if (tracing) {
        const events: unknown[] = [];
        tracing.on('Tracing.dataCollected', (e: { value: unknown[] }) => void events.push(...e.value));
        const done = new Promise((ok) => tracing.once('Tracing.tracingComplete', ok));
        await tracing.send('Tracing.end');
        await done;
        writeFileSync(process.env.QS_BENCH_TRACE!, JSON.stringify({ traceEvents: events, marks: { painted } }));
        await tracing.detach();
      }
    }

    // 500 moves of the active cell: down, then right, then up, then left, around the top-left corner.
    await s.page.locator('td[role="gridcell"][data-r="0"][data-c="0"]').click();
    const moves = await s.page.evaluate(async (count) => {
      const keys = ['ArrowDown', 'ArrowDown', 'ArrowRight', 'ArrowRight', 'ArrowUp', 'ArrowUp', 'ArrowLeft', 'ArrowLeft'];
      const times: number[] = [];
      let moved = 0;
      for (let i = 0; i < count; i++) {
        const from = document.activeElement as HTMLElement;
        const t0 = performance.now();
        from.dispatchEvent(new KeyboardEvent('keydown', { key: keys[i % keys.length], bubbles: true, cancelable: true }));
        for (let j = 0; j < 3; j++) await Promise.resolve();
        (document.activeElement as HTMLElement).getBoundingClientRect();
        times.push(performance.now() - t0);
        if (document.activeElement !== from) moved++;
      }
      return { times, moved };
    }, MOVES);
    const ours = median(pageTimes);
    const plain = median(staticTimes);
    const sorted = [...moves.times].sort((a, b) => a - b);
    console.log(`table grid, ${ROWS} x ${COLS}: first paint after list_dataset ${ours.toFixed(1)} ms, static table ${plain.toFixed(1)} ms, ratio ${(ours / plain).toFixed(2)} (target <= 3, median of ${ROUNDS})`);
    console.log(`table grid, ${MOVES} arrow moves (${moves.moved} moved the focus): median ${median(moves.times).toFixed(2)} ms, 99th ${sorted[Math.floor(sorted.length * 0.99)]!.toFixed(2)} ms, max ${sorted.at(-1)!.toFixed(2)} ms (target < 16 ms each)`);
    expect(pageTimes.length).toBe(ROUNDS);
  } finally {
    await s.close();
    await stopBrowser();
  }
});
