// The restore panel of the launch screen: a folder or a saved destination, its generations, the one
// chosen, the parent folder and the new notebook's folder name, the restore itself, and the offer to
// open the restored notebook (which then joins the recent notebooks). The destination, the action
// running, its failure and the unlock are the panel's own destination access (restoreAccess).
import { notebookOpening, type NotebookOpening } from '../tree/notebookOpening.svelte';
import { invokeCommand } from '../ipc/invoke';
import { shellDialogs, type PickerDialogs } from '../picker/picker.svelte';
import { appSettings, type AppSettingsStore } from '../settings/appSettings.svelte';
import type { DestinationRef } from './backupTypes';
import type { GenerationListReply, GenerationRowDto, RestoreReply } from '../ipc/commands.gen';
import { DestinationAccess, lockedListing } from './destinationAccess.svelte';

/** Every generation of the listing, newest first, whichever notebook it belongs to. */
export function allGenerations(list: GenerationListReply | null): GenerationRowDto[] {
  if (list === null) return [];
  return [...list.generations, ...list.other_notebooks.generations].sort((a, b) => b.created_at - a.created_at);
}

// Folder names the native side refuses (white space at the ends is trimmed there).
const MAX_FOLDER_NAME = 120;
const NOT_IN_A_NAME = /[\u0000-\u001f\u007f-\u009f/\\]/g;

/** A folder name for a restored generation: its notebook's title and the day it was made. */
export function suggestedFolderName(row: GenerationRowDto): string {
  const made = new Date(row.created_at * 1000);
  const day = [made.getFullYear(), made.getMonth() + 1, made.getDate()].map((n) => String(n).padStart(2, '0'));
  const title = (row.notebook_title ?? '').replace(NOT_IN_A_NAME, ' ').trim() || 'Notebook';
  const tail = ` (restored ${day.join('-')})`;
  const name = title.slice(0, MAX_FOLDER_NAME - tail.length).trim() + tail;
  return name.replace(/^\.+/, '').trim();
}

// The failures that name the chosen parent folder or the typed name: a new choice of either answers
// them, so they go when it changes.
const TARGET_STEPS: ReadonlySet<string> = new Set([
  'restore_target_forbidden',
  'restore_target_not_empty',
  'restore_target_space',
  'restore_name_rejected',
  'destination_unavailable',
]);

export class RestorePanelStore {
  generations = $state.raw<GenerationListReply | null>(null);
  restored = $state.raw<RestoreReply | null>(null);
  #chosen = $state<string | null>(null);
  #parentDir = $state<string | null>(null);
  #folderName = $state('');
  // The name this panel last suggested: replaced by the next suggestion, unlike a typed one.
  #suggested = '';

  get chosen(): string | null {
    return this.#chosen;
  }
  set chosen(id: string | null) {
    this.#chosen = id;
    const row = id === null ? undefined : this.rows.find((r) => r.id === id);
    if (row !== undefined && (this.#folderName.trim() === '' || this.#folderName === this.#suggested)) {
      this.#suggested = suggestedFolderName(row);
      this.#folderName = this.#suggested;
    }
  }

  get parentDir(): string | null {
    return this.#parentDir;
  }
  set parentDir(path: string | null) {
    if (path !== this.#parentDir) this.forgetTargetFailure();
    this.#parentDir = path;
  }

  get folderName(): string {
    return this.#folderName;
  }
  set folderName(name: string) {
    if (name !== this.#folderName) this.forgetTargetFailure();
    this.#folderName = name;
  }

  private forgetTargetFailure(): void {
    if (this.access.failure !== null && TARGET_STEPS.has(this.access.failure.step)) this.access.failure = null;
  }

  constructor(
    private readonly access: DestinationAccess,
    private readonly settings: AppSettingsStore = appSettings,
    private readonly opening: Pick<NotebookOpening, 'openExistingNotebook'> = notebookOpening,
    private readonly dialogs: PickerDialogs = shellDialogs,
  ) {
    access.onUnlocked(() => this.list());
  }

  get rows(): GenerationRowDto[] {
    return allGenerations(this.generations);
  }

  get canRestore(): boolean {
    return (
      this.access.destination !== null &&
      this.chosen !== null &&
      this.parentDir !== null &&
      this.folderName.trim() !== '' &&
      this.access.busy === null
    );
  }

  async start(): Promise<void> {
    await this.access.refreshSaved();
  }

  async chooseFolder(): Promise<void> {
    if (this.access.busy !== null) return;
    const path = await this.dialogs.openFolder({ title: 'Choose the backup folder to restore from' });
    if (path) await this.useDestination({ kind: 'path', path });
  }

  async useDestination(destination: DestinationRef): Promise<void> {
    this.access.destination = destination;
    this.access.resetDestinationState();
    this.chosen = null;
    this.restored = null;
    this.generations = null;
    await this.list();
  }

  async list(): Promise<void> {
    const destination = this.access.destination;
    if (destination === null) return;
    await this.access.run('list', async () => {
      this.generations = await invokeCommand('list_backup_generations', { req: { destination } });
    });
    // A locked destination lists nothing it can read: it asks to be unlocked instead.
    if (lockedListing(this.generations)) this.access.locked = true;
    const ids = this.rows.map((r) => r.id);
    if (this.chosen !== null && !ids.includes(this.chosen)) this.chosen = null;
  }

  async chooseParent(): Promise<void> {
    if (this.access.busy !== null) return;
    const path = await this.dialogs.openFolder({ title: 'Choose where the restored notebook goes' });
    if (path) this.parentDir = path;
  }

  async restore(): Promise<void> {
    const { chosen, parentDir } = this;
    const destination = this.access.destination;
    if (!this.canRestore || destination === null || chosen === null || parentDir === null) return;
    const req = { destination, generation_id: chosen, into_parent_dir: parentDir, folder_name: this.folderName };
    const ok = await this.access.run(
      'restore',
      async () => {
        this.restored = await invokeCommand('restore_backup_generation', { req });
      },
      () => this.restore(),
    );
    if (ok) this.access.succeed(`Restored into ${this.restored!.restored_path}.`);
  }

  /** Forgets the destination, the choices and the result: the panel as the launch screen first shows it. */
  reset(): void {
    this.access.clearSecrets();
    this.access.destination = null;
    this.access.resetDestinationState();
    this.generations = null;
    this.chosen = null;
    this.parentDir = null;
    this.folderName = '';
    this.#suggested = '';
    this.restored = null;
  }

  /** Opens the restored notebook and records it among the recent notebooks. */
  async openRestored(): Promise<void> {
    const path = this.restored?.restored_path;
    if (!path || this.access.busy !== null) return;
    this.access.busy = 'open';
    try {
      const outcome = await this.opening.openExistingNotebook(path);
      if (outcome === 'switched') await this.settings.recordRecentBundle(path);
    } finally {
      this.access.busy = null;
    }
  }
}

/** The restore panel's destination, apart from the backup panel's. */
export const restoreAccess = new DestinationAccess();
export const restorePanel = new RestorePanelStore(restoreAccess);
