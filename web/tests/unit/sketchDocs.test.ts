// The stroke document store against a fake shell whose replies the test releases: the load
// answers, the save guard's texts, the debounce, and saves of one document kept in order.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, installFakeShell } from './fakeShell';

type StoreModule = typeof import('../../src/lib/sketch/sketchDocs.svelte');
let S: StoreModule;

beforeEach(async () => {
  vi.resetModules();
  vi.useFakeTimers();
  S = await import('../../src/lib/sketch/sketchDocs.svelte');
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const dataOf = (args: Record<string, unknown> | undefined) => (args?.req as { data: string }).data;

describe('loading', () => {
  it('answers data and version, null for a null reply, and the error text on failure', async () => {
    const replies: Record<string, unknown> = { a: { data: '{"v":1,"strokes":[]}', schema_version: 1 }, b: null };
    installFakeShell({
      get_sketch_instance: (args) => {
        const id = (args?.req as { instance_id: string }).instance_id;
        if (id in replies) return replies[id];
        throw 'sketch doc not found';
      },
    });
    const store = new S.SketchDocStore();
    expect(await store.loadDoc('a')).toEqual({ data: '{"v":1,"strokes":[]}', schemaVersion: 1, ok: true });
    expect(await store.loadDoc('b')).toEqual({ data: null, schemaVersion: null, ok: true });
    expect(await store.loadDoc('c')).toMatchObject({ data: null, ok: false, error: 'sketch doc not found' });
    expect(store.lastError).toBe('loadDoc: sketch doc not found');
  });
});

describe('the save guard', () => {
  it.each([
    ['no load yet', undefined, 'x', 'save refused: k has no completed load yet'],
    [
      'read-only with a reason',
      { writable: false, reason: 'it was made by a newer version' },
      'x',
      'save refused: k is read-only (it was made by a newer version)',
    ],
    ['read-only without one', { writable: false, reason: null }, 'x', 'save refused: k has no completed load yet'],
    [
      'over the limit',
      { writable: true, reason: null },
      'é'.repeat(4194305),
      'save refused: sketch doc is 8388610B, over the 8388608B limit',
    ],
  ])('%s', async (_, outcome, text, error) => {
    const shell = installFakeShell({ set_sketch_instance_doc: () => null });
    const store = new S.SketchDocStore();
    if (outcome) store.markLoadOutcome('k', outcome);
    expect(store.scheduleSave('k', text)).toBe(false);
    expect(await store.flushSave('k', text)).toBe(false);
    expect(store.lastError).toBe(error);
    expect(shell.calls).toHaveLength(0);
  });

  it('sets and clears the over-capacity flag, and warns near the limit', async () => {
    const shell = installFakeShell({ set_sketch_instance_doc: () => null });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const store = new S.SketchDocStore();
    store.markLoadOutcome('k', { writable: true, reason: null });
    expect(await store.flushSave('k', 'x'.repeat(8388609))).toBe(false);
    expect(store.overCapacity('k')).toBe(true);
    expect(await store.flushSave('k', 'x'.repeat(7000001))).toBe(true);
    expect(store.overCapacity('k')).toBe(false);
    expect(warn).toHaveBeenCalledWith(
      'sketch-instance: payload ~7000001B approaches the hard cap (api-host rejects over it)',
    );
    expect(shell.calls).toHaveLength(1);
  });
});

describe('saving', () => {
  it('debounces by 800 ms, sending only the newest text', async () => {
    const shell = installFakeShell({ set_sketch_instance_doc: () => null });
    const store = new S.SketchDocStore();
    store.markLoadOutcome('k', { writable: true, reason: null });
    expect(store.scheduleSave('k', 'one')).toBe(true);
    await vi.advanceTimersByTimeAsync(500);
    store.scheduleSave('k', 'two');
    await vi.advanceTimersByTimeAsync(799);
    expect(shell.calls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(shell.callsOf('set_sketch_instance_doc').map(dataOf)).toEqual(['two']);
    expect(store.lastGood('k')).toBe('two');
  });

  it('sends a second save only after the first settles, and the newest of the waiting ones last', async () => {
    const replies: ReturnType<typeof deferred>[] = [];
    const shell = installFakeShell({
      set_sketch_instance_doc: () => {
        const d = deferred();
        replies.push(d);
        return d.promise;
      },
    });
    const store = new S.SketchDocStore();
    store.markLoadOutcome('k', { writable: true, reason: null });
    const first = store.flushSave('k', 'one');
    const second = store.flushSave('k', 'two');
    const third = store.flushSave('k', 'three');
    await vi.advanceTimersByTimeAsync(0);
    expect(shell.calls.map((c) => dataOf(c.args))).toEqual(['one']);
    let flushed: boolean | null = null;
    void store.flushAll().then((ok) => (flushed = ok));
    replies[0]!.resolve(null);
    await vi.advanceTimersByTimeAsync(0);
    expect(shell.calls.map((c) => dataOf(c.args))).toEqual(['one', 'three']);
    expect(flushed).toBeNull();
    replies[1]!.resolve(null);
    expect(await Promise.all([first, second, third])).toEqual([true, true, true]);
    await vi.advanceTimersByTimeAsync(0);
    expect(flushed).toBe(true);
    expect(store.lastGood('k')).toBe('three');
  });

  it('keeps documents apart: a failed save reports, another document is not held up', async () => {
    const hold = deferred();
    const shell = installFakeShell({
      set_sketch_instance_doc: (args) =>
        (args?.req as { instance_id: string }).instance_id === 'a' ? hold.promise : Promise.reject('disk full'),
    });
    const store = new S.SketchDocStore();
    store.markLoadOutcome('a', { writable: true, reason: null });
    store.markLoadOutcome('b', { writable: true, reason: null });
    void store.flushSave('a', 'A');
    expect(await store.flushSave('b', 'B')).toBe(false);
    expect(store.lastError).toBe('flushSave: disk full');
    expect(shell.calls).toHaveLength(2);
    hold.resolve(null);
  });
});
