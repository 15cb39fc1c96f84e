// The paste box's checks before a command and its messages for a refused paste.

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
  if (r.includes('no active notebook')) return 'Open a notebook before adding a data table.';
  if (r.includes('byte cap') || (r.includes('too') && r.includes('large'))) return "Couldn't add: that's too much data to paste.";
  if (r.includes('empty')) return 'Paste some data first.';
  if (r.includes('rejected') || r.includes('malformed') || r.includes('no_columns')) return "Couldn't add: the pasted data couldn't be read.";
  return "Couldn't add the pasted data.";
}
