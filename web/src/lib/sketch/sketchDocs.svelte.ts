// The page's store of stroke documents (sketch canvases and picture markup), keyed by instance id:
// loads, the outcome of each load (only a document whose load completed writable may be saved),
// the size guard, the 800 ms save debounce (at the latest 2 s after the first stroke not yet saved,
// however long the drawing goes on), and saves of one document sent one after another so
// an older stroke list can never be stored after a newer one.
import { notebookEdited } from '../notebook/notebookEdits';
import { SvelteMap } from 'svelte/reactivity';
import { setStoreFlush } from '../flush/registry';
import { saveDelay } from '../flush/saveDelay';
import { errorText, invokeCommand } from '../ipc/invoke';
import { SAVE_DEBOUNCE_MS, SIZE_LIMIT_BYTES, SIZE_WARNING_BYTES, utf8Length } from './strokeDoc';

export interface LoadOutcome {
  writable: boolean;
  reason: string | null;
}

export interface LoadedDoc {
  data: string | null;
  schemaVersion: number | null;
  ok: boolean;
  /** The command's error text when the load failed. */
  error?: string;
}

interface WaitingSave {
  text: string;
  result: Promise<boolean>;
}

export class SketchDocStore {
  lastError = $state<string | null>(null);
  private outcomes = new SvelteMap<string, LoadOutcome>();
  private capacity = new SvelteMap<string, true>();
  /** A save waiting for its timer; `since` is when its oldest unsaved stroke came. */
  private pending = new Map<string, { timer: ReturnType<typeof setTimeout>; text: string; since: number }>();
  private good = new Map<string, string>();
  private inFlight = new Map<string, Promise<boolean>>();
  private waiting = new Map<string, WaitingSave>();

  async loadDoc(id: string): Promise<LoadedDoc> {
    try {
      const reply = await invokeCommand('get_sketch_instance', { req: { instance_id: id } });
      this.lastError = null;
      if (reply === null || reply === undefined) return { data: null, schemaVersion: null, ok: true };
      const data = typeof reply.data === 'string' ? reply.data : null;
      const schemaVersion = typeof reply.schema_version === 'number' ? reply.schema_version : null;
      return { data, schemaVersion, ok: true };
    } catch (error) {
      this.lastError = 'loadDoc: ' + errorText(error);
      return { data: null, schemaVersion: null, ok: false, error: errorText(error) };
    }
  }

  markLoadOutcome(id: string, outcome: LoadOutcome): void {
    this.outcomes.set(id, { writable: outcome.writable, reason: outcome.reason });
  }
  loadOutcome(id: string): LoadOutcome | undefined {
    return this.outcomes.get(id);
  }
  isWritable(id: string): boolean {
    return this.outcomes.get(id)?.writable === true;
  }
  overCapacity(id: string): boolean {
    return this.capacity.has(id);
  }
  lastGood(id: string): string | undefined {
    return this.good.get(id);
  }

  /** Refuses a save of a document not loaded writable or over the size limit; warns near it. */
  private guard(id: string, text: string): boolean {
    const outcome = this.outcomes.get(id);
    if (outcome?.writable !== true) {
      this.lastError = outcome?.reason
        ? `save refused: ${id} is read-only (${outcome.reason})`
        : `save refused: ${id} has no completed load yet`;
      return false;
    }
    const bytes = utf8Length(text);
    if (bytes > SIZE_LIMIT_BYTES) {
      this.capacity.set(id, true);
      this.lastError = `save refused: sketch doc is ${bytes}B, over the ${SIZE_LIMIT_BYTES}B limit`;
      return false;
    }
    if (this.capacity.has(id)) this.capacity.delete(id);
    if (bytes > SIZE_WARNING_BYTES)
      console.warn(`sketch-instance: payload ~${bytes}B approaches the hard cap (api-host rejects over it)`);
    return true;
  }

  scheduleSave(id: string, text: string): boolean {
    if (!this.guard(id, text)) return false;
    const now = Date.now();
    const since = this.pending.get(id)?.since ?? now;
    this.cancel(id);
    const timer = setTimeout(
      () => {
        this.pending.delete(id);
        void this.flushSave(id, text);
      },
      saveDelay(since, now, SAVE_DEBOUNCE_MS),
    );
    this.pending.set(id, { timer, text, since });
    return true;
  }

  flushSave(id: string, text: string): Promise<boolean> {
    this.cancel(id);
    if (!this.guard(id, text)) return Promise.resolve(false);
    return this.enqueue(id, text);
  }

  /**
   * One save of a document at a time: a save asked while another is in flight waits for it; a
   * newer save asked while one still waits takes its place (both callers get the newer result).
   */
  private enqueue(id: string, text: string): Promise<boolean> {
    const waiting = this.waiting.get(id);
    if (waiting !== undefined) {
      waiting.text = text;
      return waiting.result;
    }
    const running = this.inFlight.get(id);
    if (running === undefined) return this.start(id, text);
    const next: WaitingSave = { text, result: Promise.resolve(false) };
    next.result = running.then(() => {
      this.waiting.delete(id);
      return this.start(id, next.text);
    });
    this.waiting.set(id, next);
    return next.result;
  }

  private start(id: string, text: string): Promise<boolean> {
    const sent = this.send(id, text).finally(() => {
      if (this.inFlight.get(id) === sent) this.inFlight.delete(id);
    });
    this.inFlight.set(id, sent);
    return sent;
  }

  private async send(id: string, text: string): Promise<boolean> {
    try {
      await invokeCommand('set_sketch_instance_doc', { req: { instance_id: id, data: text } });
      notebookEdited();
      this.good.set(id, text);
      this.lastError = null;
      return true;
    } catch (error) {
      this.lastError = 'flushSave: ' + errorText(error);
      return false;
    }
  }

  cancel(id: string): void {
    const pending = this.pending.get(id);
    if (pending === undefined) return;
    clearTimeout(pending.timer);
    this.pending.delete(id);
  }

  /** Sends every pending save at once and waits for the saves already in flight. */
  async flushAll(): Promise<boolean> {
    const flushes = [...this.pending].map(([id, { text }]) => this.flushSave(id, text));
    const running = [...this.waiting.values()].map((w) => w.result).concat([...this.inFlight.values()]);
    const results = await Promise.all([...flushes, ...running]);
    return results.every((ok) => ok);
  }
}

export const sketchDocs = new SketchDocStore();
setStoreFlush('sketchInstanceDoc', () => sketchDocs.flushAll());
