// What the backup panel reads from the chosen destination and shows: the encryption state, the
// generations with their times, the open notebook's staleness and its rollback copies, each read
// again on a change without letting an older answer replace a newer one, and again after an unlock.
// With them the results of the last backup, verification and reclaim-mark rebuild.
import { invokeCommand } from '../ipc/invoke';
import { FOLDER_NOT_CREATED_YET } from '../ipc/commands';
import { readBackupFailure } from './guidance';
import { appSettings, type AppSettingsStore } from '../settings/appSettings.svelte';
import type {
  BackupRunDto,
  BackupStalenessDto,
  EncryptionStateDto,
  GenerationListReply,
  GenerationRowDto,
  ReclaimMarkRebuildDto,
  RollbackFilesReply,
  VerifyReportDto,
} from '../ipc/commands.gen';
import type { DestinationRef } from './backupTypes';
import { distinctDateTimes } from '../format/formatDateTime';
import { backupAccess, lockedListing, type DestinationAccess } from './destinationAccess.svelte';

export class BackupListings {
  lastRun = $state.raw<BackupRunDto | null>(null);
  staleness = $state.raw<BackupStalenessDto | null>(null);
  generations = $state.raw<GenerationListReply | null>(null);
  verified = $state.raw<{ generation: string | null; report: VerifyReportDto } | null>(null);
  encryption = $state.raw<EncryptionStateDto | null>(null);
  encryptionUnreadable = $state(false);
  rollback = $state.raw<RollbackFilesReply | null>(null);
  reconciled = $state.raw<ReclaimMarkRebuildDto | null>(null);
  /** The chosen folder is not there yet, and the first backup can make it: nothing has failed. */
  folderNotCreatedYet = $state(false);

  readonly #access: DestinationAccess;
  readonly #settings: AppSettingsStore;

  constructor(access: DestinationAccess, settings: AppSettingsStore) {
    this.#access = access;
    this.#settings = settings;
    access.onUnlocked(() => this.#afterUnlock());
  }

  /** The encryption state (on every change of destination), the generations and the staleness. */
  async refreshDestination(): Promise<void> {
    await Promise.all([this.refreshEncryption(), this.refreshGenerations(), this.refreshStaleness()]);
  }

  // How many times each listing was asked: an answer to a question asked before a later one (a
  // listing started before a backup, answered after the listing that followed the backup) is older
  // than what is shown and is dropped.
  #asked = { encryption: 0, generations: 0 };

  /**
   * Asks `question` of the chosen destination and shows its answer (null when no destination is
   * chosen or the question failed), unless the destination changed or the same listing was asked
   * again in the meantime.
   */
  async #showLatest<T>(
    listing: 'encryption' | 'generations',
    question: (destination: DestinationRef) => Promise<T>,
    show: (answer: T | null) => void,
    failed: () => void = () => undefined,
  ): Promise<void> {
    const destination = this.#access.destination;
    const asked = ++this.#asked[listing];
    if (destination === null) {
      show(null);
      return;
    }
    const current = () => this.#access.destination === destination && asked === this.#asked[listing];
    try {
      const answer = await question(destination);
      if (!current()) return;
      show(answer);
      // Only the listing tells whether the folder is there: the encryption state of a folder not
      // made yet is an answer too (it can be encrypted from the start).
      if (listing === 'generations') this.folderNotCreatedYet = false;
    } catch (rejection) {
      if (!current()) return;
      show(null);
      if (destination.kind === 'path' && notCreatedYet(rejection)) {
        this.folderNotCreatedYet = true;
        return;
      }
      failed();
      this.#access.fail(rejection);
    }
  }

  refreshEncryption(): Promise<void> {
    return this.#showLatest(
      'encryption',
      (destination) => invokeCommand('backup_encryption_state', { req: { destination } }),
      (state) => {
        this.encryption = state;
        if (state !== null) this.encryptionUnreadable = false;
      },
      () => (this.encryptionUnreadable = true),
    );
  }

  refreshGenerations(): Promise<void> {
    return this.#showLatest(
      'generations',
      (destination) => invokeCommand('list_backup_generations', { req: { destination } }),
      (list) => {
        this.generations = list;
        // A locked destination lists nothing it can read: it asks to be unlocked instead.
        if (lockedListing(list)) this.#access.locked = true;
      },
    );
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
        const destination = this.#access.destination;
        const folder =
          destination?.kind === 'path' ? destination.path : (this.#settings.app?.backup_destination_path ?? null);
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
      this.#access.fail(rejection);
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

  async #afterUnlock(): Promise<void> {
    await Promise.all([this.refreshGenerations(), this.refreshEncryption(), this.refreshStaleness()]);
  }
}

// A folder that the listing could not open only because it is not made yet.
function notCreatedYet(rejection: unknown): boolean {
  const failure = readBackupFailure(rejection);
  return failure.step === 'destination_unavailable' && failure.message.includes(FOLDER_NOT_CREATED_YET);
}

export const backupListings = new BackupListings(backupAccess, appSettings);
