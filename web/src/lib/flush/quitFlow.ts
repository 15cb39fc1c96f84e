// The quit flow: the page takes over the window's close request, flushes every registered store
// within 4 s, and then closes (recording the shutdown) or, once, keeps the window open when edits
// could not be written.
import { flushAllStores } from './registry';
import { pageBridge, type CloseRequestedEvent } from '../ipc/bridge';
import { errorText, invokeCommand } from '../ipc/invoke';

export const QUIT_FLUSH_LIMIT_MS = 4000;

export interface QuitFlushResult {
  ok: boolean;
  failed: string[];
  timedOut: boolean;
}

export interface QuitDecision {
  action: 'close' | 'stay';
  result: QuitFlushResult;
}

export interface QuitHandlers {
  onStay: (result: QuitFlushResult) => void;
  onClosing: (result: QuitFlushResult) => void | Promise<void>;
  onDestroyFailed: (error: unknown) => void;
}

let busy = false;
let refusedOnce = false;
let quitFlush: Promise<QuitFlushResult> | null = null;

/** One flush for all concurrent callers, raced against the 4 s limit. */
export function flushForQuit(): Promise<QuitFlushResult> {
  if (quitFlush !== null) return quitFlush;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<QuitFlushResult>((resolve) => {
    timer = setTimeout(() => resolve({ ok: false, failed: [], timedOut: true }), QUIT_FLUSH_LIMIT_MS);
  });
  const flush = flushAllStores().then(
    (result): QuitFlushResult => ({ ok: result.ok, failed: result.failed, timedOut: false }),
    (error): QuitFlushResult => ({ ok: false, failed: ['shutdown:' + errorText(error)], timedOut: false }),
  );
  const shared = Promise.race([flush, limit]).finally(() => {
    clearTimeout(timer);
    quitFlush = null;
  });
  quitFlush = shared;
  return shared;
}

export async function decideQuit(): Promise<QuitDecision> {
  const result = await flushForQuit();
  if (result.ok || result.timedOut || refusedOnce) return { action: 'close', result };
  refusedOnce = true;
  return { action: 'stay', result };
}

async function handleCloseRequest(handlers: QuitHandlers, destroyWindow: () => Promise<void> | void): Promise<void> {
  busy = true;
  const decision = await decideQuit();
  if (decision.action === 'stay') {
    try {
      await invokeCommand('quit_gate_refused');
    } catch {
      // The watchdog only matters when the page dies before the next close; nothing to tell.
    }
    try {
      handlers.onStay(decision.result);
    } catch {
      // The window stays open either way.
    }
    busy = false;
    return;
  }
  try {
    await handlers.onClosing(decision.result);
  } catch {
    // Closing goes ahead whatever the record step did.
  }
  try {
    await destroyWindow();
  } catch (error) {
    busy = false;
    try {
      handlers.onDestroyFailed(error);
    } catch {
      // Nothing more can be done for the user here.
    }
  }
}

/**
 * Takes over the window's close request. Outside the shell (no page bridge) nothing is installed.
 * Answers the function that stops listening.
 */
export async function installQuitFlow(handlers: QuitHandlers): Promise<() => void> {
  const bridge = pageBridge();
  const nothing = () => {};
  if (bridge === null || typeof bridge.listen !== 'function' || typeof bridge.destroyWindow !== 'function')
    return nothing;
  try {
    const unlisten = await bridge.listen('close-requested', (event: CloseRequestedEvent) => {
      // Before anything is awaited, so the shell never closes the window by itself.
      event.preventDefault();
      if (busy) return;
      void handleCloseRequest(handlers, () => bridge.destroyWindow());
    });
    return typeof unlisten === 'function' ? unlisten : nothing;
  } catch {
    return nothing;
  }
}
