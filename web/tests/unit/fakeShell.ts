// A stand-in for the shell's page bridge: answers commands from a table of handlers and keeps the
// log of every call, so the real invokeCommand runs unchanged against it.
import { vi } from 'vitest';

export type CommandHandler = (args: Record<string, unknown> | undefined) => unknown;

export interface FakeShell {
  calls: { name: string; args: Record<string, unknown> | undefined }[];
  callsOf(name: string): (Record<string, unknown> | undefined)[];
  listeners: Map<string, ((event: unknown) => void)[]>;
  emit(event: string, payload: unknown): void;
  destroyWindow: ReturnType<typeof vi.fn>;
}

/** Installs `window.__quillstow` answering each command by its handler (a missing one rejects). */
export function installFakeShell(
  handlers: Record<string, CommandHandler> = {},
  windowExtras: Record<string, unknown> = {},
): FakeShell {
  const calls: FakeShell['calls'] = [];
  const listeners = new Map<string, ((event: unknown) => void)[]>();
  const destroyWindow = vi.fn(async () => {});
  const bridge = {
    invoke: (name: string, args?: Record<string, unknown>) => {
      calls.push({ name, args });
      const handler = handlers[name];
      if (!handler) return Promise.reject(`Command ${name} not found`);
      try {
        return Promise.resolve(handler(args));
      } catch (error) {
        return Promise.reject(error);
      }
    },
    listen: async (event: string, handler: (event: unknown) => void) => {
      listeners.set(event, [...(listeners.get(event) ?? []), handler]);
      return () =>
        listeners.set(
          event,
          (listeners.get(event) ?? []).filter((h) => h !== handler),
        );
    },
    destroyWindow,
    dialog: { open: async () => null, save: async () => null },
  };
  vi.stubGlobal('window', { __quillstow: bridge, devicePixelRatio: 1, ...windowExtras });
  return {
    calls,
    callsOf: (name) => calls.filter((c) => c.name === name).map((c) => c.args),
    listeners,
    emit: (event, payload) => (listeners.get(event) ?? []).forEach((h) => h(payload)),
    destroyWindow,
  };
}

/** A promise with its settle functions, for holding a command's answer. */
export function deferred<T = unknown>(): {
  promise: Promise<T>;
  resolve: (v: T) => void;
  reject: (e: unknown) => void;
} {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
