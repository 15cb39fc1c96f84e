// The restore panel of the launch screen: a folder or a saved destination, its generations, the one
// chosen, the parent folder and the new notebook's folder name, the restore itself, and the offer to
// open the restored notebook (which then joins the recent notebooks).
import { invokeCommand } from '../ipc/invoke';
import { shellDialogs, type PickerDialogs } from '../picker/picker.svelte';
import { appSettings, type AppSettingsStore } from '../settings/appSettings.svelte';
import { tree, type TreeStore } from '../tree/tree.svelte';
import type { DestinationRef, GenerationListReply, GenerationRowDto, RestoreReply } from './backupTypes';
import { DestinationAccess, lockedListing } from './destinationAccess.svelte';

/** Every generation of the listing, newest first, whichever notebook it belongs to. */
export function allGenerations(list: GenerationListReply | null): GenerationRowDto[] {
  if (list === null) return [];
  return [...list.generations, ...list.other_notebooks.generations].sort((a, b) => b.created_at - a.created_at);
}

export class RestorePanelStore extends DestinationAccess {
  generations = $state.raw<GenerationListReply | null>(null);
  chosen = $state<string | null>(null);
  parentDir = $state<string | null>(null);
  folderName = $state('');
  restored = $state.raw<RestoreReply | null>(null);

  constructor(
    private readonly settings: AppSettingsStore = appSettings,
    private readonly trees: TreeStore = tree,
    private readonly dialogs: PickerDialogs = shellDialogs,
  ) {
    super();
  }

  get rows(): GenerationRowDto[] {
    return allGenerations(this.generations);
  }

  get canRestore(): boolean {
    return (
      this.destination !== null &&
      this.chosen !== null &&
      this.parentDir !== null &&
      this.folderName.trim() !== '' &&
      this.busy === null
    );
  }

  async start(): Promise<void> {
    await this.refreshSaved();
  }

  async chooseFolder(): Promise<void> {
    if (this.busy !== null) return;
    const path = await this.dialogs.openFolder({ title: 'Choose the backup folder to restore from' });
    if (path) await this.useDestination({ kind: 'path', path });
  }

  async useDestination(destination: DestinationRef): Promise<void> {
    this.destination = destination;
    this.resetDestinationState();
    this.chosen = null;
    this.restored = null;
    this.generations = null;
    await this.list();
  }

  async list(): Promise<void> {
    const destination = this.destination;
    if (destination === null) return;
    await this.run('list', async () => {
      this.generations = await invokeCommand('list_backup_generations', { req: { destination } });
    });
    // A locked destination lists nothing it can read: it asks to be unlocked instead.
    if (lockedListing(this.generations)) this.locked = true;
    const ids = this.rows.map((r) => r.id);
    if (this.chosen !== null && !ids.includes(this.chosen)) this.chosen = null;
  }

  protected override async afterUnlock(): Promise<void> {
    await this.list();
  }

  async chooseParent(): Promise<void> {
    if (this.busy !== null) return;
    const path = await this.dialogs.openFolder({ title: 'Choose where the restored notebook goes' });
    if (path) this.parentDir = path;
  }

  async restore(): Promise<void> {
    const { destination, chosen, parentDir } = this;
    if (!this.canRestore || destination === null || chosen === null || parentDir === null) return;
    const req = { destination, generation_id: chosen, into_parent_dir: parentDir, folder_name: this.folderName };
    const ok = await this.run(
      'restore',
      async () => {
        this.restored = await invokeCommand('restore_backup_generation', { req });
      },
      () => this.restore(),
    );
    if (ok) this.succeed(`Restored into ${this.restored!.restored_path}.`);
  }

  /** Forgets the destination, the choices and the result: the panel as the launch screen first shows it. */
  reset(): void {
    this.clearSecrets();
    this.destination = null;
    this.resetDestinationState();
    this.generations = null;
    this.chosen = null;
    this.parentDir = null;
    this.folderName = '';
    this.restored = null;
  }

  /** Opens the restored notebook and records it among the recent notebooks. */
  async openRestored(): Promise<void> {
    const path = this.restored?.restored_path;
    if (!path || this.busy !== null) return;
    this.busy = 'open';
    try {
      const outcome = await this.trees.openExistingNotebook(path);
      if (outcome === 'switched') await this.settings.recordRecentBundle(path);
    } finally {
      this.busy = null;
    }
  }
}

export const restorePanel = new RestorePanelStore();
