// The flush registry and the quit decisions, against a fake shell and fake timers.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, installFakeShell, type FakeShell } from './fakeShell';

type Registry = typeof import('../../src/lib/flush/registry');
type QuitFlow = typeof import('../../src/lib/flush/quitFlow');
type Handlers = typeof import('../../src/lib/flush/appQuitHandlers');
type Notices = typeof import('../../src/lib/status/notices.svelte');

let registry: Registry;
let quit: QuitFlow;
let handlers: Handlers;
let notices: Notices;
let shell: FakeShell;

beforeEach(async () => {
  vi.useFakeTimers();
  vi.resetModules();
  shell = installFakeShell({ record_shutdown: () => true, quit_gate_refused: () => null });
  registry = await import('../../src/lib/flush/registry');
  quit = await import('../../src/lib/flush/quitFlow');
  handlers = await import('../../src/lib/flush/appQuitHandlers');
  notices = await import('../../src/lib/status/notices.svelte');
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

async function closeRequest(): Promise<{ prevented: boolean }> {
  const seen = { prevented: false };
  shell.emit('close-requested', { preventDefault: () => (seen.prevented = true) });
  return seen;
}

// Lets the flow run without reaching the notices' own dismissal time.
const settle = () => vi.advanceTimersByTimeAsync(200);

async function installed(): Promise<void> {
  await quit.installQuitFlow(handlers.appQuitHandlers);
}

describe('flushAllStores', () => {
  it('lists failing and throwing entries in table order, then components in registration order', async () => {
    registry.setStoreFlush('spreadsheetEdit', () => false);
    registry.setStoreFlush('instances', () => {
      throw new Error('boom');
    });
    registry.setStoreFlush('richTextInstanceDoc', async () => true);
    registry.registerComponentFlush('b', async () => false);
    registry.registerComponentFlush('a', () => Promise.reject(new Error('x')));
    const result = await registry.flushAllStores();
    expect(result).toEqual({ ok: false, failed: ['instances', 'spreadsheetEdit', 'component:b', 'component:a'] });
  });

  it('starts every flush before awaiting any of them', async () => {
    const started: string[] = [];
    const hold = deferred<boolean>();
    registry.setStoreFlush('instances', () => (started.push('instances'), hold.promise));
    registry.registerComponentFlush('pic', () => (started.push('pic'), true));
    const pending = registry.flushAllStores();
    expect(started).toEqual(['instances', 'pic']);
    hold.resolve(true);
    expect(await pending).toEqual({ ok: true, failed: [] });
  });

  it('keeps a second registration under one name when the first one is removed', async () => {
    const first = registry.registerComponentFlush('table-1', () => false);
    const second = registry.registerComponentFlush('table-1', () => false);
    first();
    expect((await registry.flushAllStores()).failed).toEqual(['component:table-1']);
    second();
    expect((await registry.flushAllStores()).ok).toBe(true);
  });
});

describe('quit flow', () => {
  it('closes with nothing pending: one record_shutdown with flush_ok true, then the window goes', async () => {
    await installed();
    const seen = await closeRequest();
    expect(seen.prevented).toBe(true);
    await vi.runAllTimersAsync();
    expect(shell.callsOf('record_shutdown')).toEqual([{ req: { flush_ok: true, failed_stores: 0, timed_out: false } }]);
    expect(shell.destroyWindow).toHaveBeenCalledTimes(1);
    expect(shell.callsOf('quit_gate_refused')).toEqual([]);
  });

  it('stays once when a store fails, then closes with failed_stores 1', async () => {
    registry.setStoreFlush('richTextInstanceDoc', () => false);
    await installed();
    await closeRequest();
    await settle();
    expect(shell.callsOf('quit_gate_refused')).toEqual([undefined]);
    expect(shell.callsOf('record_shutdown')).toEqual([]);
    expect(shell.destroyWindow).not.toHaveBeenCalled();
    expect(notices.notices.shown?.text).toBe(handlers.QUIT_STAY_TEXT);

    await closeRequest();
    await settle();
    expect(shell.callsOf('quit_gate_refused')).toHaveLength(1);
    expect(shell.callsOf('record_shutdown')).toEqual([
      { req: { flush_ok: false, failed_stores: 1, timed_out: false } },
    ]);
    expect(shell.destroyWindow).toHaveBeenCalledTimes(1);
  });

  it('closes at 4 s when a flush answers only after 5 s', async () => {
    registry.setStoreFlush('instances', () => new Promise((resolve) => setTimeout(() => resolve(true), 5000)));
    await installed();
    await closeRequest();
    await vi.advanceTimersByTimeAsync(3999);
    expect(shell.destroyWindow).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(shell.callsOf('record_shutdown')).toEqual([{ req: { flush_ok: false, failed_stores: 0, timed_out: true } }]);
    expect(shell.destroyWindow).toHaveBeenCalledTimes(1);
  });

  it('two close requests in quick succession give one flush, one decision and one record', async () => {
    const flush = vi.fn(() => new Promise<boolean>((resolve) => setTimeout(() => resolve(true), 100)));
    registry.setStoreFlush('instances', flush);
    await installed();
    const first = await closeRequest();
    const second = await closeRequest();
    await vi.runAllTimersAsync();
    expect(first.prevented && second.prevented).toBe(true);
    expect(flush).toHaveBeenCalledTimes(1);
    expect(shell.callsOf('record_shutdown')).toHaveLength(1);
    expect(shell.destroyWindow).toHaveBeenCalledTimes(1);
  });

  it('a failing record_shutdown still destroys the window', async () => {
    shell = installFakeShell({ record_shutdown: () => Promise.reject('no active notebook') });
    await installed();
    await closeRequest();
    await vi.runAllTimersAsync();
    expect(shell.destroyWindow).toHaveBeenCalledTimes(1);
  });

  it('a window that cannot be destroyed shows the notice, logs, and lets the next close decide again', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    await installed();
    shell.destroyWindow.mockRejectedValueOnce(new Error('gone'));
    await closeRequest();
    await settle();
    expect(notices.notices.shown?.text).toBe(handlers.QUIT_DESTROY_FAILED_TEXT);
    expect(logged).toHaveBeenCalledWith('[App] canvas.shutdown.destroy_failed', expect.any(Error));
    await closeRequest();
    await settle();
    expect(shell.destroyWindow).toHaveBeenCalledTimes(2);
    expect(shell.callsOf('record_shutdown')).toHaveLength(2);
  });

  it('a flush that throws is named shutdown: with its text', async () => {
    vi.doMock('../../src/lib/flush/registry', () => ({ flushAllStores: () => Promise.reject('disk gone') }));
    vi.resetModules();
    const flow = await import('../../src/lib/flush/quitFlow');
    expect(await flow.flushForQuit()).toEqual({ ok: false, failed: ['shutdown:disk gone'], timedOut: false });
    vi.doUnmock('../../src/lib/flush/registry');
  });

  it('outside the shell installs nothing and raises nothing', async () => {
    vi.stubGlobal('window', {});
    const stop = await quit.installQuitFlow(handlers.appQuitHandlers);
    expect(() => stop()).not.toThrow();
    vi.unstubAllGlobals();
    const stop2 = await quit.installQuitFlow(handlers.appQuitHandlers);
    expect(typeof stop2).toBe('function');
  });
});
