// A rich-text canvas's scroll position in its settings: written 400 ms after the last scroll,
// rounded and removed at 0, not written again when unchanged, and read back clamped.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ScrollSaver, scrollSettingsPatch, storedScroll } from '../../src/lib/richtext/scrollMemory';
import { withSettingsKey } from '../../src/lib/canvas/instance';

describe('scroll position', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('writes the last position once scrolling has stopped for 400 ms', () => {
    const writes: unknown[] = [];
    const saver = new ScrollSaver((p) => writes.push(p));
    saver.scrolled({ top: 10, left: 0 });
    vi.advanceTimersByTime(300);
    saver.scrolled({ top: 120.6, left: 3.2 });
    vi.advanceTimersByTime(399);
    expect(writes).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(writes).toEqual([{ scrollTopPx: 121, scrollLeftPx: 3 }]);
    // The same rounded position again is not written; back to the top removes both keys.
    saver.scrolled({ top: 121.4, left: 2.8 });
    vi.advanceTimersByTime(400);
    saver.scrolled({ top: 0, left: 0.4 });
    saver.flush();
    expect(writes).toEqual([
      { scrollTopPx: 121, scrollLeftPx: 3 },
      { scrollTopPx: undefined, scrollLeftPx: undefined },
    ]);
    const settings = Object.entries(writes[1] as object).reduce(
      (t, [k, v]) => withSettingsKey(t, k, v),
      '{"a":1,"scrollTopPx":121,"scrollLeftPx":3}',
    );
    expect(settings).toBe('{"a":1}');
  });

  it('a restored position is not written back', () => {
    const writes: unknown[] = [];
    const saver = new ScrollSaver((p) => writes.push(p));
    saver.restored({ top: 40, left: 0 });
    saver.scrolled({ top: 40, left: 0 });
    vi.advanceTimersByTime(400);
    expect(writes).toEqual([]);
  });

  it.each([
    ['inside the range', '{"scrollTopPx":50,"scrollLeftPx":7}', { top: 50, left: 7 }],
    ['beyond the range', '{"scrollTopPx":900,"scrollLeftPx":-4}', { top: 300, left: 0 }],
    ['not numbers', '{"scrollTopPx":"50","scrollLeftPx":null}', { top: 0, left: 0 }],
    ['no settings', null, { top: 0, left: 0 }],
  ])('reads the stored position back %s', (_name, settings, expected) => {
    expect(storedScroll(settings, { top: 300, left: 20 })).toEqual(expected);
  });

  it('rounds and drops zero', () => {
    expect(scrollSettingsPatch({ top: 0.4, left: Number.NaN })).toEqual({
      scrollTopPx: undefined,
      scrollLeftPx: undefined,
    });
  });
});
