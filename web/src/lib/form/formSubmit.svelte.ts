// "Submit form": the answers of the page's field canvases read in Tab order, checked, and added as
// one record to the form's destination: a row of an answers table (drawings and pictures kept as
// hidden canvases), an entry of an answers document, or an entry of an answers file.
import { currentState } from '../calendar/layout';
import { localDateKey, startOfLocalDay } from '../calendar/localDates';
import { parseCalendarSettings } from '../calendar/calendarSettings';
import { calendarStore } from '../calendar/calendarStore.svelte';
import { parseSettings } from '../canvas/instance';
import type { InstanceDto } from '../ipc/commands.gen';
import { showToast } from '../status/toast.svelte';
import { FOLDER_CANONICALIZE_FAILED, FOLDER_NOT_A_DIRECTORY } from '../ipc/commands';
import { errorText, invokeCommand } from '../ipc/invoke';
import { readStrokeDoc } from '../sketch/strokeDoc';
import { sketchDocs } from '../sketch/sketchDocs.svelte';
import { announce } from '../status/announcer.svelte';
import { showAsk, showError } from '../status/notices.svelte';
import { instanceCreation } from '../canvas/instanceCreation.svelte';
import { instanceRecords } from '../canvas/instanceRecords.svelte';
import { richTextDocs } from '../richtext/richTextDocs.svelte';
import { treeView } from '../tree/treeView.svelte';
import { readPageSettings, type FormDestination } from '../tree/pageSettings';
import { datasetStore } from '../table/datasetStore.svelte';
import {
  collectAnswers,
  newColumnsAsk,
  planTableSubmission,
  REFUSALS,
  sameNames,
  submissionHeading,
  submissionStamp,
  type CollectedAnswer,
  type FieldInput,
} from './answers';
import { appendToAnswersDocument, contentBlocks, parseDoc, plainText } from './answersDocument';
import { buildAnswersFileText, FORMAT_LABELS, type FileEntry, type FileFormat } from './answersFile';
import { canvasTabOrder, readFormField } from './formField';

const FOLDER_UNAVAILABLE = [FOLDER_CANONICALIZE_FAILED, FOLDER_NOT_A_DIRECTORY];

/** Where an answers file goes: the bundle's own folder, or an outside folder. */
export type FileDestination = { kind: 'bundle' } | { kind: 'external'; folder: string };

/** The page's one caller of the answers-file commands. */
export class FormAnswerFileStore {
  lastError = $state<string | null>(null);

  async read(
    page: string,
    format: FileFormat,
    destination: FileDestination,
  ): Promise<{ path: string; text: string | null; maxBytes: number } | null> {
    this.lastError = null;
    try {
      const reply = await invokeCommand('read_form_answers_file', {
        req: { page_id: page, format, destination },
      });
      return { path: reply.path, text: reply.text ?? null, maxBytes: reply.max_bytes };
    } catch (e) {
      this.lastError = errorText(e);
      return null;
    }
  }

  async write(page: string, format: FileFormat, text: string, destination: FileDestination): Promise<string | null> {
    this.lastError = null;
    try {
      const reply = await invokeCommand('write_form_answers_file', {
        req: { page_id: page, format, text, destination },
      });
      return reply.path;
    } catch (e) {
      this.lastError = errorText(e);
      return null;
    }
  }
}

export const formAnswerFiles = new FormAnswerFileStore();

export const fileDestinationOf = (d: FormDestination): FileDestination =>
  d.kind === 'external' ? { kind: 'external', folder: d.path } : { kind: 'bundle' };

export const folderUnavailable = (error: string | null): boolean =>
  error !== null && FOLDER_UNAVAILABLE.some((w) => error.includes(w));

/** The state of the form actions of the page view: one busy flag and the pending confirmations. */
export class FormSession {
  busy = $state(false);
  pendingColumns: string[] | null = null;
  pendingHeader: string[] | null = null;
  folderUnavailable = $state(false);
  /** Set when the destination panel should open (under the Submit button). */
  openPanel = $state(0);
  pageId: string | null = null;

  /** Another page drops what was pending on the last one. */
  pageChanged(page: string | null): void {
    if (page === this.pageId) return;
    this.pageId = page;
    this.pendingColumns = null;
    this.pendingHeader = null;
    this.folderUnavailable = false;
  }

  async run(work: () => Promise<void>): Promise<void> {
    if (this.busy) return;
    this.busy = true;
    try {
      await work();
    } finally {
      this.busy = false;
    }
  }
}

export const formSession = new FormSession();

// ── Reading the fields ────────────────────────────────────────────────────────────────────────
async function readField(dto: InstanceDto): Promise<FieldInput> {
  const role = readFormField(parseSettings(dto.settings))!;
  const base = { id: dto.id, kind: dto.kind, role, answer: null, problem: null } as FieldInput;
  switch (dto.kind) {
    case 'rich_text': {
      const loaded = await richTextDocs.loadDoc(dto.id);
      if (richTextDocs.failureFor(dto.id)?.phase === 'load') return { ...base, problem: 'unreadable' };
      const doc = parseDoc(loaded.data);
      if (doc === null) return { ...base, problem: 'damaged' };
      return { ...base, answer: { type: 'text', text: plainText(doc), blocks: contentBlocks(doc) } };
    }
    case 'sketch': {
      const loaded = await sketchDocs.loadDoc(dto.id);
      if (!loaded.ok) return { ...base, problem: 'unreadable' };
      const reading = readStrokeDoc(loaded.data, loaded.schemaVersion);
      if (reading.forwardNewer) return { ...base, problem: 'newer' };
      if (reading.status === 'corrupt') return { ...base, problem: 'damaged' };
      if (reading.doc.strokes.length === 0) return { ...base, answer: { type: 'text', text: '' } };
      return { ...base, answer: { type: 'media', media: 'sketch', doc: loaded.data ?? '' } };
    }
    case 'picture': {
      const placeholder = parseSettings(dto.settings).placeholder === true;
      if (placeholder || !dto.source_hash) return { ...base, answer: { type: 'text', text: '' } };
      return { ...base, answer: { type: 'media', media: 'picture', hash: dto.source_hash } };
    }
    case 'calendar': {
      const loaded = calendarStore.isLoaded(dto.id);
      const settings = parseCalendarSettings(dto.settings);
      if (settings.displayDayEpoch === null && !loaded) return { ...base, problem: 'not_positioned' };
      const today = startOfLocalDay(Math.floor(Date.now() / 1000));
      const day = currentState({}, settings, loaded, calendarStore.eventsForInstance(dto.id), today).shownDay;
      if (day === null || day === undefined) return { ...base, problem: 'not_positioned' };
      return { ...base, answer: { type: 'text', text: localDateKey(day) } };
    }
    default:
      return base;
  }
}

/** The page's fields in its canvas order, read for a submission. */
export async function readFields(page: string): Promise<FieldInput[]> {
  const visible = instanceRecords.instancesForPage(page);
  const order = canvasTabOrder(
    visible.map((d) => d.id),
    readPageSettings(pageNodeSettings(page)).formTabOrder,
  );
  const fields = order
    .map((id) => visible.find((d) => d.id === id)!)
    .filter((d) => readFormField(parseSettings(d.settings)) !== null);
  if (fields.some((d) => d.kind === 'rich_text' || d.kind === 'sketch')) {
    await Promise.all([richTextDocs.flushAll(), sketchDocs.flushAll()]);
  }
  const out: FieldInput[] = [];
  for (const d of fields) out.push(await readField(d));
  return out;
}

/** The page's settings text, from the tree's node record. */
const pageNodeSettings = (page: string): string | null => treeView.nodes.get(page)?.settings ?? null;

// ── Submitting ────────────────────────────────────────────────────────────────────────────────
const answersText = (n: number) => `${n} ${n === 1 ? 'answer' : 'answers'}`;

export function submitForm(page: string): Promise<void> {
  return formSession.run(async () => {
    const destination = readPageSettings(pageNodeSettings(page)).formDestination;
    const fields = await readFields(page);
    const collected = collectAnswers(fields);
    if (!collected.ok) return showError(collected.refusal.text);
    const now = new Date();
    if (destination && (destination.kind === 'file' || destination.kind === 'external'))
      return submitToFile(page, destination, collected.answers, now);
    const target =
      destination?.kind === 'canvas'
        ? instanceRecords.allInstancesForPage(page).find((d) => d.id === destination.id)
        : undefined;
    if (target?.kind === 'rich_text') return submitToDocument(target, collected.answers, now);
    return submitToTable(page, target, collected.answers, now);
  });
}

async function submitToTable(
  page: string,
  target: InstanceDto | undefined,
  answers: CollectedAnswer[],
  now: Date,
): Promise<void> {
  if (!target || (target.kind !== 'spreadsheet' && target.kind !== 'database')) return showError(REFUSALS.no_target());
  let listing = datasetStore.datasetForInstance(target.id) ?? (await datasetStore.loadDataset(target.id));
  if (!listing) return showError(REFUSALS.no_target());
  const marker = parseSettings(target.settings).formTarget as Record<string, unknown> | undefined;
  const allowCreate = marker !== null && typeof marker === 'object' && marker.ownedByForm === true;
  const stamp = submissionStamp(now);
  let planned = planTableSubmission(answers, listing.columns, allowCreate, stamp);
  if (!planned.ok) return showError(planned.refusal.text);
  const asked = planned.plan.create.map((c) => c.name).filter((n) => n.toLowerCase() !== 'submitted');
  if (asked.length > 0 && listing.rows.length > 0) {
    if (formSession.pendingColumns === null || !sameNames(formSession.pendingColumns, asked)) {
      formSession.pendingColumns = asked;
      return showAsk(newColumnsAsk(asked));
    }
  }
  formSession.pendingColumns = null;
  if (planned.plan.create.length > 0) {
    try {
      for (const c of planned.plan.create) await datasetStore.addColumn(target.id, c.name, c.typeHint, 0);
    } catch {
      return;
    }
    listing = await datasetStore.loadDataset(target.id);
    if (!listing) return;
    planned = planTableSubmission(answers, listing.columns, false, stamp);
    if (!planned.ok) return showError(planned.refusal.text);
  }
  const cells: Record<string, string> = { ...planned.plan.cells };
  for (const { answer, colKey } of planned.plan.media) {
    const token = await storeMedia(page, answer);
    if (token === null) return showError(`Couldn't save the answer in “${answer.label}”, so nothing was submitted.`);
    cells[colKey] = token;
  }
  if (!(await datasetStore.appendRow(target.id, cells)))
    return showError("Couldn't submit — the answers weren't saved.");
  await datasetStore.loadDataset(target.id);
  const n = Object.keys(cells).filter((k) => k !== planned.plan.stampColumn).length;
  announce(`Submitted ${answersText(n)}.`);
  showToast('Submitted.', 'ok');
}

/** Keeps a drawing or picture answer as a hidden canvas where the field is; answers its token. */
async function storeMedia(page: string, answer: CollectedAnswer): Promise<string | null> {
  const field = instanceRecords.instanceById(answer.id);
  const rect = field
    ? { x: field.x, y: field.y, width: field.width, height: field.height, zIndex: field.z_index }
    : { x: 0, y: 0, width: 360, height: 300, zIndex: 0 };
  const hidden = JSON.stringify({ hidden: true });
  if (answer.answer.type !== 'media') return null;
  if (answer.answer.media === 'picture') {
    const made = await instanceCreation.createPictureInstanceFromHash(page, answer.answer.hash, rect, hidden);
    return made.ok ? `picture:${made.dto.id}` : null;
  }
  const made = await instanceCreation.createSketchInstance(page, rect, hidden);
  if (!made.ok) return null;
  sketchDocs.markLoadOutcome(made.dto.id, { writable: true, reason: null });
  return (await sketchDocs.flushSave(made.dto.id, answer.answer.doc)) ? `sketch:${made.dto.id}` : null;
}

async function submitToDocument(target: InstanceDto, answers: CollectedAnswer[], now: Date): Promise<void> {
  const entries = [];
  for (const a of answers) {
    if (a.answer.type === 'media') return showError(REFUSALS.media_not_in_document(a.label, a.kind));
    const blocks =
      a.kind === 'rich_text' && a.answer.blocks
        ? (a.answer.blocks as import('./answersFile').PmNode[])
        : a.answer.text === ''
          ? []
          : [{ type: 'paragraph', content: [{ type: 'text', text: a.answer.text }] }];
    entries.push({ label: a.label, blocks });
  }
  const loaded = await richTextDocs.loadDoc(target.id);
  if (richTextDocs.failureFor(target.id)?.phase === 'load')
    return showError("The answers document couldn't be read, so nothing was submitted.");
  const result = appendToAnswersDocument(loaded.data, loaded.schemaVersion, entries, submissionHeading(now));
  if (!result.ok) {
    const texts = {
      destination_damaged: "The answers document is damaged and couldn't be read, so nothing was submitted.",
      destination_from_newer_build:
        "The answers document was created by a newer version of the app, so this version can't add to it safely. Nothing was submitted.",
      destination_full:
        "The answers document is full, so nothing was submitted. Send this form's answers to a new document.",
    };
    return showError(texts[result.reason]);
  }
  if (!(await richTextDocs.flushSave(target.id, result.text)))
    return showError("Couldn't submit — the answers weren't saved.");
  richTextDocs.requestReload(target.id);
  announce(`Submitted ${answersText(entries.length)}.`);
  showToast('Submitted.', 'ok');
}

function unavailable(destination: FormDestination): void {
  const folder = destination.kind === 'external' ? destination.path : '';
  formSession.folderUnavailable = true;
  showError(`The folder for this form isn't available: ${folder}. Nothing was submitted.`);
  formSession.openPanel += 1;
}

async function submitToFile(
  page: string,
  destination: FormDestination & { format: FileFormat },
  answers: CollectedAnswer[],
  now: Date,
): Promise<void> {
  const entries: FileEntry[] = [];
  for (const a of answers) {
    if (a.answer.type === 'media') return showError(REFUSALS.media_not_in_file(a.label, a.kind));
    entries.push({
      label: a.label,
      text: a.answer.text,
      blocks: a.kind === 'rich_text' ? (a.answer.blocks as FileEntry['blocks']) : undefined,
    });
  }
  const target = fileDestinationOf(destination);
  const read = await formAnswerFiles.read(page, destination.format, target);
  if (read === null) {
    if (destination.kind === 'external' && folderUnavailable(formAnswerFiles.lastError))
      return unavailable(destination);
    return showError("The answers file couldn't be read, so nothing was submitted.");
  }
  const input = {
    format: destination.format,
    current: read.text,
    entries,
    stamp: submissionStamp(now),
    heading: submissionHeading(now),
    maxBytes: read.maxBytes,
    confirmed: false,
  };
  let built = buildAnswersFileText(input);
  if (!built.ok && built.reason === 'header_change_unconfirmed') {
    const names = [...built.added, ...built.removed];
    if (formSession.pendingHeader === null || !sameNames(formSession.pendingHeader, names)) {
      formSession.pendingHeader = names;
      return showAsk(built.text);
    }
    built = buildAnswersFileText({ ...input, confirmed: true });
  }
  if (!built.ok) return showError(built.text);
  formSession.pendingHeader = null;
  const path = await formAnswerFiles.write(page, destination.format, built.text, target);
  if (path === null) {
    if (destination.kind === 'external' && folderUnavailable(formAnswerFiles.lastError))
      return unavailable(destination);
    return showError("Couldn't submit — the answers weren't saved.");
  }
  formSession.folderUnavailable = false;
  announce(`Submitted ${answersText(entries.length)} to the ${FORMAT_LABELS[destination.format]} file.`);
  showToast('Submitted.', 'ok');
}
