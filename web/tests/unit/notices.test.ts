// The notice queue and the announcer, with the clock under test control.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Notices = typeof import('../../src/lib/status/notices.svelte');
type Announcer = typeof import('../../src/lib/status/announcer.svelte');
let n: Notices;
let a: Announcer;

beforeEach(async () => {
  vi.useFakeTimers();
  vi.resetModules();
  n = await import('../../src/lib/status/notices.svelte');
  a = await import('../../src/lib/status/announcer.svelte');
});
afterEach(() => vi.useRealTimers());

const texts = () => n.notices.items.map((x) => (x.count > 1 ? `${x.text} ×${x.count}` : x.text));

describe('notice queue', () => {
  it('counts the same error three times as one notice', () => {
    for (let i = 0; i < 3; i++) n.showError('Disk full');
    expect(texts()).toEqual(['Disk full ×3']);
  });

  it('trims, and an empty text dismisses the shown notice', () => {
    n.pushNotice('  first  ');
    n.pushNotice('second');
    n.pushNotice('   ');
    expect(texts()).toEqual(['second']);
  });

  it('a ninth error drops the oldest waiting one, never the shown one or an ask', () => {
    n.showError('e0');
    n.showAsk('ask?');
    for (let i = 1; i <= 6; i++) n.showError(`e${i}`);
    expect(texts()).toEqual(['ask?', 'e0', 'e1', 'e2', 'e3', 'e4', 'e5', 'e6']);
    n.showError('e7');
    expect(texts()).toEqual(['ask?', 'e1', 'e2', 'e3', 'e4', 'e5', 'e6', 'e7']);
    n.dismissNotice();
    n.showAsk('again?');
    n.showError('e8');
    expect(n.notices.items).toHaveLength(8);
    expect(texts()[0]).toBe('again?');
  });

  it('an ask replaces a waiting ask and is shown at once', () => {
    n.showError('e1');
    n.showAsk('first?');
    n.showError('e2');
    n.showAsk('second?');
    expect(texts()).toEqual(['second?', 'e1', 'e2']);
    n.clearAskNotices();
    expect(texts()).toEqual(['e1', 'e2']);
  });

  it('a keyed notice replaces its text and keeps its count', () => {
    n.showError('a');
    n.showError('a');
    n.pushNotice('saving failed', 'error', 'save');
    n.pushNotice('saving failed again', 'error', 'save');
    expect(n.hasNotice('save')).toBe(true);
    expect(n.hasNotice('other')).toBe(false);
    expect(texts()).toEqual(['a ×2', 'saving failed again']);
  });

  it.each([
    ['short', 4000],
    ['normal', 8000],
    ['long', 15000],
    ['sometimes', 8000],
    [undefined, 8000],
  ])('notice_duration %s shows a notice for %i ms after it was drawn', async (setting, ms) => {
    n.notices.connectDuration(() => n.noticeDurationMs(setting));
    n.showError('x');
    // The time runs from the first frame after the notice was drawn (a frame is at most ~17 ms here).
    await vi.advanceTimersByTimeAsync(ms);
    expect(texts()).toEqual(['x']);
    await vi.advanceTimersByTimeAsync(20);
    expect(texts()).toEqual([]);
  });

  it('until_dismissed never goes by itself', async () => {
    n.notices.connectDuration(() => n.noticeDurationMs('until_dismissed'));
    n.showError('x');
    await vi.advanceTimersByTimeAsync(3_600_000);
    expect(texts()).toEqual(['x']);
  });

  it('the next notice gets a fresh timer and an earlier timer does nothing', async () => {
    n.notices.connectDuration(() => 4000);
    n.showError('one');
    n.showError('two');
    await vi.advanceTimersByTimeAsync(3000);
    n.dismissNotice(); // 'two' is shown now, with its own 4 s
    await vi.advanceTimersByTimeAsync(1500);
    expect(texts()).toEqual(['two']);
    await vi.advanceTimersByTimeAsync(2600);
    expect(texts()).toEqual([]);
  });

  it('a repeat of the shown notice restarts its time', async () => {
    n.notices.connectDuration(() => 4000);
    n.showError('x');
    await vi.advanceTimersByTimeAsync(3000);
    n.showError('x');
    await vi.advanceTimersByTimeAsync(3000);
    expect(texts()).toEqual(['x ×2']);
    await vi.advanceTimersByTimeAsync(1100);
    expect(texts()).toEqual([]);
  });
});

describe('announcer', () => {
  it('holds a text for 150 ms, so the same text set twice is announced twice', async () => {
    a.announce('Saved.');
    expect(a.liveRegions.polite).toBe('Saved.');
    await vi.advanceTimersByTimeAsync(149);
    expect(a.liveRegions.polite).toBe('Saved.');
    await vi.advanceTimersByTimeAsync(1);
    expect(a.liveRegions.polite).toBe('');
    a.announce('Saved.', 'polite');
    expect(a.liveRegions.polite).toBe('Saved.');
  });

  it('the same text set again while it is still shown is emptied first, then shown again', async () => {
    a.announce('Delete sketch?', 'assertive');
    await vi.advanceTimersByTimeAsync(20);
    a.announce('Delete sketch?', 'assertive');
    expect(a.liveRegions.assertive).toBe('');
    await vi.advanceTimersByTimeAsync(0);
    expect(a.liveRegions.assertive).toBe('Delete sketch?');
    // A newer text set meanwhile wins over the pending repeat.
    a.announce('Delete sketch?', 'assertive');
    a.announce('Sketch deleted.', 'assertive');
    await vi.advanceTimersByTimeAsync(0);
    expect(a.liveRegions.assertive).toBe('Sketch deleted.');
    await vi.advanceTimersByTimeAsync(150);
    expect(a.liveRegions.assertive).toBe('');
  });

  it('any politeness but polite goes to the assertive region, and errors are announced there', () => {
    a.announce('Careful', 'rude');
    expect(a.liveRegions.assertive).toBe('Careful');
    n.showError('Broken');
    expect(a.liveRegions.assertive).toBe('Broken');
    expect(a.liveRegions.polite).toBe('');
  });
});
