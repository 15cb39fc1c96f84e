// The backup panel's actions on the chosen destination: the start that reads the remembered folder,
// choosing a folder (remembered in the application settings) or a saved destination, backing up,
// verifying, deleting a generation, the reclaim-mark rebuild and erasing a rollback copy. Each ends in
// the destination's status or failure; what it leaves to show (the run, the verification, the
// rebuild) is in the listings.
import { flushAllStores } from '../flush/registry';
import type { DeleteGenerationReply } from '../ipc/commands.gen';
import { invokeCommand } from '../ipc/invoke';
import { shellDialogs, type PickerDialogs } from '../picker/picker.svelte';
import { appSettings, type AppSettingsStore } from '../settings/appSettings.svelte';
import { backupEncryption, type BackupEncryption } from './backupEncryption.svelte';
import { backupListings, type BackupListings } from './backupListings.svelte';
import { runSummary } from './backupText';
import { formatBytes, type DestinationRef } from './backupTypes';
import { backupAccess, type DestinationAccess } from './destinationAccess.svelte';

export class BackupRuns {
  #started = false;
  readonly #access: DestinationAccess;
  readonly #listings: BackupListings;
  readonly #encryption: BackupEncryption;
  readonly #settings: AppSettingsStore;
  readonly #dialogs: PickerDialogs;

  constructor(
    access: DestinationAccess,
    listings: BackupListings,
    encryption: BackupEncryption,
    settings: AppSettingsStore,
    dialogs: PickerDialogs,
  ) {
    this.#access = access;
    this.#listings = listings;
    this.#encryption = encryption;
    this.#settings = settings;
    this.#dialogs = dialogs;
  }

  /** Reads the application settings once, takes the remembered folder, and lists what is there. */
  async start(): Promise<void> {
    // Edits still waiting for their save would not count yet: they are written first.
    await flushAllStores();
    if (!this.#started) {
      this.#started = true;
      await this.#settings.loadApp();
    }
    const path = this.#settings.app?.backup_destination_path;
    if (this.#access.destination === null && typeof path === 'string' && path !== '')
      this.#access.destination = { kind: 'path', path };
    await this.#access.refreshSaved();
    await this.#listings.refreshDestination();
    await this.#listings.refreshRollback();
  }

  /** The folder chooser; the chosen folder is remembered as the backup folder. */
  async chooseFolder(): Promise<void> {
    if (this.#access.busy !== null) return;
    const path = await this.#dialogs.openFolder({ title: 'Choose a backup folder' });
    if (!path) return;
    await this.useDestination({ kind: 'path', path });
    await this.#settings.loadApp();
    const app = this.#settings.app;
    if (app !== null && app.backup_destination_path !== path)
      await this.#settings.saveApp({ ...app, backup_destination_path: path });
  }

  async chooseSaved(entryId: string): Promise<void> {
    if (this.#access.busy !== null) return;
    await this.useDestination({ kind: 'registered', entry_id: entryId });
  }

  async useDestination(destination: DestinationRef): Promise<void> {
    this.#access.destination = destination;
    this.#access.resetDestinationState();
    this.#encryption.endGate();
    this.#listings.lastRun = null;
    this.#listings.verified = null;
    this.#listings.reconciled = null;
    this.#encryption.recoveryCheck = null;
    await this.#listings.refreshDestination();
  }

  async backUpNow(): Promise<void> {
    const destination = this.#access.destination;
    if (destination === null) return;
    const ok = await this.#access.run(
      'backup',
      async () => {
        this.#listings.lastRun = await invokeCommand('back_up_now', { req: { destination } });
      },
      () => this.backUpNow(),
    );
    if (!ok) return;
    this.#access.succeed(runSummary(this.#listings.lastRun!));
    // The run recorded its success in the application settings.
    await this.#settings.loadApp();
    await Promise.all([
      this.#listings.refreshGenerations(),
      this.#listings.refreshStaleness(),
      this.#listings.refreshEncryption(),
    ]);
  }

  async verify(generationId: string | null): Promise<void> {
    const destination = this.#access.destination;
    if (destination === null) return;
    let checked = generationId;
    const ok = await this.#access.run(
      'verify',
      async () => {
        const report =
          generationId === null
            ? await invokeCommand('verify_backup', { req: { destination } })
            : await invokeCommand('verify_backup_generation', { req: { destination, generation_id: generationId } });
        // Named by the generation checked: "Verify newest backup" checked the newest one, read from
        // the listing as it is now (a backup just made may not be listed yet).
        if (generationId === null) {
          await this.#listings.refreshGenerations();
          checked = this.#listings.newestGeneration?.id ?? null;
        }
        this.#listings.verified = { generation: checked, report };
      },
      () => this.verify(generationId),
    );
    if (ok) {
      const n = this.#listings.verified!.report.entries_checked;
      // A sound newest backup does not hide a damaged one beside it.
      const unreadable = this.#listings.verified!.report.unreadable ?? [];
      const damaged =
        unreadable.length === 0
          ? ''
          : ` ${unreadable.length === 1 ? '1 other backup cannot' : `${unreadable.length} other backups cannot`} be read: ${unreadable.map((u) => `${u.id} (${u.reason})`).join('; ')}.`;
      this.#access.succeed(
        `Verified ${this.#listings.verifiedName(checked)}: ${n} ${n === 1 ? 'entry' : 'entries'} checked and found intact.${damaged}`,
      );
    }
  }

  async deleteGeneration(generationId: string): Promise<void> {
    const destination = this.#access.destination;
    if (destination === null) return;
    let reply: DeleteGenerationReply | null = null;
    const ok = await this.#access.run(
      'delete',
      async () => {
        reply = await invokeCommand('delete_backup_generation', { req: { destination, generation_id: generationId } });
      },
      () => this.deleteGeneration(generationId),
    );
    if (ok && reply !== null) {
      const r = reply as DeleteGenerationReply;
      let text = `Deleted the generation; ${formatBytes(r.bytes_reclaimed)} freed.`;
      if (r.objects_unmeasured > 0)
        text += ` ${r.objects_unmeasured} removed ${r.objects_unmeasured === 1 ? 'item' : 'items'} could not be measured, so more may have been freed.`;
      if (r.reclaim_refused_stale_listing)
        text += ' Unused items were left in place because the destination’s listing may be incomplete.';
      if (r.reclaim_left !== undefined)
        text += ' Some unused items were left in place; a later backup or delete will remove them.';
      this.#access.succeed(text);
    }
    await Promise.all([this.#listings.refreshGenerations(), this.#listings.refreshStaleness()]);
  }

  /** Only after the user asserted that the destination's listing is complete. */
  async reconcile(asserted: boolean): Promise<void> {
    const destination = this.#access.destination;
    if (destination === null || !asserted) return;
    const ok = await this.#access.run('reconcile', async () => {
      this.#listings.reconciled = await invokeCommand('reconcile_reclaim_mark', {
        req: { destination, listing_asserted_complete: true },
      });
    });
    if (ok)
      this.#access.succeed(
        `The reclaim mark was rebuilt from ${this.#listings.reconciled!.observed_count} generations.`,
      );
  }

  async eraseRollback(version: number): Promise<void> {
    let freed = 0;
    const ok = await this.#access.run('erase', async () => {
      const reply = await invokeCommand('erase_rollback_file', { req: { version } });
      freed = reply.bytes_freed;
    });
    if (ok) this.#access.succeed(`Erased the rollback copy for version ${version}; ${formatBytes(freed)} freed.`);
    await this.#listings.refreshRollback();
  }
}

export const backupRuns = new BackupRuns(backupAccess, backupListings, backupEncryption, appSettings, shellDialogs);
