// The backup panel of the settings dialog: the destination (a folder, remembered in the application
// settings, or a saved destination), backing up with its result and the staleness answer, the
// generations with verify, delete and the reclaim-mark rebuild, the encryption of the destination
// (the gate that switches it on, rotation, the recovery-code check, "Lock now"), the open
// notebook's rollback copies, and the saved destinations (add, pair, test, remove).
import { passphrasePairProblem } from './passphrasePair';
import { flushAllStores } from '../flush/registry';
import { invokeCommand } from '../ipc/invoke';
import { shellDialogs, type PickerDialogs } from '../picker/picker.svelte';
import { appSettings, type AppSettingsStore } from '../settings/appSettings.svelte';
import type {
  BackupRunDto,
  BackupStalenessDto,
  ConnectionTestDto,
  DeleteGenerationReply,
  DestinationRef,
  EncryptionStateDto,
  ForgetKeysReport,
  GenerationListReply,
  GenerationRowDto,
  ReclaimMarkRebuildDto,
  RecoveryCodeCheckDto,
  RegisteredDestinationDto,
  RemovalDisclosureDto,
  RollbackFilesReply,
  RotateOutcomeDto,
  VerifyReportDto,
} from './backupTypes';
import { formatBytes } from './backupTypes';
import { distinctDateTimes } from '../format/formatDateTime';
import { DestinationAccess, lockedListing } from './destinationAccess.svelte';

/** The encryption gate: closed, asking for the passphrase twice, or showing the code for transcription. */
export type GateStage = 'closed' | 'passphrase' | 'transcribe';

export interface ObjectStoreForm {
  nickname: string;
  bucket: string;
  region: string;
  host: string;
  addressing: 'path' | 'virtual-hosted';
  access_key_id: string;
  secret_access_key: string;
}

export interface PairForm {
  nickname: string;
  short_code: string;
  address: string;
  long_code: string;
}

const emptyStoreForm = (): ObjectStoreForm => ({
  nickname: '',
  bucket: '',
  region: '',
  host: '',
  addressing: 'path',
  access_key_id: '',
  secret_access_key: '',
});
const emptyPairForm = (): PairForm => ({ nickname: '', short_code: '', address: '', long_code: '' });

export function runSummary(run: BackupRunDto): string {
  const parts = [
    `Backed up: ${run.objects_written} new ${run.objects_written === 1 ? 'item' : 'items'} written (${formatBytes(run.bytes_written)})`,
  ];
  if (run.objects_skipped > 0) parts.push(`${run.objects_skipped} already at the destination`);
  if (run.reclaimed > 0) parts.push(`${run.reclaimed} unused removed`);
  let text = parts.join(', ') + '.';
  if (run.encrypted) text += ' The backup is encrypted.';
  if (run.reclaim_refused_stale_listing)
    text += ' Unused items were left in place because the destination’s listing may be incomplete.';
  return text;
}

export function stalenessText(s: BackupStalenessDto | null): string {
  if (s === null) return '';
  switch (s.state) {
    case 'no_destination':
      return 'No backup folder is chosen yet.';
    case 'never_backed_up':
      return 'This notebook has not been backed up here yet.';
    case 'up_to_date':
      return 'The backup is up to date.';
    case 'stale': {
      const days = s.oldest_unbacked_change_days;
      return days === null
        ? 'Changes since the last backup are not backed up yet.'
        : `Changes from ${days} ${days === 1 ? 'day' : 'days'} ago are not backed up yet.`;
    }
    case 'clock_unusable':
      return 'The last backup is dated in the future: check this computer’s clock.';
    case 'locked':
      return 'The backups here are locked, so their age is not known.';
  }
}

export class BackupPanelStore extends DestinationAccess {
  lastRun = $state.raw<BackupRunDto | null>(null);
  staleness = $state.raw<BackupStalenessDto | null>(null);
  generations = $state.raw<GenerationListReply | null>(null);
  verified = $state.raw<{ generation: string | null; report: VerifyReportDto } | null>(null);
  encryption = $state.raw<EncryptionStateDto | null>(null);
  encryptionUnreadable = $state(false);
  rollback = $state.raw<RollbackFilesReply | null>(null);
  reconciled = $state.raw<ReclaimMarkRebuildDto | null>(null);
  tested = $state.raw<Record<string, ConnectionTestDto>>({});
  disclosure = $state.raw<RemovalDisclosureDto | null>(null);
  recoveryCheck = $state.raw<RecoveryCodeCheckDto | null>(null);
  forgotten = $state.raw<ForgetKeysReport | null>(null);

  // The encryption gate and its secrets, held only while the gate is open.
  gate = $state<GateStage>('closed');
  gatePassphrase = $state('');
  gatePassphraseAgain = $state('');
  renderedCode = $state<string | null>(null);
  transcribed = $state('');
  // Rotation and the code check.
  currentPassphrase = $state('');
  newPassphrase = $state('');
  newPassphraseAgain = $state('');
  rotationCode = $state('');
  checkCode = $state('');

  storeForm = $state<ObjectStoreForm>(emptyStoreForm());
  pairForm = $state<PairForm>(emptyPairForm());

  #started = false;

  constructor(
    private readonly settings: AppSettingsStore = appSettings,
    private readonly dialogs: PickerDialogs = shellDialogs,
  ) {
    super();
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

  /** The encryption state (on every change of destination), the generations and the staleness. */
  async refreshDestination(): Promise<void> {
    await Promise.all([this.refreshEncryption(), this.refreshGenerations(), this.refreshStaleness()]);
  }

  // How many times the encryption state and the generations were asked: an answer to a question
  // asked before a later one (a listing started before a backup, answered after the listing that
  // followed the backup) is older than what is shown and is dropped.
  #encryptionAsked = 0;
  #generationsAsked = 0;

  async refreshEncryption(): Promise<void> {
    const destination = this.destination;
    const asked = ++this.#encryptionAsked;
    if (destination === null) {
      this.encryption = null;
      return;
    }
    const current = () => this.destination === destination && asked === this.#encryptionAsked;
    try {
      const state = await invokeCommand('backup_encryption_state', { req: { destination } });
      if (!current()) return;
      this.encryption = state;
      this.encryptionUnreadable = false;
    } catch (rejection) {
      if (!current()) return;
      this.encryption = null;
      this.encryptionUnreadable = true;
      this.fail(rejection);
    }
  }

  async refreshGenerations(): Promise<void> {
    const destination = this.destination;
    const asked = ++this.#generationsAsked;
    if (destination === null) {
      this.generations = null;
      return;
    }
    const current = () => this.destination === destination && asked === this.#generationsAsked;
    try {
      const list = await invokeCommand('list_backup_generations', { req: { destination } });
      if (!current()) return;
      this.generations = list;
      // A locked destination lists nothing it can read: it asks to be unlocked instead.
      if (lockedListing(list)) this.locked = true;
    } catch (rejection) {
      if (!current()) return;
      this.generations = null;
      this.fail(rejection);
    }
  }

  #stalenessAsking: Promise<void> | null = null;
  #stalenessAgain = false;

  /**
   * The staleness of the open notebook's backup in the chosen folder (or the remembered one). Asked
   * after every backup and every change of the notebook: a question asked while one is on its way
   * is asked once more when that one is answered, so the last answer shown is never older than the
   * last change.
   */
  refreshStaleness(): Promise<void> {
    if (this.#stalenessAsking !== null) {
      this.#stalenessAgain = true;
      return this.#stalenessAsking;
    }
    const asking = (async () => {
      do {
        this.#stalenessAgain = false;
        const destination = this.destination;
        const folder =
          destination?.kind === 'path' ? destination.path : (this.settings.app?.backup_destination_path ?? null);
        let answer: BackupStalenessDto | null;
        try {
          answer = await invokeCommand('backup_staleness', { destinationPath: folder });
        } catch {
          // No notebook open, or no answer: nothing to signal.
          answer = null;
        }
        // An answer overtaken by a later change or backup is not shown: the question asked again
        // answers for it.
        if (!this.#stalenessAgain) this.staleness = answer;
      } while (this.#stalenessAgain);
    })();
    this.#stalenessAsking = asking;
    return asking.finally(() => {
      if (this.#stalenessAsking === asking) this.#stalenessAsking = null;
    });
  }

  async refreshRollback(): Promise<void> {
    try {
      this.rollback = await invokeCommand('list_rollback_files');
    } catch (rejection) {
      this.rollback = null;
      this.fail(rejection);
    }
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
      this.succeed(
        `Verified ${this.verifiedName(checked)}: ${n} ${n === 1 ? 'entry' : 'entries'} checked and found intact.`,
      );
    }
  }

  /** The open notebook's newest generation in the listing, which "Verify newest backup" checks. */
  get newestGeneration(): GenerationRowDto | null {
    const own = this.generations?.generations ?? [];
    return own.reduce<GenerationRowDto | null>(
      (newest, g) => (newest === null || g.created_at > newest.created_at ? g : newest),
      null,
    );
  }

  /** The times the generations are shown with, by id (seconds where two share a minute). */
  get generationTimes(): Map<string, string> {
    const list = this.generations;
    return distinctDateTimes(list === null ? [] : [...list.generations, ...list.other_notebooks.generations]);
  }

  /** "the backup of <its time>" for a verified generation (null: the newest, not listed). */
  verifiedName(generationId: string | null): string {
    const time = generationId === null ? undefined : this.generationTimes.get(generationId);
    return time === undefined ? 'the newest backup' : `the backup of ${time}`;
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

  protected override async afterUnlock(): Promise<void> {
    await Promise.all([this.refreshGenerations(), this.refreshEncryption(), this.refreshStaleness()]);
  }

  // ---- the encryption gate ------------------------------------------------------------------------

  openGate(): void {
    if (this.destination === null || this.busy !== null) return;
    this.endGate();
    this.gate = 'passphrase';
  }

  get gatePassphraseProblem(): string | null {
    return passphrasePairProblem(this.gatePassphrase, this.gatePassphraseAgain);
  }

  async beginEncryption(): Promise<void> {
    const destination = this.destination;
    if (destination === null || this.busy !== null || this.gate !== 'passphrase' || this.gatePassphraseProblem !== null)
      return;
    const passphrase = this.gatePassphrase;
    const ok = await this.run('encrypt', async () => {
      const reply = await invokeCommand('begin_backup_encryption', { req: { destination, passphrase } });
      this.renderedCode = reply.rendered;
    });
    if (ok) {
      this.gate = 'transcribe';
      this.gatePassphraseAgain = '';
      this.succeed('Write down the recovery code, then type it back to switch encryption on.');
    } else {
      this.endGate();
      void invokeCommand('cancel_backup_encryption').catch(() => undefined);
    }
  }

  async confirmEncryption(): Promise<void> {
    const destination = this.destination;
    if (destination === null || this.busy !== null || this.gate !== 'transcribe' || this.transcribed.trim() === '')
      return;
    const ok = await this.run('encrypt', async () => {
      await invokeCommand('confirm_backup_encryption', {
        req: { destination, transcribed: this.transcribed },
        passphrase: this.gatePassphrase,
      });
    });
    if (ok) {
      this.endGate();
      this.succeed('Encryption is on for this destination.');
      await this.refreshDestination();
    } else if (this.failure?.step === 'wrong_passphrase') {
      // A mistyped code is typed again; the code stays shown.
      this.transcribed = '';
    } else {
      this.endGate();
    }
  }

  /** Closes the gate, forgetting what it held; an open setup on the native side is cancelled. */
  cancelGate(): void {
    const wasOpen = this.gate !== 'closed';
    this.endGate();
    if (wasOpen) void invokeCommand('cancel_backup_encryption').catch(() => undefined);
  }

  private endGate(): void {
    this.gate = 'closed';
    this.gatePassphrase = '';
    this.gatePassphraseAgain = '';
    this.renderedCode = null;
    this.transcribed = '';
  }

  async rotatePassphrase(withCode: boolean): Promise<void> {
    const destination = this.destination;
    const next = this.newPassphrase;
    const valid =
      next !== '' &&
      next === this.newPassphraseAgain &&
      (withCode ? this.rotationCode !== '' : this.currentPassphrase !== '');
    if (destination === null || !valid) return;
    let outcome: RotateOutcomeDto | null = null;
    const ok = await this.run('rotate', async () => {
      outcome = withCode
        ? await invokeCommand('rotate_backup_passphrase_with_code', {
            req: { destination, transcribed: this.rotationCode, new_passphrase: next },
          })
        : await invokeCommand('rotate_backup_passphrase', {
            req: { destination, current_passphrase: this.currentPassphrase, new_passphrase: next },
          });
    });
    this.currentPassphrase = '';
    this.newPassphrase = '';
    this.newPassphraseAgain = '';
    this.rotationCode = '';
    if (ok && outcome !== null) {
      this.succeed(
        (outcome as RotateOutcomeDto).remembered
          ? 'The passphrase was changed and saved on this computer.'
          : 'The passphrase was changed. It is not saved on this computer.',
      );
    }
  }

  async checkRecoveryCode(): Promise<void> {
    const destination = this.destination;
    if (destination === null || this.checkCode === '' || this.encryption?.encrypted !== true) return;
    const transcribed = this.checkCode;
    const ok = await this.run('check', async () => {
      this.recoveryCheck = await invokeCommand('check_backup_recovery_code', { req: { destination, transcribed } });
    });
    this.checkCode = '';
    if (ok) this.succeed(this.recoveryCheck!.message);
  }

  /** "Lock now": forgets every saved passphrase and object-store key on this computer. */
  async lockNow(): Promise<void> {
    const ok = await this.run('lock', async () => {
      this.forgotten = await invokeCommand('forget_all_backup_keys');
    });
    if (!ok) return;
    const r = this.forgotten!;
    const removed = `${r.cleared} saved ${r.cleared === 1 ? 'passphrase' : 'passphrases'} and ${r.credentials_cleared} saved access ${r.credentials_cleared === 1 ? 'key' : 'keys'} removed`;
    this.succeed(
      r.unqualified
        ? `Locked: ${removed}; nothing backup-related is saved on this computer any more.`
        : `Locked, with exceptions: ${removed}, but ${r.failed + r.credentials_failed} could not be removed${r.set_intact ? '' : ' and the list of saved keys could not be read completely'}.`,
    );
    await Promise.all([this.refreshSaved(), this.refreshGenerations(), this.refreshStaleness()]);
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
    this.cancelGate();
    this.currentPassphrase = '';
    this.newPassphrase = '';
    this.newPassphraseAgain = '';
    this.rotationCode = '';
    this.checkCode = '';
    this.storeForm = { ...this.storeForm, secret_access_key: '' };
    this.pairForm = { ...this.pairForm, short_code: '', long_code: '' };
  }
}

export const backupPanel = new BackupPanelStore();
