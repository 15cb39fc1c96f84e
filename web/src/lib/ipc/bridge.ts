// The shell's page bridge `window.__quillstow`: its shape, and the one accessor the quit flow, the
// drop router and the dialogs use. Commands go only through invokeCommand (invoke.ts).

export type Unlisten = () => void;

export interface CloseRequestedEvent {
  preventDefault(): void;
}

export interface DialogOpenOptions {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
}

export interface DialogSaveOptions {
  title?: string;
  defaultPath?: string;
}

export interface QuillstowBridge {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: 'close-requested', handler: (event: CloseRequestedEvent) => void): Unlisten | Promise<Unlisten>;
  listen(event: 'drag-drop', handler: (event: unknown) => void): Unlisten | Promise<Unlisten>;
  destroyWindow(): Promise<void> | void;
  dialog: {
    open(options: DialogOpenOptions): Promise<string | string[] | null>;
    save(options: DialogSaveOptions): Promise<string | null>;
  };
}

declare global {
  interface Window {
    __quillstow?: QuillstowBridge;
  }
}

/** The bridge, or null when the page runs outside the shell (a plain browser, a unit test). */
export function pageBridge(): QuillstowBridge | null {
  if (typeof window === 'undefined') return null;
  const bridge = window.__quillstow;
  return bridge !== null && typeof bridge === 'object' ? bridge : null;
}
