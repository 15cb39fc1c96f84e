// What the backup screens say about a failed backup command: the rejection read into its step,
// message and locked reason (never turned into text first), and one plain sentence per step word and
// per locked reason about what happened and what to do, shown beside the command's own message.

import {
  RECOVERY_LINES_DISAGREE,
  RECOVERY_LINES_EXPECTED,
  RECOVERY_LINES_FAILED,
  RECOVERY_LINES_FOUND,
  RECOVERY_NOT_A_CODE,
  RECOVERY_VERSION,
} from '../ipc/commands';

export const STEP_WORDS = [
  'rollback_file_erase',
  'source_integrity',
  'destination_space',
  'destination_unavailable',
  'concurrent_run',
  'object_too_large',
  'snapshot',
  'write',
  'gate',
  'no_backup',
  'last_generation',
  'generation_not_found',
  'no_active_notebook',
  'wrong_passphrase',
  'backup_damaged',
  'destination_locked',
  'encryption_state_mismatch',
  'destination_format_retired',
  'destination_inside_notebook',
  'passphrase_is_access_key',
  'registered_destination_unencrypted',
  'generation_unreadable',
  'restore_target_not_empty',
  'restore_name_rejected',
  'restore_target_space',
  'restore_target_forbidden',
  'credential_missing',
  'destination_registry_unreadable',
  'destination_not_configured',
] as const;

export type BackupStep = (typeof STEP_WORDS)[number];

export const LOCKED_REASONS = ['no_entry', 'store_unavailable', 'policy_disabled', 'evicted'] as const;

export type LockedReason = (typeof LOCKED_REASONS)[number];

/** A failed backup command as the screens keep it. */
export interface BackupFailure {
  step: BackupStep;
  message: string;
  lockedReason: LockedReason | null;
}

const isStep = (word: unknown): word is BackupStep =>
  typeof word === 'string' && (STEP_WORDS as readonly string[]).includes(word);
const isReason = (word: unknown): word is LockedReason =>
  typeof word === 'string' && (LOCKED_REASONS as readonly string[]).includes(word);

function rejectionText(rejection: unknown): string {
  if (typeof rejection === 'string') return rejection;
  if (rejection instanceof Error) return rejection.message;
  if (
    rejection !== null &&
    typeof rejection === 'object' &&
    typeof (rejection as { message?: unknown }).message === 'string'
  ) {
    return (rejection as { message: string }).message;
  }
  try {
    return JSON.stringify(rejection) ?? String(rejection);
  } catch {
    return String(rejection);
  }
}

/**
 * Reads a backup command's rejection. An object with one of the step words keeps its step, its
 * message and (only with `destination_locked`) its reason; anything else, an argument error string
 * included, is a `write` failure carrying the rejection's own text.
 */
export function readBackupFailure(rejection: unknown): BackupFailure {
  if (rejection !== null && typeof rejection === 'object' && !(rejection instanceof Error)) {
    const {
      step,
      message,
      locked_reason: reason,
    } = rejection as { step?: unknown; message?: unknown; locked_reason?: unknown };
    if (isStep(step)) {
      return {
        step,
        message: typeof message === 'string' ? message : '',
        lockedReason: step === 'destination_locked' && isReason(reason) ? reason : null,
      };
    }
  }
  return { step: 'write', message: rejectionText(rejection), lockedReason: null };
}

// One sentence (or two) per step: what happened, then what to do about it.
export const STEP_GUIDANCE: Record<BackupStep, string> = {
  rollback_file_erase: 'The rollback copy could not be erased. Refresh the list of rollback copies and try again.',
  source_integrity:
    'This notebook failed its own check while it was being read, so nothing was backed up. Run the database check under Notebook health before backing up again.',
  destination_space:
    'The backup destination does not have enough free space for this backup. Free some space there, or delete an older backup generation, and try again.',
  destination_unavailable:
    'The backup destination could not be reached or used. Check that the folder or device is there and that this computer can reach it, then try again.',
  concurrent_run:
    'Another backup, restore or clean-up is using this destination right now. Wait for it to finish and try again.',
  object_too_large:
    'The destination refused a file as too large. Very large notebooks cannot be backed up to this destination yet.',
  snapshot:
    'The safety copy taken before upgrading this notebook could not be made, so nothing was changed. Check the free space next to the notebook and try again.',
  write:
    'The backup could not be completed. Nothing already backed up was changed; try again, and if it keeps failing, check the destination and this computer’s disk.',
  gate: 'A check that runs before the backup refused to continue. Read the message below, correct what it names and try again.',
  no_backup: 'This destination holds no finished backup to use. Back up to it first.',
  last_generation:
    'This is the only backup of this notebook at this destination, so it is kept. Make a newer backup first if you want to delete this one.',
  generation_not_found:
    'That backup generation is no longer at this destination. Refresh the list of generations and choose again.',
  no_active_notebook:
    'No notebook is open, so there is nothing to back up. Open the notebook you want to back up first.',
  wrong_passphrase: 'The passphrase or recovery code does not open this destination. Check it and type it again.',
  backup_damaged:
    'Part of this backup is damaged and cannot be read. Verify the destination, and restore from another generation if you can.',
  destination_locked:
    'This destination is encrypted and locked on this computer. Unlock it with its passphrase or recovery code, then try again.',
  encryption_state_mismatch:
    'The destination’s encryption does not allow this step in its present state. Check the destination’s encryption state and read the message below.',
  destination_format_retired:
    'This destination was written in a format this version no longer writes to. Choose a new, empty destination for new backups.',
  destination_inside_notebook:
    'The backup destination lies inside the notebook itself. Choose a folder outside the notebook.',
  passphrase_is_access_key:
    'The passphrase must not be the storage service’s secret access key. Choose a different passphrase.',
  registered_destination_unencrypted:
    'Backups to a saved destination must be encrypted. Switch encryption on for this destination first.',
  generation_unreadable:
    'That backup generation cannot be read. Choose another generation, or verify the destination to learn more.',
  restore_target_not_empty: 'The folder to restore into is not empty. Choose another name or an empty folder.',
  restore_name_rejected: 'That name cannot be used for the restored notebook’s folder. Choose another name.',
  restore_target_space:
    'The chosen folder does not have enough free space for the restored notebook. Free some space or choose another folder.',
  restore_target_forbidden:
    'A backup cannot be restored into the open notebook or into the backup destination. Choose a folder elsewhere.',
  credential_missing:
    'The saved access key for this destination is missing or unusable. Enter the access key ID and secret access key again.',
  destination_registry_unreadable:
    'The list of saved destinations on this computer could not be read. Nothing was changed; try again, and restore the list from a backup of your settings if it keeps failing.',
  destination_not_configured:
    'That saved destination is not set up the way this step needs. Check its details, or add it again.',
};

// The locked error's own fixed texts say what happened; the action says what to do.
export const LOCKED_MESSAGES: Record<LockedReason, string> = {
  no_entry: 'this destination is encrypted and no key is available on this computer yet',
  store_unavailable:
    "this destination is encrypted and this computer's credential store could not be reached, so the saved passphrase cannot be read",
  policy_disabled:
    'this destination is encrypted and the saved-passphrase store is switched off, so the passphrase must be entered',
  evicted: 'this destination is encrypted and the saved passphrase no longer opens it, so it has been discarded',
};

export const LOCKED_ACTIONS: Record<LockedReason, string> = {
  no_entry: 'Unlock it with its passphrase or recovery code, then try again.',
  store_unavailable: 'Unlock it with its passphrase for now, and check that the desktop keyring is running.',
  policy_disabled: 'Unlock it with its passphrase, then try again.',
  evicted: 'Unlock it with its current passphrase or its recovery code, then try again.',
};

// A refused restore target has several causes (the open notebook, the destination, another
// notebook's bundle): the command's own message names the one that applies, so it leads.
const CAUSE_LEADS: ReadonlySet<BackupStep> = new Set(['restore_target_forbidden']);
const CAUSE_ACTIONS: Partial<Record<BackupStep, string>> = {
  restore_target_forbidden: 'Choose a folder elsewhere.',
};

/** The message as a sentence of its own: a capital first letter and a closing full stop. */
function asSentence(message: string): string {
  const text = message.trim();
  const capital = text.charAt(0).toLocaleUpperCase() + text.slice(1);
  return /[.!?]$/.test(capital) ? capital : `${capital}.`;
}

/** The sentence for a failure: the locked reason's, when there is one, else the step's. */
export function guidanceFor(failure: BackupFailure): string {
  const reason = failure.step === 'destination_locked' ? failure.lockedReason : null;
  return reason === null ? STEP_GUIDANCE[failure.step] : `${LOCKED_MESSAGES[reason]}. ${LOCKED_ACTIONS[reason]}`;
}

const TYPE_IT_BACK =
  'Type the code back line by line, as shown: 8 lines, “QSRC01” first, then the lines numbered 1 to 7, each on a line of its own.';
const escaped = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const LINE_COUNT = new RegExp(`${escaped(RECOVERY_LINES_EXPECTED)}(\\d+)${escaped(RECOVERY_LINES_FOUND)}(\\d+)`);

/** "3", "3 and 6", "1, 3 and 6". */
const listed = (items: string[]) =>
  items.length < 2 ? (items[0] ?? '') : `${items.slice(0, -1).join(', ')} and ${items.at(-1)}`;

/**
 * A recovery code the reader refused, said as what the person can do about it, its cause first:
 * nothing was being opened yet, so "does not open this destination" would be beside the point.
 * Null for any other message.
 */
export function recoveryCodeAdvice(message: string): string | null {
  if (message.includes(RECOVERY_NOT_A_CODE)) return `This does not look like a recovery code. ${TYPE_IT_BACK}`;
  const count = LINE_COUNT.exec(message);
  if (count) {
    const [, expected, found] = count;
    return `A recovery code has ${expected} lines, and ${found} ${found === '1' ? 'was' : 'were'} typed. ${TYPE_IT_BACK}`;
  }
  const failed = message.indexOf(RECOVERY_LINES_FAILED);
  if (failed >= 0) {
    const lines = message.slice(failed + RECOVERY_LINES_FAILED.length).match(/\d+/g) ?? [];
    const one = lines.length === 1;
    return `Check ${one ? 'line' : 'lines'} ${listed(lines)}: ${one ? 'it does' : 'they do'} not read as the code was written. Compare ${one ? 'it' : 'them'} with the code as shown, character by character, and correct ${one ? 'it' : 'them'} here.`;
  }
  if (message.includes(RECOVERY_LINES_DISAGREE) || message.includes(RECOVERY_VERSION)) return asSentence(message);
  return null;
}

/** The guidance with the command's own message, as announced and shown. */
export function failureText(failure: BackupFailure): string {
  const advice = failure.step === 'wrong_passphrase' ? recoveryCodeAdvice(failure.message) : null;
  if (advice !== null) return advice;
  if (CAUSE_LEADS.has(failure.step) && failure.message.trim() !== '')
    return `${asSentence(failure.message)} ${CAUSE_ACTIONS[failure.step] ?? ''}`.trim();
  const guidance = guidanceFor(failure);
  const repeated = failure.lockedReason !== null && failure.message === LOCKED_MESSAGES[failure.lockedReason];
  return failure.message === '' || repeated ? guidance : `${guidance} (${failure.message})`;
}
