// The calendar store against a fake shell: loads guarded by generation, a failed load keeping what
// was cached, the new canvas's rectangle, imports with their retry and failure texts, the pick's
// cancel, and forgetting a deleted canvas.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, installFakeShell } from './fakeShell';
import type { CalendarEventDto } from '../../src/lib/ipc/commands.gen';

type StoreModule = typeof import('../../src/lib/calendar/calendarStore.svelte');
let S: StoreModule;
let D: typeof import('../../src/lib/ipc/dropImport');

beforeEach(async () => {
  vi.resetModules();
  S = await import('../../src/lib/calendar/calendarStore.svelte');
  D = await import('../../src/lib/ipc/dropImport');
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const event = (id: string): CalendarEventDto => ({
  id,
  instance_id: 'c1',
  uid: null,
  summary: id,
  location: '',
  description: '',
  start_utc: 0,
  end_utc: 60,
  all_day: false,
  tzid: null,
  created_at: 0,
  updated_at: 0,
});
const reqOf = (args: Record<string, unknown> | undefined) => args?.req as Record<string, unknown>;

function instances(next = 7) {
  return { loadByPage: vi.fn(async () => []), nextZIndex: vi.fn(() => next) };
}

describe('loading events', () => {
  it('two loads answered in reverse order keep the second load’s events', async () => {
    const answers = [deferred<CalendarEventDto[]>(), deferred<CalendarEventDto[]>()];
    let i = 0;
    installFakeShell({ list_calendar_events: () => answers[i++]!.promise });
    const store = new S.CalendarStore(instances());
    const first = store.loadEvents('c1');
    const second = store.loadEvents('c1');
    answers[1]!.resolve([event('new')]);
    expect((await second).map((e) => e.id)).toEqual(['new']);
    answers[0]!.resolve([event('old')]);
    // The stale answer goes back to its caller as what is cached, and is not stored.
    expect((await first).map((e) => e.id)).toEqual(['new']);
    expect(store.eventsForInstance('c1').map((e) => e.id)).toEqual(['new']);
    expect(store.isLoaded('c1')).toBe(true);
  });

  it('a failed load keeps the cached events and the loaded flag; a stale failure changes nothing', async () => {
    let fail = false;
    const held = deferred<CalendarEventDto[]>();
    let hold = false;
    installFakeShell({
      list_calendar_events: () => {
        if (hold) return held.promise;
        if (fail) throw 'internal: calendar read failed';
        return [event('a'), event('b')];
      },
    });
    const store = new S.CalendarStore(instances());
    await store.loadEvents('c1');
    fail = true;
    expect(await store.loadEvents('c1')).toEqual([]);
    expect(store.lastError).toBe('loadEvents: internal: calendar read failed');
    expect(store.eventsForInstance('c1').map((e) => e.id)).toEqual(['a', 'b']);
    expect(store.isLoaded('c1')).toBe(true);
    expect([store.isLoaded('other'), store.eventsForInstance('other')]).toEqual([false, []]);

    // forget drops both, and a load still on its way for the canvas does not bring them back.
    hold = true;
    const late = store.loadEvents('c1');
    store.forget('c1');
    held.resolve([event('late')]);
    await late;
    expect([store.isLoaded('c1'), store.eventsForInstance('c1')]).toEqual([false, []]);
  });

  it('loadEventDetail answers the record, null, or null with lastError', async () => {
    let answer: unknown = { ...event('x'), url: null };
    installFakeShell({
      get_calendar_event_detail: (args) => {
        if (answer instanceof Error) throw answer.message;
        return reqOf(args).event_id === 'x' ? answer : null;
      },
    });
    const store = new S.CalendarStore(instances());
    expect(await store.loadEventDetail('x')).toMatchObject({ id: 'x', url: null });
    expect(await store.loadEventDetail('nope')).toBeNull();
    answer = new Error('no active notebook');
    expect(await store.loadEventDetail('x')).toBeNull();
    expect(store.lastError).toBe('loadEventDetail: no active notebook');
  });
});

describe('imports', () => {
  it.each([
    [250, 250],
    [0, 360],
    [-5, 360],
    [1000, 360],
    [359.6, 360],
    [200.4, 200],
  ])('maxWidth %d gives a canvas %d wide and 520 high', async (maxWidth, width) => {
    const shell = installFakeShell({
      add_ics: (args) => ({ instance: { id: 'n1', page_id: 'p', ...reqOf(args) }, event_count: 1, skipped_count: 0 }),
      list_calendar_events: () => [],
    });
    const store = new S.CalendarStore(instances(4));
    const outcome = await store.ingestIcs('/tmp/a.ics', 'p', { x: 10.6, y: 20.2, maxWidth });
    expect(outcome.ok).toBe(true);
    expect(reqOf(shell.callsOf('add_ics')[0])).toEqual({
      path: '/tmp/a.ics',
      page_id: 'p',
      x: 11,
      y: 20,
      width,
      height: 520,
      z_index: 4,
      settings: '{}',
    });
  });

  it('a refused drop record is retried once after 120 ms; success reloads the page and the events', async () => {
    vi.useFakeTimers();
    let calls = 0;
    const shell = installFakeShell({
      add_ics: () => {
        if (calls++ === 0) throw 'calendar not from a drop event';
        return { instance: { id: 'n1', page_id: 'p' }, event_count: 2, skipped_count: 0 };
      },
      list_calendar_events: () => [event('a'), event('b')],
    });
    const pages = instances();
    const store = new S.CalendarStore(pages);
    store.lastError = 'older';
    const pending = store.ingestIcs('/tmp/a.ics', 'p', { x: 0, y: 0, maxWidth: 0, zIndex: 2 });
    await vi.advanceTimersByTimeAsync(119);
    expect(shell.callsOf('add_ics')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    const outcome = await pending;
    expect(outcome).toMatchObject({ ok: true, dto: { instance: { id: 'n1' } } });
    expect(reqOf(shell.callsOf('add_ics')[1])).toEqual(reqOf(shell.callsOf('add_ics')[0]));
    expect(reqOf(shell.callsOf('add_ics')[0]).z_index).toBe(2);
    expect(pages.loadByPage).toHaveBeenCalledWith('p');
    expect(store.eventsForInstance('n1')).toHaveLength(2);
    expect(store.lastError).toBeNull();
  });

  it.each([
    ['calendar rejected: file_too_large', "Couldn't add calendar: file is too large."],
    ['calendar rejected: not_found', "Couldn't add: that doesn't look like a calendar (.ics) file."],
    ['calendar parse failed', "Couldn't add: the .ics file couldn't be read."],
    ['calendar source unavailable', "Couldn't add: the file is unavailable."],
    ['no active notebook', 'Open a notebook before adding a calendar.'],
    ['notebook is open read-only', "Couldn't add the dropped calendar."],
  ])('a failure "%s" answers its reason and shows "%s"', async (reason, text) => {
    installFakeShell({
      add_ics: () => {
        throw reason;
      },
    });
    const pages = instances();
    const store = new S.CalendarStore(pages);
    const outcome = await store.ingestIcs('/tmp/a.ics', 'p', { x: 0, y: 0, maxWidth: 0 });
    expect(outcome).toEqual({ ok: false, reason });
    expect(store.lastError).toBe(`ingestIcs: ${reason}`);
    expect(D.dropFailureText('calendar', reason)).toBe(text);
    expect(pages.loadByPage).not.toHaveBeenCalled();
  });

  it('a cancelled pick answers cancelled and leaves lastError; a failed one sets it', async () => {
    let answer: unknown = null;
    const shell = installFakeShell({
      pick_ics: () => {
        if (typeof answer === 'string') throw answer;
        return answer;
      },
      list_calendar_events: () => [],
    });
    const pages = instances(3);
    const store = new S.CalendarStore(pages);
    store.lastError = 'kept';
    expect(await store.pickIcs('p', { x: 40, y: 40, maxWidth: 800 })).toEqual({ ok: true, cancelled: true });
    expect(store.lastError).toBe('kept');
    expect(pages.loadByPage).not.toHaveBeenCalled();
    expect(reqOf(shell.callsOf('pick_ics')[0])).toEqual({
      page_id: 'p',
      x: 40,
      y: 40,
      width: 360,
      height: 520,
      z_index: 3,
      settings: '{}',
    });
    answer = 'calendar rejected: not_a_calendar';
    expect(await store.pickIcs('p', { x: 0, y: 0, maxWidth: 0 })).toEqual({ ok: false, reason: answer });
    expect(store.lastError).toBe('pickIcs: calendar rejected: not_a_calendar');
    answer = { instance: { id: 'n2', page_id: 'p' }, event_count: 0, skipped_count: 0 };
    expect(await store.pickIcs('p', { x: 0, y: 0, maxWidth: 0 })).toMatchObject({
      ok: true,
      dto: { instance: { id: 'n2' } },
    });
    expect([store.lastError, store.isLoaded('n2')]).toEqual([null, true]);
  });
});
