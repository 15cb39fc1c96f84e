// The datasets store and the cell-edit queue against a fake shell: loads guarded by generation, the
// placement rule, the drop retry, the editable copy's hiding, and the queue's merging, per-cell
// ordering, flushing of sends in flight and keeping of failed values.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, installFakeShell } from './fakeShell';
import type { InstanceDto } from '../../src/lib/ipc/commands.gen';
import { instanceRow } from './wireRecords';

type StoreModule = typeof import('../../src/lib/table/datasetStore.svelte');
type QueueModule = typeof import('../../src/lib/table/cellEditQueue.svelte');
let S: StoreModule;
let Q: QueueModule;

beforeEach(async () => {
  vi.resetModules();
  S = await import('../../src/lib/table/datasetStore.svelte');
  Q = await import('../../src/lib/table/cellEditQueue.svelte');
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const reqOf = (args: Record<string, unknown> | undefined) => args?.req as Record<string, unknown>;
const listing = (tag: string) => ({
  dataset: {
    id: 'd1',
    instance_id: 't1',
    shape: 'table',
    source_kind: 'csv',
    row_count: 1,
    schema_version: 1,
    created_at: 0,
    updated_at: 0,
  },
  columns: [{ col_key: 'c0', name: tag, type_hint: 'text', position: 0 }],
  rows: [],
});
const inst = (id: string, settings = '{}'): InstanceDto =>
  instanceRow({ id, page_id: 'p1', kind: 'spreadsheet', width: 480, height: 360, z_index: 1, settings });

function instances(stored: InstanceDto[] = []) {
  return {
    loadByPage: vi.fn(async () => []),
    nextZIndex: vi.fn(() => 9),
    writeSettings: vi.fn(async (id: string, change: (t: string) => string) => {
      const i = stored.find((s) => s.id === id);
      if (i) i.settings = change(i.settings ?? '');
      return i !== undefined;
    }),
    allInstancesForPage: vi.fn(() => stored),
  };
}

describe('DatasetStore', () => {
  it('two loads answered in reverse order keep the later load; a failure keeps the listing; null is a loaded table', async () => {
    const answers = [deferred<unknown>(), deferred<unknown>()];
    let i = 0;
    let mode: 'held' | 'fail' | 'null' = 'held';
    const shell = installFakeShell({
      list_dataset: () => {
        if (mode === 'fail') throw 'internal: read failed';
        if (mode === 'null') return null;
        return answers[i++]!.promise;
      },
    });
    const store = new S.DatasetStore(instances(), { bundle: null });
    const first = store.loadDataset('t1', { colKey: 'c0', descending: true });
    const second = store.loadDataset('t1');
    answers[1]!.resolve(listing('new'));
    expect((await second)?.columns[0]!.name).toBe('new');
    answers[0]!.resolve(listing('old'));
    expect((await first)?.columns[0]!.name).toBe('new');
    expect(store.datasetForInstance('t1')?.columns[0]!.name).toBe('new');
    expect(reqOf(shell.calls[0]!.args)).toEqual({ instance_id: 't1', sort_col_key: 'c0', descending: true });
    expect(reqOf(shell.calls[1]!.args)).toEqual({ instance_id: 't1', sort_col_key: null, descending: false });

    mode = 'fail';
    expect(await store.loadDataset('t1')).toBeNull();
    expect(store.lastError).toBe('loadDataset: internal: read failed');
    expect(store.datasetForInstance('t1')?.columns[0]!.name).toBe('new');

    mode = 'null';
    expect([await store.loadDataset('t2'), store.isLoaded('t2'), store.lastError]).toEqual([null, true, null]);
  });

  it('the placement rule gives the width, height, rounding and stacking of every create request', () => {
    installFakeShell();
    const store = new S.DatasetStore(instances(), { bundle: null });
    const cases: [number, number | undefined, number, number][] = [
      [300, undefined, 300, 9],
      [0, 4, 480, 4],
      [900, undefined, 480, 9],
      [-5, undefined, 480, 9],
    ];
    for (const [maxWidth, zIndex, width, z] of cases) {
      expect(store.placementRequest('p1', { x: 10.6, y: 3.2, maxWidth, zIndex })).toEqual({
        page_id: 'p1',
        x: 11,
        y: 3,
        width,
        height: 360,
        z_index: z,
      });
    }
  });

  it('a dropped file refused as not from a drop is sent again once, 120 ms later, and the second error is the reason', async () => {
    const times: number[] = [];
    installFakeShell({
      add_dataset: () => {
        times.push(performance.now());
        throw 'dataset not from a drop event';
      },
    });
    const reload = instances();
    const store = new S.DatasetStore(reload, { bundle: null });
    const out = await store.ingestDataset('/x.csv', 'p1', { x: 0, y: 0, maxWidth: 0 });
    expect(out).toEqual({ ok: false, reason: 'dataset not from a drop event' });
    expect(times).toHaveLength(2);
    expect(times[1]! - times[0]!).toBeGreaterThanOrEqual(115);
    expect(store.lastError).toBe('ingestDataset: dataset not from a drop event');
    expect(reload.loadByPage).not.toHaveBeenCalled();
  });

  it('a creation reloads the page and then the new table; a cancelled pick reloads nothing', async () => {
    let picked: unknown = null;
    const shell = installFakeShell({
      pick_dataset: () => picked,
      create_blank_form_target: () => inst('f1'),
      list_dataset: () => listing('x'),
    });
    const reload = instances();
    const store = new S.DatasetStore(reload, { bundle: null });
    expect(await store.pickDataset('p1', { x: 0, y: 0, maxWidth: 0 })).toEqual({ ok: true, cancelled: true });
    expect(reload.loadByPage).not.toHaveBeenCalled();
    picked = { instance: inst('t9') };
    const out = await store.pickDataset('p1', { x: 0, y: 0, maxWidth: 0 });
    expect(out.ok && 'dto' in out && out.dto.instance.id).toBe('t9');
    expect(store.isLoaded('t9')).toBe(true);
    expect((await store.createBlankFormTarget('p1', { x: 0, y: 0, maxWidth: 0 }))?.id).toBe('f1');
    expect(reqOf(shell.callsOf('create_blank_form_target')[0]).settings).toBe('{"formTarget":{"ownedByForm":true}}');
    expect(shell.calls.map((c) => c.name)).toEqual([
      'pick_dataset',
      'pick_dataset',
      'list_dataset',
      'create_blank_form_target',
      'list_dataset',
    ]);
    expect(reload.loadByPage).toHaveBeenCalledTimes(2);
  });

  it('the editable copy hides its source only when the notebook asks for it, keeping the source’s other keys', async () => {
    installFakeShell({ convert_to_editable: () => inst('e1'), list_dataset: () => listing('x') });
    const source = inst('s1', '{"formTarget":{"a":1},"frameAppearance":"x"}');
    const store = new S.DatasetStore(instances([source]), { bundle: { hide_original_on_convert: true } });
    const out = await store.convertToEditable('s1', 'p1', { x: 0, y: 0, maxWidth: 0 });
    expect([out.inst.id, out.hidOriginal, out.hideFailed]).toEqual(['e1', true, false]);
    const settings = JSON.parse(source.settings!);
    expect(Object.keys(settings).slice(0, 3)).toEqual(['formTarget', 'frameAppearance', 'viewMode']);
    expect(settings.hidden).toBe(true);

    const kept = inst('s2');
    const plain = new S.DatasetStore(instances([kept]), { bundle: { hide_original_on_convert: false } });
    const out2 = await plain.convertToEditable('s2', 'p1', { x: 0, y: 0, maxWidth: 0 });
    expect([out2.hidOriginal, out2.hideFailed, kept.settings]).toEqual([false, false, '{}']);
  });
});

describe('CellEditQueue', () => {
  type Send = { value: string; answer: ReturnType<typeof deferred<void>> };
  function writer() {
    const sends: Send[] = [];
    const log: string[] = [];
    return {
      sends,
      log,
      updateCell: vi.fn((_i: string, row: string, col: string, value: string) => {
        const answer = deferred<void>();
        sends.push({ value, answer });
        log.push(`start ${row}/${col}=${value}`);
        return answer.promise.then(
          () => void log.push(`done ${value}`),
          (e) => {
            log.push(`fail ${value}`);
            throw e;
          },
        );
      }),
    };
  }
  const settle = () => new Promise((r) => setTimeout(r, 0));

  it('three edits of one cell within the window send only the last value, 600 ms after the last edit', async () => {
    vi.useFakeTimers();
    const w = writer();
    const q = new Q.CellEditQueue(w);
    q.editCell('t', 'r', 'c', '1');
    vi.advanceTimersByTime(300);
    q.editCell('t', 'r', 'c', '2');
    vi.advanceTimersByTime(300);
    q.editCell('t', 'r', 'c', '3');
    vi.advanceTimersByTime(599);
    expect([w.sends.length, q.hasPending()]).toEqual([0, true]);
    vi.advanceTimersByTime(1);
    await vi.advanceTimersByTimeAsync(0);
    expect(w.sends.map((s) => s.value)).toEqual(['3']);
    q.cancelCell('t', 'r', 'c');
    w.sends[0]!.answer.resolve();
    expect(await q.flushAll()).toBe(true);
    expect(q.hasPending()).toBe(false);
  });

  it('the next send of a cell starts only after the previous one has answered; other cells go at once', async () => {
    const w = writer();
    const q = new Q.CellEditQueue(w);
    q.editCell('t', 'r', 'c', 'A');
    const a = q.flushCell('t', 'r', 'c');
    q.editCell('t', 'r', 'c', 'B');
    const b = q.flushCell('t', 'r', 'c');
    q.editCell('t', 'r2', 'c', 'X');
    const x = q.flushCell('t', 'r2', 'c');
    await settle();
    expect(w.log).toEqual(['start r/c=A', 'start r2/c=X']);
    w.sends[0]!.answer.resolve();
    await settle();
    expect(w.log).toEqual(['start r/c=A', 'start r2/c=X', 'done A', 'start r/c=B']);
    w.sends[1]!.answer.resolve();
    w.sends[2]!.answer.resolve();
    expect(await Promise.all([a, b, x])).toEqual([true, true, true]);
  });

  it('flushAll waits for a send already in flight and counts its failure', async () => {
    const w = writer();
    const q = new Q.CellEditQueue(w);
    q.editCell('t', 'r', 'c', 'A');
    void q.flushCell('t', 'r', 'c');
    let answered: boolean | null = null;
    void q.flushAll().then((ok) => (answered = ok));
    await settle();
    expect(answered).toBeNull();
    w.sends[0]!.answer.reject('database is locked');
    await settle();
    expect(answered).toBe(false);
  });

  it('a value that failed for a passing reason stays pending and the next flush sends it; a later success clears lastError', async () => {
    const w = writer();
    const q = new Q.CellEditQueue(w);
    q.editCell('t', 'r1', 'c', 'one');
    q.editCell('t', 'r2', 'c', 'two');
    const flushed = q.flushAll();
    await settle();
    w.sends[1]!.answer.resolve();
    await settle();
    w.sends[0]!.answer.reject('database is locked');
    expect(await flushed).toBe(false);
    expect(q.lastError).toBe('updateCell: database is locked');
    expect(q.hasPending()).toBe(true);

    const again = q.flushAll();
    await settle();
    expect(w.sends.map((s) => s.value)).toEqual(['one', 'two', 'one']);
    w.sends[2]!.answer.resolve();
    expect(await again).toBe(true);
    expect([q.lastError, q.hasPending()]).toEqual([null, false]);
  });

  it('a failed value is not kept when a newer edit of the cell exists, nor when the cell can no longer be written', async () => {
    vi.useFakeTimers();
    const w = writer();
    const q = new Q.CellEditQueue(w);
    q.editCell('t', 'r', 'c', 'old');
    const first = q.flushCell('t', 'r', 'c');
    q.editCell('t', 'r', 'c', 'new');
    await vi.advanceTimersByTimeAsync(0);
    w.sends[0]!.answer.reject('database is locked');
    // The failure counts, but the value left pending is the newer one.
    expect(await first).toBe(false);
    await vi.advanceTimersByTimeAsync(600);
    expect(w.sends.map((s) => s.value)).toEqual(['old', 'new']);
    w.sends[1]!.answer.reject('edit target not found: row r');
    await vi.advanceTimersByTimeAsync(0);
    expect(q.lastError).toBe('updateCell: edit target not found: row r');
    expect(q.hasPending()).toBe(false);
    expect(await q.flushAll()).toBe(true);
  });
});
