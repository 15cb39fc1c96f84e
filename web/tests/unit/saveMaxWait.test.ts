// The maximum wait beside the save debounce of the stores that save edits as they come (rich text
// and stroke documents): edits every 100 ms for 5 s are saved at the latest 2 s after the first
// edit each save holds, a pause still saves 800 ms after the last edit, and the text sent is the
// newest one.
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { installFakeShell } from './fakeShell';

beforeEach(() => {
  vi.resetModules();
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

interface Saver {
  scheduleSave(id: string, text: string): unknown;
}
const stores: { name: string; command: string; make: () => Promise<Saver> }[] = [
  {
    name: 'rich text',
    command: 'set_rich_text_instance_doc',
    make: async () => new (await import('../../src/lib/richtext/richTextDocs.svelte')).RichTextDocStore(),
  },
  {
    name: 'strokes',
    command: 'set_sketch_instance_doc',
    make: async () => {
      const store = new (await import('../../src/lib/sketch/sketchDocs.svelte')).SketchDocStore();
      store.markLoadOutcome('a', { writable: true, reason: null });
      return store;
    },
  },
];

it.each(stores)('$name: steady edits are saved at least every 2 s, a pause 800 ms after the last', async (kind) => {
  const saves: { at: number; text: string }[] = [];
  const start = Date.now();
  installFakeShell({
    [kind.command]: (args) => {
      saves.push({ at: Date.now() - start, text: (args?.req as { data: string }).data });
      return null;
    },
  });
  const store = await kind.make();
  const edits: number[] = [];
  for (let i = 0; i < 50; i++) {
    edits.push(Date.now() - start);
    store.scheduleSave('a', `text ${i}`);
    await vi.advanceTimersByTimeAsync(100);
  }
  expect(saves.map((s) => s.at)).toEqual([2000, 4000]);
  // The typing stops at 4.9 s: its last text goes 800 ms after the last edit.
  await vi.advanceTimersByTimeAsync(700);
  expect(saves.at(-1)).toEqual({ at: 5700, text: 'text 49' });
  await vi.runAllTimersAsync();
  expect(saves).toHaveLength(3);
  // Each edit is in a save that went out no later than 2 s after it.
  for (const [i, at] of edits.entries()) {
    const holding = saves.find((s) => Number(s.text.slice(5)) >= i);
    expect(holding, `edit ${i} at ${at} ms`).toBeDefined();
    expect(holding!.at - at, `edit ${i} at ${at} ms`).toBeLessThanOrEqual(2000);
  }
});
