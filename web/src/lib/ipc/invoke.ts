// The page's single command wrapper: every store reaches the native side through invokeCommand.
// It adds nothing: no retry, no time limit, no logging, no conversion of replies or errors. Its
// name, argument and reply types come from the command map (commands.ts).
import type { ArgList, CommandName, ReplyOf } from './commands';

/** Rejection text when the page runs without the shell's bridge. */
export const NO_BRIDGE_ERROR = 'command channel unavailable: the page is not running inside QuillStow';

export function invokeCommand<K extends CommandName>(name: K, ...rest: ArgList<K>): Promise<ReplyOf<K>> {
  const args = rest[0] as Record<string, unknown> | undefined;
  const page = typeof window === 'undefined' ? undefined : window;
  if (!page?.__quillstow || typeof page.__quillstow.invoke !== 'function') {
    return Promise.reject(NO_BRIDGE_ERROR);
  }
  // Without an argument object the shell sends an empty one.
  const reply = args === undefined ? page.__quillstow.invoke(name) : page.__quillstow.invoke(name, args);
  return reply as Promise<ReplyOf<K>>;
}

/** A command's rejection as text, for the stores' `lastError` ("loadApp: " + errorText(e)). */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  if (error !== null && typeof error === 'object') {
    try {
      return JSON.stringify(error);
    } catch {
      return String(error);
    }
  }
  return String(error);
}
