// The queue of cell edits of editable tables: repeated edits of one cell within 600 ms become one
// `update_cell`, the sends of one cell go one after the other (the native side applies overlapping
// sends in the order they take the notebook lock, not the order sent), and a send that failed for a
// passing reason stays pending so the next flush sends it again.
import { setStoreFlush } from '../flush/registry';
import {
  CELL_VALUE_NOT_SCALAR,
  EDIT_TARGET_NOT_FOUND,
  INSTANCE_NOT_EDITABLE,
  INSTANCE_NOT_FOUND,
  INVALID_CELL_VALUE,
  INVALID_EDIT_INPUT,
} from '../ipc/commands';
import { errorText } from '../ipc/invoke';
import { datasetStore } from './datasetStore.svelte';

export const CELL_EDIT_DELAY_MS = 600;

/** Failures after which the cell can no longer be written: reported once and dropped. */
export const CELL_GONE_ERRORS = [
  EDIT_TARGET_NOT_FOUND,
  INSTANCE_NOT_FOUND,
  INSTANCE_NOT_EDITABLE,
  INVALID_EDIT_INPUT,
  INVALID_CELL_VALUE,
  CELL_VALUE_NOT_SCALAR,
];

export interface CellEdit {
  instanceId: string;
  rowId: string;
  colKey: string;
  valueJson: string;
}

interface Pending {
  edit: CellEdit;
  timer: ReturnType<typeof setTimeout> | null;
}

/** What the queue needs of the datasets store. */
export interface CellWriter {
  updateCell(id: string, rowId: string, colKey: string, valueJson: string): Promise<void>;
}

const keyOf = (instanceId: string, rowId: string, colKey: string) => `${instanceId}\0${rowId}\0${colKey}`;

export class CellEditQueue {
  lastError = $state<string | null>(null);
  #pendingCount = $state(0);
  #pending = new Map<string, Pending>();
  /** The last send of each cell still unanswered; the next send of that cell waits for it. */
  #inFlight = new Map<string, Promise<boolean>>();
  #generations = new Map<string, number>();
  #writer: CellWriter;

  constructor(writer: CellWriter = datasetStore) {
    this.#writer = writer;
  }

  #setPending(key: string, entry: Pending | null): void {
    const old = this.#pending.get(key);
    if (old?.timer) clearTimeout(old.timer);
    if (entry) this.#pending.set(key, entry);
    else this.#pending.delete(key);
    this.#pendingCount = this.#pending.size;
  }

  editCell(instanceId: string, rowId: string, colKey: string, valueJson: string): void {
    const key = keyOf(instanceId, rowId, colKey);
    const timer = setTimeout(() => void this.#send(key), CELL_EDIT_DELAY_MS);
    this.#setPending(key, { edit: { instanceId, rowId, colKey, valueJson }, timer });
  }

  flushCell(instanceId: string, rowId: string, colKey: string): Promise<boolean> {
    return this.#send(keyOf(instanceId, rowId, colKey));
  }

  cancelCell(instanceId: string, rowId: string, colKey: string): void {
    this.#setPending(keyOf(instanceId, rowId, colKey), null);
  }

  hasPending(): boolean {
    return this.#pendingCount > 0;
  }

  /** Sends every pending edit at once and waits for those already on their way; true when all were stored. */
  async flushAll(): Promise<boolean> {
    const keys = new Set([...this.#pending.keys(), ...this.#inFlight.keys()]);
    const outcomes = await Promise.all([...keys].map((key) => this.#send(key)));
    return outcomes.every((ok) => ok);
  }

  async flushThen<T>(then: () => T | Promise<T>): Promise<T> {
    await this.flushAll();
    return then();
  }

  /** Sends the cell's pending edit after its previous send has answered; without one, waits for that send. */
  #send(key: string): Promise<boolean> {
    const previous = this.#inFlight.get(key);
    const entry = this.#pending.get(key);
    if (!entry) return previous ?? Promise.resolve(true);
    this.#setPending(key, null);
    const gen = (this.#generations.get(key) ?? 0) + 1;
    this.#generations.set(key, gen);
    const send = (previous ?? Promise.resolve(true)).then(() => this.#write(key, entry.edit, gen));
    this.#inFlight.set(key, send);
    void send.then(() => {
      if (this.#inFlight.get(key) === send) this.#inFlight.delete(key);
    });
    return send;
  }

  async #write(key: string, edit: CellEdit, gen: number): Promise<boolean> {
    try {
      await this.#writer.updateCell(edit.instanceId, edit.rowId, edit.colKey, edit.valueJson);
      if (this.#generations.get(key) === gen) this.lastError = null;
      return true;
    } catch (e) {
      if (this.#generations.get(key) !== gen) return true;
      const text = errorText(e);
      this.lastError = 'updateCell: ' + text;
      const gone = CELL_GONE_ERRORS.some((reason) => text.includes(reason));
      // Kept without a timer: the next flush sends it again, unless a newer edit of the cell came in.
      if (!gone && !this.#pending.has(key)) this.#setPending(key, { edit, timer: null });
      return false;
    }
  }
}

export const cellEditQueue = new CellEditQueue();

setStoreFlush('spreadsheetEdit', () => cellEditQueue.flushAll());
