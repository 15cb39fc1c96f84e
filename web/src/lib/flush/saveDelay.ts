// How long a debounced save of edits still waits: until the edits pause for the debounce, but never
// longer than the maximum wait since the oldest edit it holds. A debounce alone restarts on every
// key, so steady typing was never saved and a crash of the page lost all of it; with the maximum
// wait a crash loses at most the last two seconds.
export const SAVE_MAX_WAIT_MS = 2000;

/** The delay for a save whose oldest unsaved edit came at `firstEditAt`, asked at `now`. */
export function saveDelay(firstEditAt: number, now: number, debounceMs: number, maxWaitMs = SAVE_MAX_WAIT_MS): number {
  return Math.max(0, Math.min(debounceMs, firstEditAt + maxWaitMs - now));
}
