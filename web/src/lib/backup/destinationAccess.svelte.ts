// What the backup panel and the restore panel share: the chosen destination, the saved destinations
// with their account of place, cost and safety, the one action running, the last failure read by its
// step, and the locked state with its unlock (by passphrase or recovery code) that retries the action
// the lock stopped. The backup panel's other parts register with it what follows an unlock
// (`onUnlocked`) and the secrets they hold (`onClearSecrets`).
import { passphrasePairProblem } from './passphrasePair';
import { announce } from '../status/announcer.svelte';
import { invokeCommand } from '../ipc/invoke';
import { failureText, readBackupFailure, type BackupFailure } from './guidance';
import type { DestinationRef } from './backupTypes';
import type {
  GenerationListReply,
  RegisteredDestinationDto,
  RegisteredDestinationsDto,
  UnlockOutcomeDto,
} from '../ipc/commands.gen';

export class DestinationAccess {
  destination = $state.raw<DestinationRef | null>(null);
  saved = $state.raw<RegisteredDestinationDto[]>([]);
  skippedRows = $state(0);
  /** Why the saved destinations could not be listed; kept apart from the chosen destination's failure. */
  savedFailure = $state.raw<BackupFailure | null>(null);
  /** The action running, by name; one at a time. */
  busy = $state<string | null>(null);
  failure = $state.raw<BackupFailure | null>(null);
  /**
   * The box whose typed text the failure is about (the recovery code typed back, or typed to
   * unlock): the failure is shown beside it, and what was typed stays there to be corrected.
   */
  failedBox = $state<'transcribed' | 'unlock-code' | null>(null);
  /** The last success, as shown and announced. */
  status = $state('');
  locked = $state(false);
  unlockPassphrase = $state('');
  unlockCode = $state('');
  /**
   * The recovery code was right but the destination stayed locked (this computer has no key for it,
   * so the unlock kept nothing): the person chooses a new passphrase, a rotation with that code.
   */
  choosingPassphrase = $state(false);
  chosenPassphrase = $state('');
  chosenPassphraseAgain = $state('');
  #code: string | null = null;
  #retry: (() => Promise<void>) | null = null;
  #unlockedWatchers: (() => Promise<void>)[] = [];
  #secretHolders: (() => void)[] = [];

  /** Runs `watcher` once the destination opened again, before the action the lock stopped. */
  onUnlocked(watcher: () => Promise<void>): void {
    this.#unlockedWatchers.push(watcher);
  }

  /** Has `clear` forget a part's secrets whenever this one forgets its own. */
  onClearSecrets(clear: () => void): void {
    this.#secretHolders.push(clear);
  }

  get failureText(): string {
    return this.failure === null ? '' : failureText(this.failure);
  }

  /**
   * Runs one action: busy while it runs, its failure read by step; answers whether it succeeded.
   * `retry` is the whole operation to run again once a locked destination has been unlocked.
   */
  async run(name: string, action: () => Promise<void>, retry: (() => Promise<void>) | null = null): Promise<boolean> {
    if (this.busy !== null) return false;
    this.busy = name;
    this.failure = null;
    this.failedBox = null;
    try {
      await action();
      return true;
    } catch (rejection) {
      this.fail(rejection, retry);
      return false;
    } finally {
      this.busy = null;
    }
  }

  fail(rejection: unknown, retry: (() => Promise<void>) | null = null): void {
    const failure = readBackupFailure(rejection);
    this.failure = failure;
    if (failure.step === 'destination_locked') {
      this.locked = true;
      this.#retry = retry;
    }
    announce(failureText(failure), 'assertive');
  }

  succeed(text: string): void {
    this.status = text;
    announce(text, 'polite');
  }

  /** A null reply or one without the list counts as an unreadable registry. */
  async refreshSaved(): Promise<void> {
    try {
      const reply = await invokeCommand('list_registered_destinations');
      if (reply === null || typeof reply !== 'object' || !Array.isArray(reply.destinations)) {
        throw { step: 'destination_registry_unreadable', message: '', locked_reason: null };
      }
      this.saved = reply.destinations;
      this.skippedRows = reply.skipped_rows;
      this.savedFailure = null;
    } catch (rejection) {
      this.savedFailure = readBackupFailure(rejection);
      announce(failureText(this.savedFailure), 'assertive');
    }
  }

  resetDestinationState(): void {
    this.endChoosing();
    this.locked = false;
    this.#retry = null;
    this.failure = null;
    this.failedBox = null;
    this.status = '';
    this.unlockPassphrase = '';
    this.unlockCode = '';
  }

  async unlock(by: 'passphrase' | 'code'): Promise<void> {
    const destination = this.destination;
    const secret = by === 'passphrase' ? this.unlockPassphrase : this.unlockCode;
    if (destination === null || secret === '') return;
    let outcome: UnlockOutcomeDto | null = null;
    const ok = await this.run('unlock', async () => {
      outcome =
        by === 'passphrase'
          ? await invokeCommand('unlock_backup_destination', { req: { destination, passphrase: secret } })
          : await invokeCommand('unlock_backup_with_code', { req: { destination, transcribed: secret } });
    });
    // A typed passphrase goes whatever the answer; a wrong one is typed again. A recovery code
    // that did not unlock stays to be corrected, with the reason beside it.
    this.unlockPassphrase = '';
    if (ok || by === 'passphrase') this.unlockCode = '';
    else this.failedBox = 'unlock-code';
    if (!ok || outcome === null) return;
    const answer = outcome as UnlockOutcomeDto;
    this.locked = false;
    this.succeed(
      answer.remembered ? 'Unlocked. The passphrase is saved on this computer.' : 'Unlocked for this session.',
    );
    await this.resume();
    if (by === 'code' && this.locked) {
      // The code was right, yet the destination is still locked: this computer holds no key for it,
      // and an unlock by code keeps none. A new passphrase set with the same code opens it.
      this.locked = false;
      this.failure = null;
      this.#code = secret;
      this.choosingPassphrase = true;
      this.succeed(
        'The recovery code is right, but this computer holds no key for these backups: choose a new passphrase to open them.',
      );
    }
  }

  get chosenPassphraseProblem(): string | null {
    return passphrasePairProblem(this.chosenPassphrase, this.chosenPassphraseAgain);
  }

  /** The new passphrase, set with the recovery code given to the unlock; then the stopped action goes on. */
  async choosePassphrase(): Promise<void> {
    const destination = this.destination;
    const code = this.#code;
    if (destination === null || code === null || !this.choosingPassphrase || this.chosenPassphraseProblem !== null)
      return;
    const next = this.chosenPassphrase;
    const ok = await this.run('rotate', async () => {
      await invokeCommand('rotate_backup_passphrase_with_code', {
        req: { destination, transcribed: code, new_passphrase: next },
      });
    });
    this.chosenPassphrase = '';
    this.chosenPassphraseAgain = '';
    if (!ok) return;
    this.endChoosing();
    this.succeed('The new passphrase is set and the destination is open.');
    await this.resume();
  }

  /** The destination stays locked: the unlock form comes back. */
  cancelChoosing(): void {
    this.endChoosing();
    this.locked = true;
  }

  private endChoosing(): void {
    this.choosingPassphrase = false;
    this.chosenPassphrase = '';
    this.chosenPassphraseAgain = '';
    this.#code = null;
  }

  /** The lists again, then the action the lock stopped. */
  private async resume(): Promise<void> {
    const retry = this.#retry;
    this.#retry = null;
    for (const watcher of this.#unlockedWatchers) await watcher();
    if (retry) await retry();
  }

  /** Forgets everything secret the panel holds; called when the panel closes. */
  clearSecrets(): void {
    this.unlockPassphrase = '';
    this.unlockCode = '';
    if (this.failedBox !== null) this.failedBox = null;
    if (this.choosingPassphrase) this.cancelChoosing();
    for (const clear of this.#secretHolders) clear();
  }
}

/** The backup panel's destination. */
export const backupAccess = new DestinationAccess();

export const destinationLabel = (destination: DestinationRef | null, saved: RegisteredDestinationDto[]): string => {
  if (destination === null) return 'No destination chosen';
  if (destination.kind === 'path') return destination.path;
  const entry = destination.entry_id;
  return saved.find((s) => s.entry_id === entry)?.nickname ?? 'A saved destination';
};

/** An encrypted destination whose every generation is unreadable here: it is locked, not empty. */
export const lockedListing = (list: GenerationListReply | null): boolean =>
  list !== null &&
  list.encrypted &&
  list.generations.length === 0 &&
  list.other_notebooks.generations.length === 0 &&
  list.unreadable.length > 0;
