// The backup panel of the settings dialog: the destination (a folder, remembered in the application
// settings, or a saved destination), backing up with its result, the generations with verify, delete
// and the reclaim-mark rebuild, the open notebook's rollback copies, and the saved destinations (add,
// pair, test, remove). What it reads from the destination is in backupListings, its encryption in
// backupEncryption.
import { flushAllStores } from '../flush/registry';
import { invokeCommand } from '../ipc/invoke';
import { shellDialogs, type PickerDialogs } from '../picker/picker.svelte';
import { appSettings, type AppSettingsStore } from '../settings/appSettings.svelte';
import type {
  ConnectionTestDto,
  DeleteGenerationReply,
  RegisteredDestinationDto,
  RemovalDisclosureDto,
} from '../ipc/commands.gen';
import type { DestinationRef } from './backupTypes';
import { formatBytes } from './backupTypes';
import { BackupEncryption } from './backupEncryption.svelte';
import { emptyPairForm, emptyStoreForm, type ObjectStoreForm, type PairForm } from './backupForms';
import { runSummary } from './backupText';

export class BackupPanelStore extends BackupEncryption {
  tested = $state.raw<Record<string, ConnectionTestDto>>({});
  disclosure = $state.raw<RemovalDisclosureDto | null>(null);

  storeForm = $state<ObjectStoreForm>(emptyStoreForm());
  pairForm = $state<PairForm>(emptyPairForm());

  #started = false;

  constructor(
    settings: AppSettingsStore = appSettings,
    private readonly dialogs: PickerDialogs = shellDialogs,
  ) {
    super(settings);
  }

  /** Reads the application settings once, takes the remembered folder, and lists what is there. */
  async start(): Promise<void> {
    // Edits still waiting for their save would not count yet: they are written first.
    await flushAllStores();
    if (!this.#started) {
      this.#started = true;
      await this.settings.loadApp();
    }
    const path = this.settings.app?.backup_destination_path;
    if (this.destination === null && typeof path === 'string' && path !== '') this.destination = { kind: 'path', path };
    await this.refreshSaved();
    await this.refreshDestination();
    await this.refreshRollback();
  }

  /** The folder chooser; the chosen folder is remembered as the backup folder. */
  async chooseFolder(): Promise<void> {
    if (this.busy !== null) return;
    const path = await this.dialogs.openFolder({ title: 'Choose a backup folder' });
    if (!path) return;
    await this.useDestination({ kind: 'path', path });
    await this.settings.loadApp();
    const app = this.settings.app;
    if (app !== null && app.backup_destination_path !== path)
      await this.settings.saveApp({ ...app, backup_destination_path: path });
  }

  async chooseSaved(entryId: string): Promise<void> {
    if (this.busy !== null) return;
    await this.useDestination({ kind: 'registered', entry_id: entryId });
  }

  async useDestination(destination: DestinationRef): Promise<void> {
    this.destination = destination;
    this.resetDestinationState();
    this.endGate();
    this.lastRun = null;
    this.verified = null;
    this.reconciled = null;
    this.recoveryCheck = null;
    await this.refreshDestination();
  }

  async backUpNow(): Promise<void> {
    const destination = this.destination;
    if (destination === null) return;
    const ok = await this.run(
      'backup',
      async () => {
        this.lastRun = await invokeCommand('back_up_now', { req: { destination } });
      },
      () => this.backUpNow(),
    );
    if (!ok) return;
    this.succeed(runSummary(this.lastRun!));
    // The run recorded its success in the application settings.
    await this.settings.loadApp();
    await Promise.all([this.refreshGenerations(), this.refreshStaleness(), this.refreshEncryption()]);
  }

  async verify(generationId: string | null): Promise<void> {
    const destination = this.destination;
    if (destination === null) return;
    let checked = generationId;
    const ok = await this.run(
      'verify',
      async () => {
        const report =
          generationId === null
            ? await invokeCommand('verify_backup', { req: { destination } })
            : await invokeCommand('verify_backup_generation', { req: { destination, generation_id: generationId } });
        // Named by the generation checked: "Verify newest backup" checked the newest one, read from
        // the listing as it is now (a backup just made may not be listed yet).
        if (generationId === null) {
          await this.refreshGenerations();
          checked = this.newestGeneration?.id ?? null;
        }
        this.verified = { generation: checked, report };
      },
      () => this.verify(generationId),
    );
    if (ok) {
      const n = this.verified!.report.entries_checked;
      // A sound newest backup does not hide a damaged one beside it.
      const unreadable = this.verified!.report.unreadable ?? [];
      const damaged =
        unreadable.length === 0
          ? ''
          : ` ${unreadable.length === 1 ? '1 other backup cannot' : `${unreadable.length} other backups cannot`} be read: ${unreadable.map((u) => `${u.id} (${u.reason})`).join('; ')}.`;
      this.succeed(
        `Verified ${this.verifiedName(checked)}: ${n} ${n === 1 ? 'entry' : 'entries'} checked and found intact.${damaged}`,
      );
    }
  }

  async deleteGeneration(generationId: string): Promise<void> {
    const destination = this.destination;
    if (destination === null) return;
    let reply: DeleteGenerationReply | null = null;
    const ok = await this.run(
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
      this.succeed(text);
    }
    await Promise.all([this.refreshGenerations(), this.refreshStaleness()]);
  }

  /** Only after the user asserted that the destination's listing is complete. */
  async reconcile(asserted: boolean): Promise<void> {
    const destination = this.destination;
    if (destination === null || !asserted) return;
    const ok = await this.run('reconcile', async () => {
      this.reconciled = await invokeCommand('reconcile_reclaim_mark', {
        req: { destination, listing_asserted_complete: true },
      });
    });
    if (ok) this.succeed(`The reclaim mark was rebuilt from ${this.reconciled!.observed_count} generations.`);
  }

  // ---- rollback copies ----------------------------------------------------------------------------

  async eraseRollback(version: number): Promise<void> {
    let freed = 0;
    const ok = await this.run('erase', async () => {
      const reply = await invokeCommand('erase_rollback_file', { req: { version } });
      freed = reply.bytes_freed;
    });
    if (ok) this.succeed(`Erased the rollback copy for version ${version}; ${formatBytes(freed)} freed.`);
    await this.refreshRollback();
  }

  // ---- saved destinations -------------------------------------------------------------------------

  async saveObjectStore(): Promise<boolean> {
    const form = this.storeForm;
    let saved: RegisteredDestinationDto | null = null;
    const ok = await this.run('save', async () => {
      saved = await invokeCommand('save_object_store_destination', {
        req: {
          entry_id: null,
          ...form,
          secret_access_key: form.secret_access_key === '' ? null : form.secret_access_key,
        },
      });
    });
    // The secret never stays in the form.
    this.storeForm = { ...this.storeForm, secret_access_key: '' };
    await this.refreshSaved();
    if (ok && saved !== null) {
      this.storeForm = emptyStoreForm();
      this.succeed(`Saved “${(saved as RegisteredDestinationDto).nickname}”.`);
    }
    return ok;
  }

  async pair(by: 'short' | 'long'): Promise<boolean> {
    const form = this.pairForm;
    let saved: RegisteredDestinationDto | null = null;
    const ok = await this.run('pair', async () => {
      saved =
        by === 'short'
          ? await invokeCommand('pair_with_short_code', {
              req: { nickname: form.nickname, short_code: form.short_code, address: form.address },
            })
          : await invokeCommand('save_host_destination', {
              req: { entry_id: null, nickname: form.nickname, pairing_code: form.long_code },
            });
    });
    this.pairForm = { ...this.pairForm, short_code: '', long_code: '' };
    await this.refreshSaved();
    if (ok && saved !== null) {
      this.pairForm = emptyPairForm();
      this.succeed(`Paired and saved “${(saved as RegisteredDestinationDto).nickname}”.`);
    }
    return ok;
  }

  async test(entryId: string): Promise<void> {
    const ok = await this.run('test', async () => {
      const result = await invokeCommand('test_registered_connection', { entryId });
      this.tested = { ...this.tested, [entryId]: result };
    });
    if (ok) this.succeed(this.tested[entryId]!.message);
  }

  async askRemoval(entryId: string): Promise<void> {
    this.disclosure = null;
    await this.run('disclose', async () => {
      this.disclosure = await invokeCommand('object_store_removal_disclosure', { entryId });
    });
  }

  /** After the disclosure was shown and confirmed; the list is read again whatever the answer. */
  async confirmRemoval(): Promise<void> {
    const disclosure = this.disclosure;
    if (disclosure === null) return;
    const ok = await this.run('remove', async () => {
      await invokeCommand('remove_object_store_destination', { entryId: disclosure.entry_id });
    });
    this.disclosure = null;
    if (ok) {
      this.succeed(`Removed “${disclosure.nickname}” from this computer.`);
      const current = this.destination;
      if (current?.kind === 'registered' && current.entry_id === disclosure.entry_id) {
        this.destination = null;
        this.generations = null;
        this.encryption = null;
      }
    }
    await this.refreshSaved();
  }

  override clearSecrets(): void {
    super.clearSecrets();
    this.storeForm = { ...this.storeForm, secret_access_key: '' };
    this.pairForm = { ...this.pairForm, short_code: '', long_code: '' };
  }
}

export const backupPanel = new BackupPanelStore();
