// The encryption of the chosen destination as the backup panel drives it: the gate that switches it
// on (the passphrase twice, then the recovery code typed back), rotation of the passphrase, the
// recovery-code check, and "Lock now".
import { passphrasePairProblem } from './passphrasePair';
import { invokeCommand } from '../ipc/invoke';
import type { ForgetKeysReport, RecoveryCodeCheckDto, RotateOutcomeDto } from '../ipc/commands.gen';
import { BackupListings } from './backupListings.svelte';

/** The encryption gate: closed, asking for the passphrase twice, or showing the code for transcription. */
export type GateStage = 'closed' | 'passphrase' | 'transcribe';

export class BackupEncryption extends BackupListings {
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

  protected endGate(): void {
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

  override clearSecrets(): void {
    super.clearSecrets();
    this.cancelGate();
    this.currentPassphrase = '';
    this.newPassphrase = '';
    this.newPassphraseAgain = '';
    this.rotationCode = '';
    this.checkCode = '';
  }
}
