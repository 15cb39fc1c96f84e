import { describe, expect, it } from 'vitest';
import {
  failureText,
  guidanceFor,
  LOCKED_MESSAGES,
  LOCKED_REASONS,
  readBackupFailure,
  recoveryCodeAdvice,
  STEP_GUIDANCE,
  STEP_WORDS,
} from '../../src/lib/backup/guidance';

describe('backup guidance', () => {
  it('knows the 29 step words and the four locked reasons, each with its own sentence', () => {
    expect(STEP_WORDS).toHaveLength(29);
    expect(new Set(STEP_WORDS).size).toBe(29);
    expect(Object.keys(STEP_GUIDANCE).sort()).toEqual([...STEP_WORDS].sort());
    const sentences = STEP_WORDS.map((step) => guidanceFor({ step, message: '', lockedReason: null }));
    for (const sentence of sentences) expect(sentence).toMatch(/^[A-Z].*\.$/);
    expect(new Set(sentences).size).toBe(29);
    const locked = LOCKED_REASONS.map((reason) =>
      guidanceFor({ step: 'destination_locked', message: '', lockedReason: reason }),
    );
    expect(new Set([...locked, ...sentences]).size).toBe(33);
  });

  it('uses the locked error texts exactly, and shows the message only once when it is that text', () => {
    expect(LOCKED_MESSAGES.no_entry).toBe('this destination is encrypted and no key is available on this computer yet');
    expect(LOCKED_MESSAGES.evicted).toBe(
      'this destination is encrypted and the saved passphrase no longer opens it, so it has been discarded',
    );
    expect(LOCKED_MESSAGES.store_unavailable).toBe(
      "this destination is encrypted and this computer's credential store could not be reached, so the saved passphrase cannot be read",
    );
    for (const reason of LOCKED_REASONS) {
      const failure = readBackupFailure({
        step: 'destination_locked',
        message: LOCKED_MESSAGES[reason],
        locked_reason: reason,
      });
      expect(failure.lockedReason).toBe(reason);
      expect(failureText(failure).startsWith(LOCKED_MESSAGES[reason] + '. ')).toBe(true);
      expect(failureText(failure).split(LOCKED_MESSAGES[reason])).toHaveLength(2);
    }
  });

  it.each([
    [
      'an object with a known step',
      { step: 'last_generation', message: "'x' is the only backup", locked_reason: null },
      'last_generation',
      "'x' is the only backup",
      null,
    ],
    [
      'a locked error',
      { step: 'destination_locked', message: 'm', locked_reason: 'evicted' },
      'destination_locked',
      'm',
      'evicted',
    ],
    [
      'a reason on another step, ignored',
      { step: 'write', message: 'm', locked_reason: 'evicted' },
      'write',
      'm',
      null,
    ],
    [
      'an unknown locked reason',
      { step: 'destination_locked', message: 'm', locked_reason: 'gone' },
      'destination_locked',
      'm',
      null,
    ],
    ['an unknown step', { step: 'exploded', message: 'm', locked_reason: null }, 'write', 'm', null],
    ['no step', { message: 'only a message' }, 'write', 'only a message', null],
    [
      'an argument error string',
      'invalid args `req` for command `back_up_now`',
      'write',
      'invalid args `req` for command `back_up_now`',
      null,
    ],
    ['an Error', new Error('network down'), 'write', 'network down', null],
    ['null', null, 'write', 'null', null],
    [
      'a message with spaces kept',
      { step: 'encryption_state_mismatch', message: 'have' + ' '.repeat(23) + 'confirmed', locked_reason: null },
      'encryption_state_mismatch',
      'have' + ' '.repeat(23) + 'confirmed',
      null,
    ],
  ])('reads %s', (_name, rejection, step, message, reason) => {
    expect(readBackupFailure(rejection)).toEqual({ step, message, lockedReason: reason });
  });

  it('shows the command message beside the guidance of an unknown step as write', () => {
    const failure = readBackupFailure({ step: 42, message: 'disk said no' });
    expect(failureText(failure)).toBe(`${STEP_GUIDANCE.write} (disk said no)`);
  });

  // The reader's causes, as the native side words them, lead what is shown for a refused code.
  it.each([
    [
      'this does not look like a recovery code',
      /^This does not look like a recovery code\. Type the code back line by line, as shown: 8 lines, “QSRC01” first/,
    ],
    ['expected 8 lines, found 1', /^A recovery code has 8 lines, and 1 was typed\. Type the code back/],
    ['expected 8 lines, found 9', /^A recovery code has 8 lines, and 9 were typed\./],
    ['check these lines: 3, 6', /^Check lines 3 and 6: they do not read/],
    ['check these lines: 1, 4, 7', /^Check lines 1, 4 and 7: they do not/],
    ['check these lines: 5', /^Check line 5: it does not read/],
    ['this code is version 2; this build reads version 1', /^This code is version 2; this build reads version 1\.$/],
  ])('a refused code "%s" is shown as what to do about it', (message, shown) => {
    const failure = readBackupFailure({ step: 'wrong_passphrase', message, locked_reason: null });
    expect(failureText(failure)).toMatch(shown);
    expect(failureText(failure)).not.toContain('does not open this destination');
  });

  it('a passphrase that does not open the destination keeps the step guidance', () => {
    const message = 'the passphrase you typed does not open this destination';
    expect(recoveryCodeAdvice(message)).toBeNull();
    expect(failureText({ step: 'wrong_passphrase', message, lockedReason: null })).toMatch(
      /^The passphrase or recovery code does not open this destination\./,
    );
  });
});
