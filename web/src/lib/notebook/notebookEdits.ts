// A pulse the stores give after each change they wrote to the open notebook (text and drawings
// saved, canvases placed, moved or removed, tree rows made, renamed, moved or removed), so that
// what depends on the notebook's age, like the backup's staleness, is asked again.
type Listener = () => void;

const listeners = new Set<Listener>();

export function notebookEdited(): void {
  for (const listener of [...listeners]) listener();
}

/** Calls back after every change; answers the stop function. */
export function onNotebookEdited(listener: Listener): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}
