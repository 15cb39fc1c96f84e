// Drop routing with an injected page context, the drop retry rule, the failure texts, the toast,
// the picture size fit and the router's subscription to the webview's drops.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, installFakeShell, type FakeShell } from './fakeShell';

type Router = typeof import('../../src/lib/drop/router');
type DropImport = typeof import('../../src/lib/ipc/dropImport');
type Toast = typeof import('../../src/lib/status/toast.svelte');
type Notices = typeof import('../../src/lib/status/notices.svelte');

let R: Router;
let D: DropImport;
let T: Toast;
let N: Notices;
let shell: FakeShell;

// A content element at (100, 50) of 600 × 400 CSS pixels; the document's hit test is stubbed.
const contentEl = {
  getBoundingClientRect: () => ({ left: 100, top: 50, right: 700, bottom: 450, width: 600, height: 400 }),
  contains: (el: unknown) => el === inside,
};
const inside = { id: 'inside' };
const outside = { id: 'outside' };
let hitAt: (x: number, y: number) => unknown = (x, y) =>
  x >= 100 && x <= 700 && y >= 50 && y <= 450 ? inside : outside;
const context = (pageId: string | null = 'page-1') => ({
  getPageId: () => pageId,
  getContentEl: () => contentEl as unknown as HTMLElement,
});

beforeEach(async () => {
  vi.useFakeTimers();
  vi.resetModules();
  shell = installFakeShell({}, { devicePixelRatio: 1 });
  vi.stubGlobal('document', { elementFromPoint: (x: number, y: number) => hitAt(x, y) });
  R = await import('../../src/lib/drop/router');
  D = await import('../../src/lib/ipc/dropImport');
  T = await import('../../src/lib/status/toast.svelte');
  N = await import('../../src/lib/status/notices.svelte');
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  hitAt = (x, y) => (x >= 100 && x <= 700 && y >= 50 && y <= 450 ? inside : outside);
});

const errors = () => N.notices.items.map((n) => n.text);

describe('classifyDroppedPath', () => {
  it.each([
    ['/p/A.JPG', 'image'],
    ['/p/b.ICS', 'calendar'],
    ['/p/c.Json', 'database'],
    ['/p/d.ical.png', 'image'],
    ['/p/e.png.ics', 'calendar'],
    ['/p/f.tar.gz', 'unknown'],
    ['/p/no-dot', 'unknown'],
    ['/p/g.ical', 'calendar'],
    ['/p/h.csv', 'database'],
    ['/p/i.jpeg', 'image'],
    ['/p/j.webp', 'image'],
    ['/p/k.gif', 'image'],
    ['/p/l.txt', 'unknown'],
  ])('%s is %s', (path, kind) => expect(R.classifyDroppedPath(path)).toBe(kind));
});

describe('routeDrop', () => {
  function recorder(placed = true) {
    const calls: { paths: string[]; placement: unknown }[] = [];
    const handler = async (paths: string[], placement: unknown) => {
      calls.push({ paths, placement });
      return {
        placed: placed ? paths.length : 0,
        okMsg: `${paths.length} ok`,
        errors: placed ? [] : paths.map((p) => `failed ${p}`),
      };
    };
    return { calls, handler };
  }

  it('calls the kinds in the order image, calendar, database, with the placement, and toasts the first success', async () => {
    const order: string[] = [];
    const image = recorder();
    const calendar = recorder();
    const database = recorder();
    R.registerDropHandler('database', async (p, pl) => (order.push('database'), database.handler(p, pl)), context());
    R.registerDropHandler('calendar', async (p, pl) => (order.push('calendar'), calendar.handler(p, pl)), context());
    R.registerDropHandler('image', async (p, pl) => (order.push('image'), image.handler(p, pl)), context());
    await R.routeDrop({
      paths: ['/x/t.csv', '/x/c.ics', '/x/a.png', '/x/n.txt', '/x/b.gif'],
      position: { x: 300, y: 150 },
    });
    expect(order).toEqual(['image', 'calendar', 'database']);
    expect(image.calls).toEqual([
      { paths: ['/x/a.png', '/x/b.gif'], placement: { baseX: 200, baseY: 100, maxWidth: 600 } },
    ]);
    expect(T.toast.current).toEqual({ msg: '2 ok', kind: 'ok' });
    expect(errors()).toEqual([]);
  });

  it('shows the unknown-only text once, and nothing for unknowns beside supported files', async () => {
    const image = recorder();
    R.registerDropHandler('image', image.handler, context());
    await R.routeDrop({ paths: ['/x/a.txt', '/x/b.doc'], position: { x: 300, y: 150 } });
    expect(errors()).toEqual([R.UNSUPPORTED_TEXT]);
    await R.routeDrop({ paths: ['/x/a.txt', '/x/p.png'], position: { x: 300, y: 150 } });
    expect(errors()).toEqual([R.UNSUPPORTED_TEXT]);
    expect(image.calls).toHaveLength(1);
  });

  it('with no page asks for one, wherever the drop lands', async () => {
    R.registerDropHandler('image', recorder().handler, context(null));
    await R.routeDrop({ paths: ['/x/a.png'], position: { x: 5000, y: 5000 } });
    expect(errors()).toEqual(['Select a page first, then drop the file onto it.']);
  });

  it('ignores a drop outside the content and files whose kind has no handler', async () => {
    const image = recorder();
    R.registerDropHandler('image', image.handler, context());
    await R.routeDrop({ paths: ['/x/a.png'], position: { x: 20, y: 20 } });
    await R.routeDrop({ paths: ['/x/c.ics'], position: { x: 300, y: 150 } });
    expect(image.calls).toEqual([]);
    expect(errors()).toEqual([]);
  });

  it('routes (400, 300) at pixel ratio 2 at (200, 150)', async () => {
    vi.stubGlobal('window', { devicePixelRatio: 2 });
    const seen: [number, number][] = [];
    hitAt = (x, y) => (seen.push([x, y]), inside);
    const image = recorder();
    R.registerDropHandler('image', image.handler, context());
    await R.routeDrop({ paths: ['/x/a.png'], position: { x: 400, y: 300 } });
    expect(seen).toEqual([[200, 150]]);
    expect(image.calls[0]!.placement).toEqual({ baseX: 100, baseY: 100, maxWidth: 600 });
  });

  it('without a hit element uses the content rectangle, edges included', async () => {
    hitAt = () => null;
    const image = recorder();
    R.registerDropHandler('image', image.handler, context());
    await R.routeDrop({ paths: ['/x/a.png'], position: { x: 700, y: 450 } });
    await R.routeDrop({ paths: ['/x/a.png'], position: { x: 701, y: 450 } });
    expect(image.calls).toHaveLength(1);
  });

  it('shows every failure in kind and file order and toasts the first kind that placed something', async () => {
    R.registerDropHandler('image', recorder(false).handler, context());
    R.registerDropHandler('calendar', recorder(true).handler, context());
    await R.routeDrop({ paths: ['/x/b.gif', '/x/c.ics', '/x/a.png'], position: { x: 300, y: 150 } });
    expect(errors()).toEqual(['failed /x/b.gif', 'failed /x/a.png']);
    expect(T.toast.current?.msg).toBe('1 ok');
  });
});

describe('the handlers', () => {
  it('cascade files 16 px apart and count successes, with the kind\u2019s texts', async () => {
    const at: unknown[] = [];
    const handler = R.makeDropHandler(
      'image',
      () => 'page-1',
      async (path, pageId, pos) => {
        at.push([path, pageId, pos]);
        return path.includes('bad') ? { ok: false, reason: 'photo too large' } : { ok: true, dto: {} };
      },
    );
    const result = await handler(['/a.png', '/bad.png', '/c.png'], { baseX: 10, baseY: 20, maxWidth: 300 });
    expect(at).toEqual([
      ['/a.png', 'page-1', { x: 10, y: 20, maxWidth: 300 }],
      ['/bad.png', 'page-1', { x: 26, y: 36, maxWidth: 300 }],
      ['/c.png', 'page-1', { x: 42, y: 52, maxWidth: 300 }],
    ]);
    expect(result).toEqual({ placed: 2, errors: ["Couldn't add image: file is too large."], okMsg: '2 images added.' });
    const one = R.makeDropHandler(
      'database',
      () => 'p',
      async () => ({ ok: true, dto: {} }),
    );
    expect((await one(['/t.csv'], { baseX: 0, baseY: 0, maxWidth: 0 })).okMsg).toBe('Data table added.');
    const none = R.makeDropHandler(
      'calendar',
      () => null,
      async () => ({ ok: true, dto: {} }),
    );
    expect(await none(['/c.ics'], { baseX: 0, baseY: 0, maxWidth: 0 })).toEqual({ placed: 0, errors: [] });
  });

  it.each([
    ['image', 'photo not from a drop event', "Couldn't add image: the drop wasn't recognized — please try again."],
    ['image', 'No Active Notebook', 'Open a notebook before adding a picture.'],
    ['image', 'file TOO LARGE', "Couldn't add image: file is too large."],
    ['image', 'too many pixels', "Couldn't add image: dimensions too large."],
    ['image', 'unsupported mime', "Couldn't add: unsupported image type (use PNG, JPEG, WebP, or GIF)."],
    ['image', 'source unavailable', "Couldn't add: the file is unavailable."],
    ['image', 'boom', "Couldn't add the dropped image."],
    ['calendar', 'ics not from a drop event', "Couldn't add calendar: the drop wasn't recognized — please try again."],
    ['calendar', 'no active notebook', 'Open a notebook before adding a calendar.'],
    ['calendar', 'calendar too large', "Couldn't add calendar: file is too large."],
    ['calendar', 'parse error at line 3', "Couldn't add: the .ics file couldn't be read."],
    ['calendar', 'not_a_calendar', "Couldn't add: that doesn't look like a calendar (.ics) file."],
    ['calendar', 'file not found', "Couldn't add: the file is unavailable."],
    ['calendar', 'boom', "Couldn't add the dropped calendar."],
    [
      'database',
      'dataset not from a drop event',
      "Couldn't add data table: the drop wasn't recognized — please try again.",
    ],
    ['database', 'no active notebook', 'Open a notebook before adding a data table.'],
    ['database', 'too large', "Couldn't add: the file is too large."],
    ['database', 'path must be .csv or .json', "Couldn't add: only .csv and .json data files are supported."],
    ['database', 'no_columns', "Couldn't add: the data file couldn't be read."],
    ['database', 'unavailable', "Couldn't add: the file is unavailable."],
    ['database', 'boom', "Couldn't add the dropped data file."],
  ] as const)('%s: %j', (kind, reason, text) => expect(D.dropFailureText(kind, reason)).toBe(text));
});

describe('the drop retry rule', () => {
  it('retries exactly once, at least 120 ms later, only for "not from a drop event"', async () => {
    const times: number[] = [];
    let answers = ['dataset not from a drop event', null];
    const call = () => {
      times.push(Date.now());
      const next = answers.shift();
      return next ? Promise.reject(next) : Promise.resolve({ id: 't' });
    };
    const pending = D.importWithDropRetry(call);
    await vi.advanceTimersByTimeAsync(119);
    expect(times).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(await pending).toEqual({ ok: true, dto: { id: 't' } });
    expect(times[1]! - times[0]!).toBeGreaterThanOrEqual(120);

    answers = ['photo not from a drop event', 'photo not from a drop event', null];
    times.length = 0;
    const twice = D.importWithDropRetry(call);
    await vi.advanceTimersByTimeAsync(500);
    expect(await twice).toEqual({ ok: false, reason: 'photo not from a drop event' });
    expect(times).toHaveLength(2);

    answers = ['no active notebook', null];
    times.length = 0;
    expect(await D.importWithDropRetry(call)).toEqual({ ok: false, reason: 'no active notebook' });
    expect(times).toHaveLength(1);
  });
});

describe('toast', () => {
  it('a newer toast replaces the older one and stays a full 4,000 ms', async () => {
    T.showToast('Image added.', 'ok');
    await vi.advanceTimersByTimeAsync(3000);
    T.showToast('Calendar added.', 'ok');
    await vi.advanceTimersByTimeAsync(3999);
    expect(T.toast.current).toEqual({ msg: 'Calendar added.', kind: 'ok' });
    await vi.advanceTimersByTimeAsync(1);
    expect(T.toast.current).toBeNull();
  });
});

describe('fitPictureSize', () => {
  it.each([
    [1000, 500, 600, 600, 300],
    [400, 300, 600, 400, 300],
    [400.4, 300.6, 600, 400, 301],
    [0, 500, 600, 240, 240],
    [1000, 0, 600, 240, 240],
    [Number.NaN, 10, 600, 240, 240],
    [0, 0, 100, 100, 100],
    [800, 400, 0, 240, 120],
    [5000, 1, 600, 600, 1],
  ])('%s × %s on %s gives %s × %s', (w, h, max, width, height) => {
    expect(D.fitPictureSize(w, h, max)).toEqual({ width, height });
  });
});

describe('listening', () => {
  it('subscribes with the first handler and leaves no listener once the last one goes', async () => {
    const off1 = R.registerDropHandler('image', async () => ({ placed: 0, errors: [] }), context());
    const off2 = R.registerDropHandler('calendar', async () => ({ placed: 0, errors: [] }), context());
    await vi.advanceTimersByTimeAsync(0);
    expect(shell.listeners.get('drag-drop')).toHaveLength(1);
    off1();
    off1();
    expect(shell.listeners.get('drag-drop')).toHaveLength(1);
    off2();
    expect(shell.listeners.get('drag-drop')).toHaveLength(0);
  });

  it('ends a subscription that completes after the last handler already went', async () => {
    const made = deferred<() => void>();
    const ended = vi.fn();
    vi.stubGlobal('window', { devicePixelRatio: 1, __quillstow: { listen: () => made.promise } });
    const off = R.registerDropHandler('image', async () => ({ placed: 0, errors: [] }), context());
    off();
    made.resolve(ended);
    await vi.advanceTimersByTimeAsync(0);
    expect(ended).toHaveBeenCalledTimes(1);
  });

  it('passes only drop events to the router', async () => {
    const seen: string[][] = [];
    R.registerDropHandler('image', async (paths) => (seen.push(paths), { placed: 0, errors: [] }), context());
    await vi.advanceTimersByTimeAsync(0);
    shell.emit('drag-drop', { payload: { type: 'over', paths: ['/x/a.png'], position: { x: 300, y: 150 } } });
    shell.emit('drag-drop', { payload: { type: 'drop', paths: ['/x/b.png'], position: { x: 300, y: 150 } } });
    shell.emit('drag-drop', { type: 'drop', paths: ['/x/c.png'], position: { x: 300, y: 150 } });
    await vi.advanceTimersByTimeAsync(0);
    expect(seen).toEqual([['/x/b.png'], ['/x/c.png']]);
  });
});
