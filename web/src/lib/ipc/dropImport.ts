// What every import of a dropped file shares: the retry when the native side has not yet recorded
// the drop, the per-kind failure texts, and the size a dropped picture gets.
import {
  CALENDAR_REJECTED,
  DATASET_EMPTY,
  DATASET_MALFORMED,
  DATASET_NO_COLUMNS,
  NO_ACTIVE_NOTEBOOK,
  NOT_A_CALENDAR,
  NOT_FOUND,
  NOT_FROM_DROP,
} from './commands';
import { errorText } from './invoke';

export type DropKind = 'image' | 'calendar' | 'database';

export type ImportOutcome<T> = { ok: true; dto: T } | { ok: false; reason: string };

export const DROP_RETRY_PAUSE_MS = 120;

/**
 * The drop hook and the page see a drop separately and in no fixed order, so an import refused as
 * "not from a drop event" is sent once more, with the same request, 120 ms later. Never throws.
 */
export async function importWithDropRetry<T>(call: () => Promise<T>): Promise<ImportOutcome<T>> {
  try {
    return { ok: true, dto: await call() };
  } catch (first) {
    if (!errorText(first).includes(NOT_FROM_DROP)) return { ok: false, reason: errorText(first) };
  }
  await new Promise((resolve) => setTimeout(resolve, DROP_RETRY_PAUSE_MS));
  try {
    return { ok: true, dto: await call() };
  } catch (second) {
    return { ok: false, reason: errorText(second) };
  }
}

// Each rule: the words that must all occur, or (a list in a list) any one of them.
type Rule = [(string | string[])[], string];

const FAILURE_RULES: Record<DropKind, { rules: Rule[]; otherwise: string }> = {
  image: {
    rules: [
      [[NOT_FROM_DROP], "Couldn't add image: the drop wasn't recognized — please try again."],
      [[NO_ACTIVE_NOTEBOOK], 'Open a notebook before adding a picture.'],
      [['too', 'large'], "Couldn't add image: file is too large."],
      [[['pixel', 'dimension']], "Couldn't add image: dimensions too large."],
      [
        [['mime', 'unsupported', 'unreadable', 'format']],
        "Couldn't add: unsupported image type (use PNG, JPEG, WebP, or GIF).",
      ],
      [[['unavailable', NOT_FOUND]], "Couldn't add: the file is unavailable."],
    ],
    otherwise: "Couldn't add the dropped image.",
  },
  calendar: {
    rules: [
      [[NOT_FROM_DROP], "Couldn't add calendar: the drop wasn't recognized — please try again."],
      [[NO_ACTIVE_NOTEBOOK], 'Open a notebook before adding a calendar.'],
      [['too', 'large'], "Couldn't add calendar: file is too large."],
      [['parse'], "Couldn't add: the .ics file couldn't be read."],
      [[[NOT_A_CALENDAR, CALENDAR_REJECTED]], "Couldn't add: that doesn't look like a calendar (.ics) file."],
      [[['unavailable', NOT_FOUND]], "Couldn't add: the file is unavailable."],
    ],
    otherwise: "Couldn't add the dropped calendar.",
  },
  database: {
    rules: [
      [[NOT_FROM_DROP], "Couldn't add data table: the drop wasn't recognized — please try again."],
      [[NO_ACTIVE_NOTEBOOK], 'Open a notebook before adding a data table.'],
      [['too', 'large'], "Couldn't add: the file is too large."],
      [[['must be .csv or .json', 'unsupported']], "Couldn't add: only .csv and .json data files are supported."],
      [
        [[DATASET_MALFORMED, 'parse', DATASET_EMPTY, DATASET_NO_COLUMNS]],
        "Couldn't add: the data file couldn't be read.",
      ],
      [[['unavailable', NOT_FOUND]], "Couldn't add: the file is unavailable."],
    ],
    otherwise: "Couldn't add the dropped data file.",
  },
};

/** The text a failed drop import of this kind shows for the native error text. */
export function dropFailureText(kind: DropKind, reason: string): string {
  const lower = reason.toLowerCase();
  const { rules, otherwise } = FAILURE_RULES[kind];
  for (const [terms, text] of rules) {
    const matches = terms.every((term) =>
      Array.isArray(term) ? term.some((w) => lower.includes(w)) : lower.includes(term),
    );
    if (matches) return text;
  }
  return otherwise;
}

export const PICTURE_FALLBACK_SIZE = 240;

/** The canvas size of a dropped picture: its own size, narrowed to the available width. */
export function fitPictureSize(
  intrinsicWidth: number,
  intrinsicHeight: number,
  maxWidth: number,
): { width: number; height: number } {
  const available = maxWidth > 0 ? maxWidth : PICTURE_FALLBACK_SIZE;
  const known = (n: number) => Number.isFinite(n) && n > 0;
  if (!known(intrinsicWidth) || !known(intrinsicHeight)) {
    const side = Math.min(PICTURE_FALLBACK_SIZE, available);
    return { width: side, height: side };
  }
  if (intrinsicWidth <= available) return { width: Math.round(intrinsicWidth), height: Math.round(intrinsicHeight) };
  const scale = available / intrinsicWidth;
  return { width: Math.round(available), height: Math.max(1, Math.round(intrinsicHeight * scale)) };
}
