// The rich-text document store against a fake shell whose save replies the test releases: the
// debounce, one save of a document at a time, flushAll over saves already out, failures by phase,
// the size warning and the peek that leaves failures alone.
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { deferred, installFakeShell } from './fakeShell';

type StoreModule = typeof import('../../src/lib/richtext/richTextDocs.svelte');
let S: StoreModule;

beforeEach(async () => {
  vi.resetModules();
  vi.useFakeTimers();
  S = await import('../../src/lib/richtext/richTextDocs.svelte');
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

/** A shell whose saves wait until the test settles them, in order. */
function heldSaves() {
  const replies: ReturnType<typeof deferred>[] = [];
  const shell = installFakeShell({
    set_rich_text_instance_doc: () => {
      const d = deferred();
      replies.push(d);
      return d.promise;
    },
  });
  const sent = () => shell.callsOf('set_rich_text_instance_doc').map((a) => (a?.req as { data: string }).data);
  return { shell, replies, sent };
}

it('two saves asked within 800 ms send only the second text', async () => {
  const { replies, sent } = heldSaves();
  const store = new S.RichTextDocStore();
  store.scheduleSave('a', 'one');
  await vi.advanceTimersByTimeAsync(500);
  store.scheduleSave('a', 'two');
  await vi.advanceTimersByTimeAsync(799);
  expect(sent()).toEqual([]);
  await vi.advanceTimersByTimeAsync(1);
  expect(sent()).toEqual(['two']);
  replies[0]!.resolve(null);
  await vi.runAllTimersAsync();
  expect(store.lastGood('a')).toBe('two');
});

it('a save waits for the one before it; a waiting save takes the newest text', async () => {
  const { replies, sent } = heldSaves();
  const store = new S.RichTextDocStore();
  const first = store.flushSave('a', 'v1');
  await vi.advanceTimersByTimeAsync(0);
  const second = store.flushSave('a', 'v2');
  const third = store.flushSave('a', 'v3');
  await vi.advanceTimersByTimeAsync(2000);
  expect(sent()).toEqual(['v1']);
  replies[0]!.resolve(null);
  await vi.advanceTimersByTimeAsync(0);
  expect(sent()).toEqual(['v1', 'v3']);
  replies[1]!.resolve(null);
  expect(await Promise.all([first, second, third])).toEqual([true, true, true]);
  expect(store.lastGood('a')).toBe('v3');
  // Another document does not wait for this one.
  store.flushSave('b', 'other');
  await vi.advanceTimersByTimeAsync(0);
  expect(sent()).toEqual(['v1', 'v3', 'other']);
});

it('flushAll sends pending saves at once and answers false while a save already out fails', async () => {
  const { replies, sent } = heldSaves();
  const store = new S.RichTextDocStore();
  void store.flushSave('a', 'out');
  store.scheduleSave('b', 'pending');
  await vi.advanceTimersByTimeAsync(0);
  const all = store.flushAll();
  await vi.advanceTimersByTimeAsync(0);
  expect(sent()).toEqual(['out', 'pending']);
  replies[1]!.resolve(null);
  replies[0]!.reject('rich_text doc exceeds 8388608 byte cap');
  expect(await all).toBe(false);
  expect(store.failureFor('a')).toEqual({ phase: 'save', message: 'rich_text doc exceeds 8388608 byte cap' });
  expect(store.lastError).toBe('flushSave: rich_text doc exceeds 8388608 byte cap');
  expect(store.failureFor('b')).toBeNull();
  expect(await store.flushAll()).toBe(true);
});

it('loads, records a load failure, and a later success clears it; the peek records nothing', async () => {
  let fail = true;
  installFakeShell({
    get_rich_text_instance: () => {
      if (fail) throw 'rich_text doc not found';
      return {
        data: '{"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"  "}]},{"type":"paragraph","content":[{"type":"text","text":"Hello"}]}]}',
        schema_version: 1,
      };
    },
  });
  const store = new S.RichTextDocStore();
  expect(await store.loadDoc('a')).toEqual({ data: null, schemaVersion: null });
  expect(store.failureFor('a')).toEqual({ phase: 'load', message: 'rich_text doc not found' });
  expect(await store.peekText('a')).toBeNull();
  fail = false;
  expect(await store.peekText('a')).toBe('Hello');
  expect(store.failureFor('a')).not.toBeNull();
  const loaded = await store.loadDoc('a');
  expect(loaded.schemaVersion).toBe(1);
  expect(store.failureFor('a')).toBeNull();
  expect(store.lastError).toBeNull();
});

it('a save over the budget warns on the console and is still sent; reload epochs count up', async () => {
  const shell = installFakeShell({ set_rich_text_instance_doc: () => null });
  const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  const store = new S.RichTextDocStore();
  const big = 'x'.repeat(7_200_001);
  expect(await store.flushSave('a', big)).toBe(true);
  expect(warn).toHaveBeenCalledTimes(1);
  expect(shell.callsOf('set_rich_text_instance_doc')).toHaveLength(1);
  expect(await store.flushSave('a', 'x'.repeat(7_200_000))).toBe(true);
  expect(warn).toHaveBeenCalledTimes(1);
  expect(store.reloadEpochFor('a')).toBe(0);
  store.requestReload('a');
  store.requestReload('a');
  expect(store.reloadEpochFor('a')).toBe(2);
});
