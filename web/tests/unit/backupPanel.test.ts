// The backup panel's store against a fake shell: one action at a time, the locked destination that
// is unlocked and whose stopped backup then runs again, and the encryption gate's stages.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { BackupPanelStore } from './backupParts';
import { AppSettingsStore } from '../../src/lib/settings/appSettings.svelte';
import { deferred, installFakeShell, type CommandHandler } from './fakeShell';

const FOLDER = { kind: 'path', path: '/backups' } as const;
const RUN = {
  run_id: 'r',
  destination_id: 'd',
  notebook_id: 'n',
  objects_written: 3,
  objects_skipped: 0,
  bytes_written: 2048,
  reclaimed: 0,
  encrypted: false,
  reclaim_refused_stale_listing: false,
};
const LOCKED = {
  step: 'destination_locked',
  message: 'this destination is encrypted and no key is available on this computer yet',
  locked_reason: 'no_entry',
};
const reject =
  (value: unknown): CommandHandler =>
  () =>
    Promise.reject(value);

function shell(handlers: Record<string, CommandHandler> = {}) {
  return installFakeShell({
    get_app_settings: () => ({ backup_destination_path: null }),
    set_app_settings: () => null,
    list_registered_destinations: () => ({ destinations: [], skipped_rows: 0 }),
    backup_encryption_state: () => ({ encrypted: false, can_enable: true, blocked_reason: null }),
    list_backup_generations: () => ({
      generations: [],
      other_notebooks: { generations: [], generation_count: 0, disk_size: 0 },
      scoped_to_open_notebook: true,
      space: null,
      unreadable: [],
      encrypted: false,
    }),
    backup_staleness: () => ({
      state: 'up_to_date',
      last_backup_at: 1,
      oldest_unbacked_change_days: null,
      from_cache: false,
      signal: false,
      threshold_days: 7,
    }),
    list_rollback_files: () => ({ files: [], notebook_open: true }),
    cancel_backup_encryption: () => null,
    ...handlers,
  });
}

async function panelAt(): Promise<BackupPanelStore> {
  const panel = new BackupPanelStore(new AppSettingsStore(), {
    save: async () => null,
    openFolder: async () => '/backups',
  });
  await panel.start();
  await panel.chooseFolder();
  return panel;
}

afterEach(() => vi.unstubAllGlobals());

describe('backing up', () => {
  it('stays busy for the whole run and refuses a second action meanwhile', async () => {
    const held = deferred();
    const fake = shell({ back_up_now: () => held.promise });
    const panel = await panelAt();
    const first = panel.backUpNow();
    expect(panel.busy).toBe('backup');
    await panel.verify(null);
    expect(fake.callsOf('verify_backup')).toHaveLength(0);
    held.resolve(RUN);
    await first;
    expect(panel.busy).toBeNull();
    expect(panel.lastRun).toEqual(RUN);
    expect(panel.status).toMatch(/^Backed up: 3 new items written/);
    expect(fake.callsOf('back_up_now')).toEqual([{ req: { destination: FOLDER } }]);
    // The run recorded its success: the settings are read again, and so is the staleness.
    expect(fake.callsOf('get_app_settings').length).toBeGreaterThanOrEqual(3);
  });

  it('remembers a chosen folder in the settings after reading them again', async () => {
    const fake = shell();
    await panelAt();
    expect(fake.callsOf('set_app_settings').at(-1)).toEqual({
      req: { settings: { backup_destination_path: '/backups' } },
    });
  });

  it('locked, then unlocked: the stopped backup runs again and the passphrase field is emptied', async () => {
    let locked = true;
    const fake = shell({
      back_up_now: () => (locked ? Promise.reject(LOCKED) : RUN),
      unlock_backup_destination: (args) => {
        locked = false;
        return {
          destination_id: 'd',
          source: 'passphrase',
          remembered: true,
          not_remembered_because: null,
          echo: args,
        };
      },
    });
    const panel = await panelAt();
    await panel.backUpNow();
    expect(panel.locked).toBe(true);
    expect(panel.failure).toEqual({ step: 'destination_locked', message: LOCKED.message, lockedReason: 'no_entry' });
    expect(panel.lastRun).toBeNull();
    panel.unlockPassphrase = 'correct horse';
    await panel.unlock('passphrase');
    expect(fake.callsOf('unlock_backup_destination')).toEqual([
      { req: { destination: FOLDER, passphrase: 'correct horse' } },
    ]);
    expect(panel.unlockPassphrase).toBe('');
    expect(panel.locked).toBe(false);
    expect(fake.callsOf('back_up_now')).toHaveLength(2);
    expect(panel.lastRun).toEqual(RUN);
    expect(panel.failure).toBeNull();
  });

  it('a wrong unlock passphrase keeps the destination locked and shows its guidance', async () => {
    shell({
      back_up_now: reject(LOCKED),
      unlock_backup_destination: reject({ step: 'wrong_passphrase', message: 'wrong key', locked_reason: null }),
    });
    const panel = await panelAt();
    await panel.backUpNow();
    panel.unlockPassphrase = 'nope';
    await panel.unlock('passphrase');
    expect(panel.locked).toBe(true);
    expect(panel.failure?.step).toBe('wrong_passphrase');
    expect(panel.failureText).toMatch(/does not open this destination.*\(wrong key\)$/);
    expect(panel.unlockPassphrase).toBe('');
  });

  it('a plain-string rejection is a write failure with that text', async () => {
    shell({ back_up_now: reject('invalid args `req` for command `back_up_now`: boom') });
    const panel = await panelAt();
    await panel.backUpNow();
    expect(panel.failure).toEqual({
      step: 'write',
      message: 'invalid args `req` for command `back_up_now`: boom',
      lockedReason: null,
    });
    expect(panel.locked).toBe(false);
  });
});

describe('the encryption gate', () => {
  async function atTranscription(handlers: Record<string, CommandHandler>) {
    const fake = shell({ begin_backup_encryption: () => ({ rendered: 'ABCDE-FGHIJ' }), ...handlers });
    const panel = await panelAt();
    panel.openGate();
    expect(panel.gate).toBe('passphrase');
    panel.gatePassphrase = 'pass';
    panel.gatePassphraseAgain = 'pasS';
    await panel.beginEncryption();
    expect(fake.callsOf('begin_backup_encryption')).toHaveLength(0);
    panel.gatePassphraseAgain = 'pass';
    await panel.beginEncryption();
    expect(panel.gate).toBe('transcribe');
    expect(panel.renderedCode).toBe('ABCDE-FGHIJ');
    expect(panel.gatePassphraseAgain).toBe('');
    return { fake, panel };
  }

  it('confirms with the transcription and the same passphrase beside it, then closes', async () => {
    const { fake, panel } = await atTranscription({ confirm_backup_encryption: () => null });
    panel.transcribed = 'abcde fghij';
    await panel.confirmEncryption();
    expect(fake.callsOf('confirm_backup_encryption')).toEqual([
      { req: { destination: FOLDER, transcribed: 'abcde fghij' }, passphrase: 'pass' },
    ]);
    expect(panel.gate).toBe('closed');
    expect([panel.gatePassphrase, panel.renderedCode, panel.transcribed]).toEqual(['', null, '']);
  });

  it('a wrong transcription keeps the stage and the code; another failure ends the gate', async () => {
    let answer: unknown = { step: 'wrong_passphrase', message: 'that code does not match', locked_reason: null };
    const { fake, panel } = await atTranscription({ confirm_backup_encryption: () => Promise.reject(answer) });
    panel.transcribed = 'wrong';
    await panel.confirmEncryption();
    expect(panel.gate).toBe('transcribe');
    expect(panel.renderedCode).toBe('ABCDE-FGHIJ');
    expect(panel.transcribed).toBe('wrong');
    answer = { step: 'encryption_state_mismatch', message: 'no setup pending', locked_reason: null };
    panel.transcribed = 'again';
    await panel.confirmEncryption();
    expect(panel.gate).toBe('closed');
    expect([panel.gatePassphrase, panel.renderedCode, panel.transcribed]).toEqual(['', null, '']);
    expect(panel.failure?.step).toBe('encryption_state_mismatch');
    expect(fake.callsOf('confirm_backup_encryption')).toHaveLength(2);
  });

  it('a failed begin ends the gate and cancels on the native side', async () => {
    const fake = shell({
      begin_backup_encryption: reject({ step: 'passphrase_is_access_key', message: 'm', locked_reason: null }),
    });
    const panel = await panelAt();
    panel.openGate();
    panel.gatePassphrase = panel.gatePassphraseAgain = 'secret';
    await panel.beginEncryption();
    expect(panel.gate).toBe('closed');
    expect(panel.gatePassphrase).toBe('');
    expect(fake.callsOf('cancel_backup_encryption')).toHaveLength(1);
  });

  it('closing the panel cancels an open gate and clears every secret field', async () => {
    const { fake, panel } = await atTranscription({});
    panel.unlockPassphrase = 'x';
    panel.currentPassphrase = 'y';
    panel.storeForm.secret_access_key = 'z';
    panel.clearSecrets();
    expect(panel.gate).toBe('closed');
    expect(fake.callsOf('cancel_backup_encryption')).toHaveLength(1);
    expect([
      panel.unlockPassphrase,
      panel.currentPassphrase,
      panel.storeForm.secret_access_key,
      panel.gatePassphrase,
    ]).toEqual(['', '', '', '']);
  });
});

describe('saved destinations and the rest', () => {
  it('a reply without a destinations list counts as an unreadable registry', async () => {
    shell({ list_registered_destinations: () => null });
    const panel = await panelAt();
    expect(panel.savedFailure?.step).toBe('destination_registry_unreadable');
  });

  it('removal asks for the disclosure first and lists again even when the removal fails', async () => {
    const fake = shell({
      object_store_removal_disclosure: () => ({
        entry_id: 'e1',
        nickname: 'Cloud',
        bucket: 'h/b',
        credential_state: 'held',
        ever_opened: true,
      }),
      remove_object_store_destination: reject({ step: 'write', message: 'disk full', locked_reason: null }),
    });
    const panel = await panelAt();
    await panel.askRemoval('e1');
    expect(panel.disclosure?.ever_opened).toBe(true);
    const listed = fake.callsOf('list_registered_destinations').length;
    await panel.confirmRemoval();
    expect(fake.callsOf('remove_object_store_destination')).toEqual([{ entryId: 'e1' }]);
    expect(fake.callsOf('list_registered_destinations')).toHaveLength(listed + 1);
    expect(panel.failure?.message).toBe('disk full');
  });

  it('reconciles only behind the assertion', async () => {
    const fake = shell({ reconcile_reclaim_mark: () => ({ observed_count: 2, observed_highest: 2 }) });
    const panel = await panelAt();
    await panel.reconcile(false);
    expect(fake.callsOf('reconcile_reclaim_mark')).toHaveLength(0);
    await panel.reconcile(true);
    expect(fake.callsOf('reconcile_reclaim_mark')).toEqual([
      { req: { destination: FOLDER, listing_asserted_complete: true } },
    ]);
  });

  it('rotation sends only when the new passphrase was typed twice alike, and clears the fields either way', async () => {
    const fake = shell({
      rotate_backup_passphrase: () => ({ destination_id: 'd', source: 'passphrase', remembered: false }),
    });
    const panel = await panelAt();
    panel.currentPassphrase = 'old';
    panel.newPassphrase = 'new';
    panel.newPassphraseAgain = 'neW';
    await panel.rotatePassphrase(false);
    expect(fake.callsOf('rotate_backup_passphrase')).toHaveLength(0);
    panel.newPassphraseAgain = 'new';
    await panel.rotatePassphrase(false);
    expect(fake.callsOf('rotate_backup_passphrase')).toEqual([
      { req: { destination: FOLDER, current_passphrase: 'old', new_passphrase: 'new' } },
    ]);
    expect([panel.currentPassphrase, panel.newPassphrase, panel.newPassphraseAgain]).toEqual(['', '', '']);
    expect(panel.status).toBe('The passphrase was changed. It is not saved on this computer.');
  });
});

describe('texts that agree', () => {
  const LIST =
    (generations: { id: string; created_at: number }[], extra: Record<string, unknown> = {}) =>
    () => ({
      generations: generations.map((g) => ({
        notebook_id: 'n',
        notebook_title: 'Trip',
        apparent_size: 1,
        reclaimable_size: 0,
        is_legacy: false,
        ...g,
      })),
      other_notebooks: { generations: [], generation_count: 0, disk_size: 0 },
      scoped_to_open_notebook: true,
      space: null,
      unreadable: [],
      encrypted: false,
      ...extra,
    });

  it('shows seconds only where two generations share a minute, and names the one "Verify newest backup" checked', async () => {
    const minute = 1_765_000_020;
    shell({
      list_backup_generations: LIST([
        { id: 'a', created_at: minute + 5 },
        { id: 'b', created_at: minute + 40 },
        { id: 'c', created_at: minute - 3600 },
      ]),
      verify_backup: () => ({
        notebook_id: 'n',
        entries_checked: 6,
        snapshot_rehashed: true,
        every_entry_rehashed: false,
        unreadable: [],
      }),
    });
    const panel = await panelAt();
    const times = panel.generationTimes;
    expect(times.get('a')).not.toBe(times.get('b'));
    expect(times.get('a')).toMatch(/:\d\d:\d\d/);
    expect(times.get('c')).not.toMatch(/:\d\d:\d\d/);
    await panel.verify(null);
    expect(panel.status).toBe(`Verified the backup of ${times.get('b')}: 6 entries checked and found intact.`);
    expect(panel.verified?.generation).toBe('b');
  });

  it('"Verify newest backup" names the newest generation as listed after the check, not a listing from before the last backup', async () => {
    const t = 1_765_000_020;
    let generations = [{ id: 'a', created_at: t - 7200 }];
    shell({
      list_backup_generations: () => LIST(generations)(),
      verify_backup: () => ({
        notebook_id: 'n',
        entries_checked: 1,
        snapshot_rehashed: true,
        every_entry_rehashed: false,
        unreadable: [],
      }),
    });
    const panel = await panelAt();
    generations = [...generations, { id: 'b', created_at: t }];
    await panel.verify(null);
    expect(panel.verified?.generation).toBe('b');
    expect(panel.status).toBe(
      `Verified the backup of ${panel.generationTimes.get('b')}: 1 entry checked and found intact.`,
    );
  });

  it('a verification that found unreadable generations beside the sound one names them', async () => {
    const t = 1_765_000_020;
    shell({
      list_backup_generations: LIST([{ id: 'a', created_at: t }], {
        unreadable: [{ id: 'z', reason: 'the manifest is truncated' }],
      }),
      verify_backup: () => ({
        notebook_id: 'n',
        entries_checked: 2,
        snapshot_rehashed: true,
        every_entry_rehashed: false,
        unreadable: [{ id: 'z', reason: 'the manifest is truncated' }],
      }),
    });
    const panel = await panelAt();
    await panel.verify(null);
    expect(panel.status).toBe(
      `Verified the backup of ${panel.generationTimes.get('a')}: 2 entries checked and found intact. 1 other backup cannot be read: z (the manifest is truncated).`,
    );
  });

  it('an encrypted listing with nothing readable is locked, not empty', async () => {
    shell({ list_backup_generations: LIST([], { encrypted: true, unreadable: [{ id: 'x', reason: 'locked' }] }) });
    const panel = await panelAt();
    expect(panel.locked).toBe(true);
  });

  it('a staleness asked while one is on its way is asked once more after it, and the last answer stays', async () => {
    const answer = (state: string) => ({
      state,
      last_backup_at: 1,
      oldest_unbacked_change_days: null,
      from_cache: false,
      signal: false,
      threshold_days: 7,
    });
    let hold: ReturnType<typeof deferred> | null = null;
    let next = 'up_to_date';
    const fake = shell({ backup_staleness: () => (hold ? hold.promise : answer(next)) });
    const panel = await panelAt();
    const before = fake.callsOf('backup_staleness').length;
    const held = deferred();
    hold = held;
    const a = panel.refreshStaleness();
    const b = panel.refreshStaleness();
    const c = panel.refreshStaleness();
    hold = null;
    next = 'stale';
    held.resolve(answer('up_to_date'));
    await Promise.all([a, b, c]);
    expect(fake.callsOf('backup_staleness').length - before).toBe(2);
    expect(panel.staleness?.state).toBe('stale');
  });
});

describe('a recovery code on a computer without the key', () => {
  it('a code that leaves it locked leads on to a new passphrase set with that code, then runs the stopped backup again', async () => {
    let locked = true;
    const fake = shell({
      back_up_now: () => (locked ? Promise.reject(LOCKED) : RUN),
      unlock_backup_with_code: () => ({
        destination_id: 'd',
        source: 'recovery_code',
        remembered: false,
        not_remembered_because: null,
      }),
      rotate_backup_passphrase_with_code: () => {
        locked = false;
        return { destination_id: 'd', source: 'recovery_code', remembered: true };
      },
    });
    const panel = await panelAt();
    await panel.backUpNow();
    expect(panel.locked).toBe(true);
    panel.unlockCode = 'CODE';
    await panel.unlock('code');
    // The stopped backup ran again and found the destination still locked: the code kept no key.
    expect(fake.callsOf('back_up_now')).toHaveLength(2);
    expect(panel.choosingPassphrase).toBe(true);
    expect(panel.locked).toBe(false);
    expect(panel.failure).toBeNull();
    panel.chosenPassphrase = 'new one';
    panel.chosenPassphraseAgain = 'new two';
    await panel.choosePassphrase();
    expect(fake.callsOf('rotate_backup_passphrase_with_code')).toHaveLength(0);
    panel.chosenPassphraseAgain = 'new one';
    await panel.choosePassphrase();
    expect(fake.callsOf('rotate_backup_passphrase_with_code')).toEqual([
      { req: { destination: FOLDER, transcribed: 'CODE', new_passphrase: 'new one' } },
    ]);
    expect(panel.choosingPassphrase).toBe(false);
    expect(panel.chosenPassphrase).toBe('');
    expect(fake.callsOf('back_up_now')).toHaveLength(3);
    expect(panel.lastRun).toEqual(RUN);
  });

  it('cancelled, it forgets the code and shows the unlock form again', async () => {
    shell({
      back_up_now: () => Promise.reject(LOCKED),
      unlock_backup_with_code: () => ({
        destination_id: 'd',
        source: 'recovery_code',
        remembered: false,
        not_remembered_because: null,
      }),
    });
    const panel = await panelAt();
    await panel.backUpNow();
    panel.unlockCode = 'CODE';
    await panel.unlock('code');
    panel.clearSecrets();
    expect(panel.choosingPassphrase).toBe(false);
    expect(panel.locked).toBe(true);
  });
});

describe('generation times', () => {
  it('count the generations of one second, earliest first', async () => {
    const { distinctDateTimes } = await import('../../src/lib/format/formatDateTime');
    const t = 1_765_000_050;
    const times = distinctDateTimes([
      { id: 'late', created_at: t },
      { id: 'early', created_at: t },
      { id: 'other', created_at: t - 7200 },
    ]);
    expect(times.get('early')).toMatch(/:\d\d:\d\d.* \(1\)$/);
    expect(times.get('late')).toMatch(/ \(2\)$/);
    expect(times.get('other')).not.toMatch(/\(|:\d\d:\d\d/);
  });
});
