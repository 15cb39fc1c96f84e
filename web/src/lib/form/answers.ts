// Collecting and checking a form's answers, the submission's time stamp and heading, and the plan
// of a submission into an answers table (which cell each answer fills, which columns are missing).
import { fieldLabel, type FormFieldRole } from './formField';

export const SUBMITTED = 'Submitted';

export type Answer =
  | { type: 'text'; text: string; blocks?: unknown[] }
  | { type: 'media'; media: 'sketch'; doc: string }
  | { type: 'media'; media: 'picture'; hash: string };

export type FieldProblem = 'unreadable' | 'not_positioned' | 'newer' | 'damaged';

/** One field canvas as read for a submission: its answer, or the problem that kept it from being read. */
export interface FieldInput {
  id: string;
  kind: string;
  role: FormFieldRole;
  answer: Answer | null;
  problem: FieldProblem | null;
}

export interface CollectedAnswer {
  id: string;
  kind: string;
  role: FormFieldRole;
  label: string;
  answer: Answer;
}

export interface Refusal {
  reason: string;
  text: string;
}

const kindText = (kind: string) => kind.replace(/_/g, ' ');
const q = (s: string) => `“${s}”`;

export const REFUSALS = {
  no_fields: () => 'Nothing to submit — no canvas on this page is a form field yet.',
  duplicate_field_name: (name: string) => `Two fields are both named ${q(name)}. Give each field its own name.`,
  reserved_field_name: (name: string) =>
    `${q(name)} can't be a field name — every submission records its date and time in a ${q(SUBMITTED)} column, and the two would overwrite each other. Rename this field.`,
  kind_cannot_be_a_field: (label: string, kind: string) =>
    `${q(label)} is a ${kindText(kind)} canvas. A table holds many values and an answer holds one, so a table can't be a form field. Put the answer in a rich text field instead.`,
  calendar_not_positioned: (label: string) =>
    `${q(label)} isn't showing a date yet. Open that calendar, wait for it to load, then submit.`,
  field_unreadable: (label: string) =>
    `Couldn't read the answer in ${q(label)}, so nothing was submitted. Try again in a moment.`,
  field_damaged: (label: string) =>
    `The content of ${q(label)} is damaged and couldn't be read, so nothing was submitted.`,
  field_from_newer_build: (label: string) =>
    `${q(label)} was created by a newer version of the app, so this version can't submit it safely. Nothing was submitted.`,
  required_empty: (label: string) => `${q(label)} is required.`,
  no_target: () => "Nothing to submit to — choose where this form's answers should go.",
  missing_column: (name: string, label: string) =>
    `The answers table has no ${q(name)} column for the field ${q(label)}. Add that column, then submit.`,
  media_not_in_document: (label: string, kind: string) =>
    `${q(label)} is a ${kindText(kind)} canvas. A document can't hold a drawing or a photo — send this form's answers to a table instead.`,
  media_not_in_file: (label: string, kind: string) =>
    `${q(label)} is a ${kindText(kind)} canvas. A file can only hold text, so a drawing or a photo can't be written to one — send this form's answers to a table instead.`,
} as const;

const refuse = (reason: keyof typeof REFUSALS, ...args: string[]): { ok: false; refusal: Refusal } => ({
  ok: false,
  refusal: { reason, text: (REFUSALS[reason] as (...a: string[]) => string)(...args) },
});

const TABLE_KINDS = new Set(['spreadsheet', 'database']);

/** The checks, in order, stopping at the first refusal; the answers in field order when all pass. */
export function collectAnswers(
  fields: readonly FieldInput[],
): { ok: true; answers: CollectedAnswer[] } | { ok: false; refusal: Refusal } {
  if (fields.length === 0) return refuse('no_fields');
  const seen = new Set<string>();
  for (const f of fields) {
    const folded = f.role.name.trim().toLowerCase();
    if (folded === SUBMITTED.toLowerCase()) return refuse('reserved_field_name', f.role.name);
    if (seen.has(folded)) return refuse('duplicate_field_name', f.role.name);
    seen.add(folded);
  }
  for (const f of fields) {
    const label = fieldLabel(f.role);
    if (TABLE_KINDS.has(f.kind)) return refuse('kind_cannot_be_a_field', label, f.kind);
    if (f.problem === 'unreadable') return refuse('field_unreadable', label);
    if (f.problem === 'not_positioned') return refuse('calendar_not_positioned', label);
    if (f.problem === 'newer') return refuse('field_from_newer_build', label);
    if (f.problem === 'damaged') return refuse('field_damaged', label);
  }
  for (const f of fields) {
    if (f.role.required === true && f.answer?.type === 'text' && f.answer.text.trim() === '')
      return refuse('required_empty', fieldLabel(f.role));
  }
  return {
    ok: true,
    answers: fields.map((f) => ({
      id: f.id,
      kind: f.kind,
      role: f.role,
      label: fieldLabel(f.role),
      answer: f.answer ?? { type: 'text', text: '' },
    })),
  };
}

const pad = (n: number) => String(n).padStart(2, '0');
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

/** The submission's time in the ISO 8601 extended form with the local offset. */
export function submissionStamp(at: Date): string {
  const offset = -at.getTimezoneOffset();
  const sign = offset >= 0 ? '+' : '-';
  const abs = Math.abs(offset);
  return (
    `${at.getFullYear()}-${pad(at.getMonth() + 1)}-${pad(at.getDate())}T${pad(at.getHours())}:${pad(at.getMinutes())}:${pad(at.getSeconds())}` +
    `${sign}${pad(Math.floor(abs / 60))}:${pad(abs % 60)}`
  );
}

export function submissionHeading(at: Date): string {
  return `Submitted ${at.getDate()} ${MONTHS[at.getMonth()]} ${at.getFullYear()}, ${pad(at.getHours())}:${pad(at.getMinutes())}`;
}

export interface ColumnRef {
  col_key: string;
  name: string;
}

export interface TablePlan {
  cells: Record<string, string>;
  media: { answer: CollectedAnswer; colKey: string }[];
  create: { name: string; typeHint: string }[];
  stampColumn: string | null;
}

const same = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();

/** Which column each answer fills, matched by the field's name; the columns to create when allowed. */
export function planTableSubmission(
  answers: readonly CollectedAnswer[],
  columns: readonly ColumnRef[],
  allowCreate: boolean,
  stamp: string,
): { ok: true; plan: TablePlan } | { ok: false; refusal: Refusal } {
  const plan: TablePlan = { cells: {}, media: [], create: [], stampColumn: null };
  for (const a of answers) {
    const column = columns.find((c) => same(c.name, a.role.name));
    if (!column) {
      if (!allowCreate) return refuse('missing_column', a.role.name, a.label);
      plan.create.push({ name: a.role.name, typeHint: a.kind === 'calendar' ? 'date' : 'text' });
      continue;
    }
    if (a.answer.type === 'text') plan.cells[column.col_key] = a.answer.text;
    else plan.media.push({ answer: a, colKey: column.col_key });
  }
  const stampColumn = columns.find((c) => same(c.name, SUBMITTED));
  if (stampColumn) {
    plan.stampColumn = stampColumn.col_key;
    plan.cells[stampColumn.col_key] = stamp;
  } else if (allowCreate) plan.create.push({ name: SUBMITTED, typeHint: 'text' });
  return { ok: true, plan };
}

const quotedList = (names: readonly string[]) => names.map(q).join(', ');

/** The question asked once before a submission adds columns to a table that already has rows. */
export function newColumnsAsk(names: readonly string[]): string {
  const what = names.length === 1 ? 'a new column' : `${names.length} new columns`;
  return `Submitting adds ${what} to the answers table: ${quotedList(names)}. Rows already submitted will be blank for ${names.length === 1 ? 'it' : 'them'}. Press Submit again to continue.`;
}

/** Whether two lists of names are the same set, without regard to case. */
export function sameNames(a: readonly string[], b: readonly string[]): boolean {
  const fa = new Set(a.map((n) => n.toLowerCase()));
  const fb = new Set(b.map((n) => n.toLowerCase()));
  return fa.size === fb.size && [...fa].every((n) => fb.has(n));
}
