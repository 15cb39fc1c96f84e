// The paste box's checks before a command and its messages for a refused paste.
import {
  BYTE_CAP,
  DATASET_EMPTY,
  DATASET_MALFORMED,
  DATASET_NO_COLUMNS,
  DATASET_REJECTED,
  NO_ACTIVE_NOTEBOOK,
} from '../ipc/commands';

export const PASTE_MAX_BYTES = 5_242_880;

/** The refusal shown without sending anything, or null when the text may be sent as pasted. */
export function pasteCheck(text: string): string | null {
  // Only the decision uses the trimmed text: leading tabs of a range whose first cells are empty
  // carry the column positions and are sent as they are.
  if (text.trim() === '') return 'Paste some data first.';
  if (new TextEncoder().encode(text).length > PASTE_MAX_BYTES) return "That's too much data to paste (max 5 MB).";
  return null;
}

export function pasteFailureText(reason: string): string {
  const r = reason.toLowerCase();
  if (r.includes(NO_ACTIVE_NOTEBOOK)) return 'Open a notebook before adding a data table.';
  if (r.includes(BYTE_CAP) || (r.includes('too') && r.includes('large')))
    return "Couldn't add: that's too much data to paste.";
  if (r.includes(DATASET_EMPTY)) return 'Paste some data first.';
  if (r.includes(DATASET_REJECTED) || r.includes(DATASET_MALFORMED) || r.includes(DATASET_NO_COLUMNS))
    return "Couldn't add: the pasted data couldn't be read.";
  return "Couldn't add the pasted data.";
}
