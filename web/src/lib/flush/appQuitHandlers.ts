// What the application root does at the three turns of the quit flow.
import { invokeCommand } from '../ipc/invoke';
import { showError } from '../status/notices.svelte';
import type { QuitFlushResult, QuitHandlers } from './quitFlow';

export const QUIT_STAY_TEXT =
  'Quit cancelled — some changes could not be saved (your work is kept). Resolve the error and quit again; the next quit will close either way.';
export const QUIT_DESTROY_FAILED_TEXT =
  'Your work is saved — but the app could not close its own window. Nothing is lost; force-quitting is safe.';

export const appQuitHandlers: QuitHandlers = {
  onStay: () => showError(QUIT_STAY_TEXT),
  onClosing: async (result: QuitFlushResult) => {
    try {
      await invokeCommand('record_shutdown', {
        req: { flush_ok: result.ok, failed_stores: result.failed.length, timed_out: result.timedOut },
      });
    } catch {
      // Counts as "no notebook was open"; the native side records the shutdown itself at exit.
    }
  },
  onDestroyFailed: (error: unknown) => {
    showError(QUIT_DESTROY_FAILED_TEXT);
    console.error('[App] canvas.shutdown.destroy_failed', error);
  },
};
