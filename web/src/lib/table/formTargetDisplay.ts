// How a table that collects form answers shows its cells: the "Submitted" column, dates in the
// page's chosen format, and answer tokens that name the hidden canvas holding a drawing or picture.
export type DateDisplay = 'iso' | 'dmy' | 'mdy' | 'numeric-dmy' | 'numeric-mdy';

export const SUBMITTED = 'Submitted';
export const ANSWER_KINDS = ['sketch', 'picture'] as const;
export type AnswerKind = (typeof ANSWER_KINDS)[number];

export const isSubmittedName = (name: string): boolean => name.trim().toLowerCase() === SUBMITTED.toLowerCase();

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const DATE_TEXT = /^(\d{4})-(\d{2})-(\d{2})(?:T(\d{2}):(\d{2})(?::\d{2}(?:\.\d+)?)?(?:Z|[+-]\d{2}:?\d{2})?)?$/;

/** A date text in the chosen format; a text that is not such a date, or an impossible one, as it is. */
export function formatDateText(text: string, display: DateDisplay): string {
  if (display === 'iso') return text;
  const m = DATE_TEXT.exec(text);
  if (!m) return text;
  const [, y, mo, d, hh, mm] = m;
  const month = Number(mo);
  const day = Number(d);
  if (month < 1 || month > 12 || day < 1 || day > 31) return text;
  const time = hh !== undefined ? ` ${hh}:${mm}` : '';
  const name = MONTHS[month - 1]!;
  switch (display) {
    case 'dmy':
      return `${day} ${name} ${y}${time}`;
    case 'mdy':
      return `${name} ${day}, ${y}${time}`;
    case 'numeric-dmy':
      return `${d}/${mo}/${y}${time}`;
    case 'numeric-mdy':
      return `${mo}/${d}/${y}${time}`;
  }
}

/** The kind and instance id of an answer token ("sketch:<id>" or "picture:<id>"), or null. */
export function parseAnswerToken(value: unknown): { kind: AnswerKind; id: string } | null {
  if (typeof value !== 'string') return null;
  const parts = value.split(':');
  if (parts.length !== 2 || parts[1] === '') return null;
  const kind = parts[0] as AnswerKind;
  return ANSWER_KINDS.includes(kind) ? { kind, id: parts[1]! } : null;
}

export const isAnswerToken = (value: unknown): boolean => parseAnswerToken(value) !== null;
