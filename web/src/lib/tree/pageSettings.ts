// A page's settings: the JSON text kept in the page node's `settings`, read with its defaults and
// merged field by field. Keys this page does not know are kept, first and in their order.

export type FormDestination =
  | { kind: 'canvas'; id: string }
  | { kind: 'file'; format: FormFileFormat }
  | { kind: 'external'; format: FormFileFormat; path: string };
export type FormFileFormat = 'json' | 'markdown' | 'csv';
export type FormLabelDisplay = 'hover' | 'above' | 'below' | 'off';
export type DateDisplayFormat = 'iso' | 'dmy' | 'mdy' | 'numeric-dmy' | 'numeric-mdy';

export interface PageSettings {
  hideCanvasFrames: boolean;
  formTabOrder: string[];
  formFillMode: boolean;
  formDestination: FormDestination | null;
  formLabelDisplay: FormLabelDisplay | null;
  hideSubmittedColumn: boolean;
  dateDisplayFormat: DateDisplayFormat | null;
  /** Every key the page does not know, with its value, in the text's order. */
  unknown: [string, unknown][];
}

export type PageSettingsPatch = Partial<Omit<PageSettings, 'unknown'>>;

export const FORM_LABEL_DISPLAY_LABELS: Record<FormLabelDisplay, string> = {
  hover: 'On hover or focus',
  above: 'Above the field',
  below: 'Below the field',
  off: "Don't show",
};

export const DATE_DISPLAY_SAMPLES: Record<DateDisplayFormat, string> = {
  iso: '2026-09-02',
  dmy: '2 Sep 2026',
  mdy: 'Sep 2, 2026',
  'numeric-dmy': '02/09/2026',
  'numeric-mdy': '09/02/2026',
};

const KNOWN_KEYS = new Set([
  'hideCanvasFrames',
  'formTabOrder',
  'formFillMode',
  'formDestination',
  'formTargetId',
  'formLabelDisplay',
  'hideSubmittedColumn',
  'dateDisplayFormat',
]);
const FILE_FORMATS: readonly string[] = ['json', 'markdown', 'csv'];
const LABEL_DISPLAYS: readonly string[] = Object.keys(FORM_LABEL_DISPLAY_LABELS);
const DATE_FORMATS: readonly string[] = Object.keys(DATE_DISPLAY_SAMPLES);

type JsonObject = Record<string, unknown>;

function parseObject(text: string | null | undefined): JsonObject {
  if (typeof text !== 'string') return {};
  try {
    const value: unknown = JSON.parse(text);
    return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as JsonObject) : {};
  } catch {
    return {};
  }
}

const nonEmptyString = (value: unknown): value is string => typeof value === 'string' && value !== '';

function readDestination(value: unknown): FormDestination | null {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return null;
  const d = value as JsonObject;
  if (d.kind === 'canvas' && nonEmptyString(d.id)) return { kind: 'canvas', id: d.id };
  if (typeof d.format !== 'string' || !FILE_FORMATS.includes(d.format)) return null;
  const format = d.format as FormFileFormat;
  if (d.kind === 'file') return { kind: 'file', format };
  if (d.kind === 'external' && nonEmptyString(d.path)) return { kind: 'external', format, path: d.path };
  return null;
}

export function readPageSettings(text: string | null | undefined): PageSettings {
  const o = parseObject(text);
  const destination =
    readDestination(o.formDestination) ??
    (nonEmptyString(o.formTargetId) ? { kind: 'canvas' as const, id: o.formTargetId } : null);
  return {
    hideCanvasFrames: o.hideCanvasFrames === true,
    formTabOrder:
      Array.isArray(o.formTabOrder) && o.formTabOrder.every((id) => typeof id === 'string')
        ? [...(o.formTabOrder as string[])]
        : [],
    formFillMode: o.formFillMode === true,
    formDestination: destination,
    formLabelDisplay:
      typeof o.formLabelDisplay === 'string' && LABEL_DISPLAYS.includes(o.formLabelDisplay)
        ? (o.formLabelDisplay as FormLabelDisplay)
        : null,
    hideSubmittedColumn: o.hideSubmittedColumn === true,
    dateDisplayFormat:
      typeof o.dateDisplayFormat === 'string' && DATE_FORMATS.includes(o.dateDisplayFormat)
        ? (o.dateDisplayFormat as DateDisplayFormat)
        : null,
    unknown: Object.entries(o).filter(([key]) => !KNOWN_KEYS.has(key)),
  };
}

/** The text with the patch's fields replaced; null when nothing is left to keep. */
export function mergePageSettings(text: string | null | undefined, patch: PageSettingsPatch): string | null {
  const read = readPageSettings(text);
  const pick = <K extends keyof PageSettingsPatch>(key: K): PageSettings[K] =>
    key in patch ? (patch[key] as PageSettings[K]) : read[key];
  const out: JsonObject = {};
  for (const [key, value] of read.unknown) out[key] = value;
  if (pick('hideCanvasFrames') === true) out.hideCanvasFrames = true;
  const order = pick('formTabOrder');
  if (order && order.length > 0) out.formTabOrder = [...order];
  if (pick('formFillMode') === true) out.formFillMode = true;
  const destination = pick('formDestination');
  if (destination) out.formDestination = destination;
  const labels = pick('formLabelDisplay');
  if (labels) out.formLabelDisplay = labels;
  if (pick('hideSubmittedColumn') === true) out.hideSubmittedColumn = true;
  const dates = pick('dateDisplayFormat');
  if (dates) out.dateDisplayFormat = dates;
  return Object.keys(out).length === 0 ? null : JSON.stringify(out);
}

// Single readers, for the views that need one field.
export const hideCanvasFrames = (text: string | null | undefined) => readPageSettings(text).hideCanvasFrames;
export const formTabOrder = (text: string | null | undefined) => readPageSettings(text).formTabOrder;
export const formFillMode = (text: string | null | undefined) => readPageSettings(text).formFillMode;
export const formDestination = (text: string | null | undefined) => readPageSettings(text).formDestination;
export const dateDisplayFormat = (text: string | null | undefined) => readPageSettings(text).dateDisplayFormat;
export const formLabelDisplay = (text: string | null | undefined) => readPageSettings(text).formLabelDisplay;
export function formTargetCanvasId(text: string | null | undefined): string | null {
  const destination = readPageSettings(text).formDestination;
  return destination?.kind === 'canvas' ? destination.id : null;
}
