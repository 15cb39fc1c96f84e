// The page's single store of rich-text documents: loads them, saves them 800 ms after the last edit
// (and at the latest 2 s after the first edit not yet saved, however long the typing goes on), keeps each document's failure, its last text that reached the notebook and its reload epoch. The
// saves of one document go out one after another: a save waits until the one before it settled, so a
// slow earlier save can never land after a later one and put older text back.
import { notebookEdited } from '../notebook/notebookEdits';
import { SvelteMap } from 'svelte/reactivity';
import { setStoreFlush } from '../flush/registry';
import { saveDelay } from '../flush/saveDelay';
import { errorText, invokeCommand } from '../ipc/invoke';
import { firstTextOf } from './labels';
import { loadStoredText } from './loader';
import { instanceLinks } from '../canvas/instanceLinks.svelte';

export const SAVE_DEBOUNCE_MS = 800;
/** What the page allows itself; the notebook refuses only above 8,388,608 bytes. */
export const DOC_BUDGET_BYTES = 7_200_000;
export const BUDGET_WARNING = 'rich text document payload approaches the native 8 MiB cap';

export interface DocFailure {
  phase: 'load' | 'save';
  message: string;
}
export interface LoadedDoc {
  data: string | null;
  schemaVersion: number | null;
}

interface WaitingSave {
  text: string;
  done: Promise<boolean>;
}

const encoder = typeof TextEncoder === 'undefined' ? null : new TextEncoder();
function byteLength(text: string): number {
  return encoder ? encoder.encode(text).length : text.length;
}

export class RichTextDocStore {
  lastError = $state<string | null>(null);
  private readonly failures = new SvelteMap<string, DocFailure>();
  private readonly epochs = new SvelteMap<string, number>();
  private readonly good = new Map<string, string>();
  /** A save waiting for its timer; `since` is when its oldest unsaved edit came. */
  private readonly pending = new Map<string, { timer: ReturnType<typeof setTimeout>; text: string; since: number }>();
  /** The last save of each document, sent or waiting: the next one starts after it. */
  private readonly tails = new Map<string, Promise<boolean>>();
  /** A save not yet sent because the one before it is still out; a newer text replaces its text. */
  private readonly waiting = new Map<string, WaitingSave>();

  async loadDoc(id: string): Promise<LoadedDoc> {
    try {
      const reply = await invokeCommand('get_rich_text_instance', { req: { instance_id: id } });
      this.lastError = null;
      this.failures.delete(id);
      if (reply === null) return { data: null, schemaVersion: null };
      return { data: reply.data, schemaVersion: Number(reply.schema_version) };
    } catch (e) {
      this.lastError = 'loadDoc: ' + errorText(e);
      this.failures.set(id, { phase: 'load', message: errorText(e) });
      return { data: null, schemaVersion: null };
    }
  }

  /** A document's first text for a label, leaving every failure record as it is. */
  async peekText(id: string): Promise<string | null> {
    try {
      const reply = await invokeCommand('get_rich_text_instance', { req: { instance_id: id } });
      if (reply === null) return null;
      return firstTextOf(loadStoredText(reply.data).doc);
    } catch {
      return null;
    }
  }

  private sizeCheck(text: string): void {
    if (byteLength(text) > DOC_BUDGET_BYTES) console.warn(BUDGET_WARNING);
  }

  scheduleSave(id: string, text: string): void {
    this.sizeCheck(text);
    const now = Date.now();
    const since = this.pending.get(id)?.since ?? now;
    this.cancel(id);
    const timer = setTimeout(() => void this.flushSave(id, text), saveDelay(since, now, SAVE_DEBOUNCE_MS));
    this.pending.set(id, { timer, text, since });
  }

  flushSave(id: string, text: string): Promise<boolean> {
    this.cancel(id);
    this.sizeCheck(text);
    const queued = this.waiting.get(id);
    if (queued) {
      queued.text = text;
      return queued.done;
    }
    const before = this.tails.get(id) ?? Promise.resolve(true);
    const entry: WaitingSave = { text, done: Promise.resolve(true) };
    entry.done = before.then(() => {
      if (this.waiting.get(id) === entry) this.waiting.delete(id);
      return this.send(id, entry.text);
    });
    this.waiting.set(id, entry);
    this.tails.set(id, entry.done);
    void entry.done.then(() => {
      if (this.tails.get(id) === entry.done) this.tails.delete(id);
    });
    return entry.done;
  }

  private async send(id: string, text: string): Promise<boolean> {
    try {
      await invokeCommand('set_rich_text_instance_doc', { req: { instance_id: id, data: text } });
      notebookEdited();
      this.good.set(id, text);
      this.lastError = null;
      this.failures.delete(id);
      return true;
    } catch (e) {
      this.lastError = 'flushSave: ' + errorText(e);
      this.failures.set(id, { phase: 'save', message: errorText(e) });
      return false;
    }
  }

  /** Sends every pending save now and waits for those already out; true when all reached the notebook. */
  async flushAll(): Promise<boolean> {
    const flushes = [...this.pending].map(([id, { text }]) => this.flushSave(id, text));
    const outcomes = await Promise.all([...flushes, ...this.tails.values()]);
    return outcomes.every((ok) => ok);
  }

  cancel(id: string): void {
    const p = this.pending.get(id);
    if (p) clearTimeout(p.timer);
    this.pending.delete(id);
  }

  hasPending(id: string): boolean {
    return this.pending.has(id);
  }
  failureFor(id: string): DocFailure | null {
    return this.failures.get(id) ?? null;
  }
  clearFailure(id: string): void {
    this.failures.delete(id);
  }
  lastGood(id: string): string | null {
    return this.good.get(id) ?? null;
  }
  requestReload(id: string): void {
    this.epochs.set(id, this.reloadEpochFor(id) + 1);
  }
  reloadEpochFor(id: string): number {
    return this.epochs.get(id) ?? 0;
  }
}

export const richTextDocs = new RichTextDocStore();
setStoreFlush('richTextInstanceDoc', () => richTextDocs.flushAll());
instanceLinks.richTextPeek = (id) => richTextDocs.peekText(id);
