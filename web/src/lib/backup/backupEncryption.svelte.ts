// The encryption of the chosen destination as the backup panel drives it: the gate that switches it
// on (the passphrase twice, then the recovery code typed back), rotation of the passphrase, the
// recovery-code check, and "Lock now". Its answers: the gate's stage and what it shows, the last
// code check and the last "Lock now" report; its typed secrets are forgotten with the destination's.
import { passphrasePairProblem } from './passphrasePair';
import { invokeCommand } from '../ipc/invoke';
import type { ForgetKeysReport, RecoveryCodeCheckDto, RotateOutcomeDto } from '../ipc/commands.gen';
import { backupListings, type BackupListings } from './backupListings.svelte';
import { backupAccess, type DestinationAccess } from './destinationAccess.svelte';

/** The encryption gate: closed, asking for the passphrase twice, or showing the code for transcription. */
export type GateStage = 'closed' | 'passphrase' | 'transcribe';

export class BackupEncryption {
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
  readonly #access: DestinationAccess;
  readonly #listings: BackupListings;

  constructor(access: DestinationAccess, listings: BackupListings) {
    this.#access = access;
    this.#listings = listings;
    access.onClearSecrets(() => this.#clearSecrets());
  }

  openGate(): void {
    if (this.#access.destination === null || this.#access.busy !== null) return;
    this.endGate();
    this.gate = 'passphrase';
  }

  get gatePassphraseProblem(): string | null {
    return passphrasePairProblem(this.gatePassphrase, this.gatePassphraseAgain);
  }

  async beginEncryption(): Promise<void> {
    const destination = this.#access.destination;
    if (
      destination === null ||
      this.#access.busy !== null ||
      this.gate !== 'passphrase' ||
      this.gatePassphraseProblem !== null
    )
      return;
    const passphrase = this.gatePassphrase;
    const ok = await this.#access.run('encrypt', async () => {
      const reply = await invokeCommand('begin_backup_encryption', { req: { destination, passphrase } });
      this.renderedCode = reply.rendered;
    });
    if (ok) {
      this.gate = 'transcribe';
      this.gatePassphraseAgain = '';
      this.#access.succeed('Write down the recovery code, then type it back to switch encryption on.');
      // Beginning made a folder that was not there yet: the listing says so.
      if (destination.kind === 'path' && this.#listings.folderNotCreatedYet) void this.#listings.refreshGenerations();
    } else {
      this.endGate();
      void invokeCommand('cancel_backup_encryption').catch(() => undefined);
    }
  }

  async confirmEncryption(): Promise<void> {
    const destination = this.#access.destination;
    if (
      destination === null ||
      this.#access.busy !== null ||
      this.gate !== 'transcribe' ||
      this.transcribed.trim() === ''
    )
      return;
    const ok = await this.#access.run('encrypt', async () => {
      await invokeCommand('confirm_backup_encryption', {
        req: { destination, transcribed: this.transcribed },
        passphrase: this.gatePassphrase,
      });
    });
    if (ok) {
      this.endGate();
      this.#access.succeed('Encryption is on for this destination.');
      await this.#listings.refreshDestination();
    } else if (this.#access.failure?.step === 'wrong_passphrase') {
      // A mistyped code is corrected where it was typed, the reason beside it; the code stays shown.
      this.#access.failedBox = 'transcribed';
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

  endGate(): void {
    this.gate = 'closed';
    this.gatePassphrase = '';
    this.gatePassphraseAgain = '';
    this.renderedCode = null;
    this.transcribed = '';
  }

  async rotatePassphrase(withCode: boolean): Promise<void> {
    const destination = this.#access.destination;
    const next = this.newPassphrase;
    const valid =
      next !== '' &&
      next === this.newPassphraseAgain &&
      (withCode ? this.rotationCode !== '' : this.currentPassphrase !== '');
    if (destination === null || !valid) return;
    let outcome: RotateOutcomeDto | null = null;
    const ok = await this.#access.run('rotate', async () => {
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
      this.#access.succeed(
        (outcome as RotateOutcomeDto).remembered
          ? 'The passphrase was changed and saved on this computer.'
          : 'The passphrase was changed. It is not saved on this computer.',
      );
    }
  }

  async checkRecoveryCode(): Promise<void> {
    const destination = this.#access.destination;
    if (destination === null || this.checkCode === '' || this.#listings.encryption?.encrypted !== true) return;
    const transcribed = this.checkCode;
    const ok = await this.#access.run('check', async () => {
      this.recoveryCheck = await invokeCommand('check_backup_recovery_code', { req: { destination, transcribed } });
    });
    this.checkCode = '';
    if (ok) this.#access.succeed(this.recoveryCheck!.message);
  }

  /** "Lock now": forgets every saved passphrase and object-store key on this computer. */
  async lockNow(): Promise<void> {
    const ok = await this.#access.run('lock', async () => {
      this.forgotten = await invokeCommand('forget_all_backup_keys');
    });
    if (!ok) return;
    const r = this.forgotten!;
    const removed = `${r.cleared} saved ${r.cleared === 1 ? 'passphrase' : 'passphrases'} and ${r.credentials_cleared} saved access ${r.credentials_cleared === 1 ? 'key' : 'keys'} removed`;
    this.#access.succeed(
      r.unqualified
        ? `Locked: ${removed}; nothing backup-related is saved on this computer any more.`
        : `Locked, with exceptions: ${removed}, but ${r.failed + r.credentials_failed} could not be removed${r.set_intact ? '' : ' and the list of saved keys could not be read completely'}.`,
    );
    await Promise.all([
      this.#access.refreshSaved(),
      this.#listings.refreshGenerations(),
      this.#listings.refreshStaleness(),
    ]);
  }

  #clearSecrets(): void {
    this.cancelGate();
    this.currentPassphrase = '';
    this.newPassphrase = '';
    this.newPassphraseAgain = '';
    this.rotationCode = '';
    this.checkCode = '';
  }
}

export const backupEncryption = new BackupEncryption(backupAccess, backupListings);
