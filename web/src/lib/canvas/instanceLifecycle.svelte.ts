// Archiving, retrieving and deleting canvases: the local checks of an archive reason and note, the
// native refusals told apart, and the delete that asks twice before it runs. Its answers: which
// canvases have an archive or retrieve under way, the class of the last refusal, whether a delete is
// running and how far the delete is armed for the current selection.
import {
  ALREADY_ARCHIVED,
  INVALID_ARCHIVE_REASON,
  NOT_ARCHIVED,
  NOT_FOUND,
  NOTE_NOT_MEANINGFUL,
  NOTE_REQUIRED,
  READ_ONLY,
} from '../ipc/commands';
import { errorText, invokeCommand } from '../ipc/invoke';
import { notebookEdited } from '../notebook/notebookEdits';
import { SvelteMap } from 'svelte/reactivity';
import type { InstanceDto } from '../ipc/commands.gen';
import { instanceRecords, type InstanceRecords } from './instanceRecords.svelte';
import { instanceSelection, type InstanceSelection } from './instanceSelection.svelte';

export const DELETE_ARM_MS = 5000;
export const ARCHIVE_NOTE_MAX_BYTES = 1024;
export const ARCHIVE_REASONS = ['superseded', 'wrong', 'irrelevant', 'other'] as const;

export type LifecycleRefusal =
  'local' | 'already_archived' | 'not_archived' | 'read_only' | 'invalid_lifecycle' | 'not_found' | 'unknown';

/** The local archive checks; a refusal text or null. */
export function archiveRefusal(reason: string, note: string | null): string | null {
  if (!(ARCHIVE_REASONS as readonly string[]).includes(reason)) return 'That is not a valid archive reason.';
  const trimmed = note?.trim() ?? '';
  if (reason === 'other' && trimmed === '') return 'The “Other” reason requires a note explaining it.';
  if (reason !== 'other' && trimmed !== '') return 'A note is only meaningful with the “Other” reason.';
  const bytes = new TextEncoder().encode(trimmed).length;
  if (bytes > ARCHIVE_NOTE_MAX_BYTES) return `The note is ${bytes} bytes; the maximum is ${ARCHIVE_NOTE_MAX_BYTES}.`;
  if (/[\u0000\r\n]/.test(trimmed)) return 'A note may not contain line breaks or control characters.';
  return null;
}

export function classifyLifecycleError(text: string): LifecycleRefusal {
  if (text.includes(ALREADY_ARCHIVED)) return 'already_archived';
  if (text.includes(NOT_ARCHIVED)) return 'not_archived';
  if (text.includes(READ_ONLY)) return 'read_only';
  if (text.includes(INVALID_ARCHIVE_REASON) || text.includes(NOTE_REQUIRED) || text.includes(NOTE_NOT_MEANINGFUL))
    return 'invalid_lifecycle';
  if (text.includes(NOT_FOUND)) return 'not_found';
  return 'unknown';
}

export class InstanceLifecycle {
  lifecycleBusy = new SvelteMap<string, true>();
  lifecycleRefusal = $state<LifecycleRefusal | null>(null);
  deleteInFlight = $state(false);
  private armedStage = $state(0);
  private armedEpoch = $state(-1);
  private armTimer: ReturnType<typeof setTimeout> | null = null;
  readonly #records: InstanceRecords;
  readonly #selection: InstanceSelection;

  constructor(records: InstanceRecords, selection: InstanceSelection) {
    this.#records = records;
    this.#selection = selection;
  }

  lifecycleOf(id: string): 'archived' | 'active' | null {
    const l = this.#records.instanceById(id)?.lifecycle;
    return l === 'archived' || l === 'active' ? l : null;
  }
  isLifecycleBusy(id: string): boolean {
    return this.lifecycleBusy.has(id);
  }

  // ── Archive and retrieve ─────────────────────────────────────────────────────────────────────────
  async archive(id: string, reason: string, note: string | null): Promise<boolean> {
    if (this.lifecycleBusy.has(id)) return false;
    const refusal = archiveRefusal(reason, note);
    if (refusal !== null) {
      this.lifecycleRefusal = 'local';
      this.#records.lastError = 'archive: ' + refusal;
      return false;
    }
    const trimmed = note?.trim() ?? '';
    return this.lifecycleCall(id, 'archive', () =>
      invokeCommand('archive_instance', { req: { id, reason, note: trimmed === '' ? null : trimmed } }),
    );
  }
  retrieve(id: string): Promise<boolean> {
    if (this.lifecycleBusy.has(id)) return Promise.resolve(false);
    return this.lifecycleCall(id, 'retrieve', () => invokeCommand('retrieve_instance', { req: { id } }));
  }
  private async lifecycleCall(id: string, op: string, call: () => Promise<InstanceDto>): Promise<boolean> {
    this.lifecycleBusy.set(id, true);
    try {
      this.#records.replaceRecord(await call());
      this.#records.lastError = null;
      this.lifecycleRefusal = null;
      return true;
    } catch (e) {
      this.lifecycleRefusal = classifyLifecycleError(errorText(e));
      this.#records.lastError = `${op}: ` + errorText(e);
      return false;
    } finally {
      this.lifecycleBusy.delete(id);
    }
  }

  // ── Deleting ─────────────────────────────────────────────────────────────────────────────────────
  private async deleteOne(id: string): Promise<string | null> {
    this.#records.cancel(id);
    try {
      await invokeCommand('delete_instance', { req: { id } });
    } catch (e) {
      return errorText(e);
    }
    notebookEdited();
    this.#records.forget(id);
    this.#selection.forgetCanvas(id);
    return null;
  }
  /** Deletes one canvas; answers whether it was deleted. */
  async remove(id: string): Promise<boolean> {
    if (this.#selection.isSelected(id)) this.#selection.setSelection(this.#selection.selection.filter((s) => s !== id));
    const failure = await this.deleteOne(id);
    if (failure !== null) {
      this.#records.lastError = 'remove: ' + failure;
      return false;
    }
    this.#records.lastError = null;
    return true;
  }
  /** Deletes every selected canvas; answers the number of failures, or null when nothing was selected. */
  async removeSelected(): Promise<number | null> {
    const ids = this.#selection.selection.filter((id) => this.#records.instanceById(id) !== undefined);
    if (this.#selection.selection.length === 0) return null;
    let failures = 0;
    for (const id of ids) {
      const failure = await this.deleteOne(id);
      if (failure !== null) {
        failures++;
        this.#records.lastError = 'removeSelected: ' + failure;
      }
    }
    this.#selection.setSelection([]);
    if (failures === 0) this.#records.lastError = null;
    return failures;
  }
  armDelete(stage: number): void {
    if (this.armTimer !== null) clearTimeout(this.armTimer);
    this.armTimer = null;
    if (stage <= 0) {
      this.armedStage = 0;
      return;
    }
    this.armedStage = stage;
    this.armedEpoch = this.#selection.selectionEpoch;
    this.armTimer = setTimeout(() => {
      this.armTimer = null;
      this.armedStage = 0;
    }, DELETE_ARM_MS);
  }
  disarmDelete(): void {
    this.armDelete(0);
  }
  get deleteArmedStage(): number {
    return this.armedEpoch === this.#selection.selectionEpoch ? this.armedStage : 0;
  }
}

export const instanceLifecycle = new InstanceLifecycle(instanceRecords, instanceSelection);
