// What a canvas's own view adds to its frame's gestures, by instance id: panning the content while
// the frame pans, and suspending the frame's gestures while the view takes the pointer itself.

export interface FrameHooks {
  suppressed?: () => boolean;
  onLivePan?: (dx: number, dy: number) => void;
  onPanCommit?: () => void;
}

export const frameHooks = new Map<string, FrameHooks>();

export function setFrameHooks(id: string, hooks: FrameHooks): () => void {
  frameHooks.set(id, hooks);
  return () => {
    if (frameHooks.get(id) === hooks) frameHooks.delete(id);
  };
}
