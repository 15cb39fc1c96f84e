// The form-field marker a canvas keeps in its settings (`formField`): read by its rules, written
// with its fields in a fixed order, and removed without touching the other keys.
import { parseSettings } from '../canvas/instance';
import type { InstanceRecords } from '../canvas/instanceRecords.svelte';

export type LabelDisplay = 'hover' | 'above' | 'below' | 'off';
export const LABEL_DISPLAYS: readonly LabelDisplay[] = ['hover', 'above', 'below', 'off'];
export const LABEL_DISPLAY_TEXTS: Record<LabelDisplay, string> = {
  hover: 'On hover or focus',
  above: 'Above the field',
  below: 'Below the field',
  off: "Don't show",
};

export interface FormFieldRole {
  name: string;
  label?: string;
  required?: true;
  labelDisplay?: LabelDisplay;
}

export const FIELD_TEXT_MAX = 128;

/** The marker of a settings object, or null when the canvas is not a field. */
export function readFormField(settings: Record<string, unknown>): FormFieldRole | null {
  const raw = settings.formField;
  if (raw === null || typeof raw !== 'object' || Array.isArray(raw)) return null;
  const f = raw as Record<string, unknown>;
  const name = typeof f.name === 'string' ? f.name.trim().slice(0, FIELD_TEXT_MAX) : '';
  if (name === '') return null;
  const role: FormFieldRole = { name };
  const label = typeof f.label === 'string' ? f.label.trim().slice(0, FIELD_TEXT_MAX) : '';
  if (label !== '' && label !== name) role.label = label;
  if (f.required === true) role.required = true;
  if (typeof f.labelDisplay === 'string' && (LABEL_DISPLAYS as readonly string[]).includes(f.labelDisplay))
    role.labelDisplay = f.labelDisplay as LabelDisplay;
  return role;
}

export const formFieldOfSettings = (text: string | null | undefined): FormFieldRole | null =>
  readFormField(parseSettings(text));

/** The settings text with the marker written (or removed for null), every other key kept. */
export function writeFormField(text: string | null | undefined, role: FormFieldRole | null): string {
  const object = parseSettings(text);
  if (role === null) {
    delete object.formField;
    return JSON.stringify(object);
  }
  const marker: Record<string, unknown> = { name: role.name };
  if (role.label !== undefined && role.label !== '' && role.label !== role.name) marker.label = role.label;
  if (role.required === true) marker.required = true;
  if (role.labelDisplay) marker.labelDisplay = role.labelDisplay;
  object.formField = marker;
  return JSON.stringify(object);
}

/** The marker of a canvas on the page, or null when it is not a field (or not on the page). */
export function formFieldOf(records: InstanceRecords, id: string): FormFieldRole | null {
  return readFormField(parseSettings(records.instanceById(id)?.settings));
}

/** Writes a canvas's marker (null removes it), every other settings key kept. */
export function setFormField(records: InstanceRecords, id: string, field: FormFieldRole | null): Promise<boolean> {
  return records.writeSettings(id, (text) => writeFormField(text, field));
}

/** The label a person filling in sees: the label when there is one, else the name. */
export const fieldLabel = (role: FormFieldRole): string => role.label ?? role.name;

/** Where the field's label shows: its own choice, else the page's, else on hover. */
export const effectiveLabelDisplay = (role: FormFieldRole, page: LabelDisplay | null): LabelDisplay =>
  role.labelDisplay ?? page ?? 'hover';

/** The page's canvas order: the authored Tab order (unknown and repeated ids left out), then the rest in document order. */
export function canvasTabOrder(ids: readonly string[], authored: readonly string[]): string[] {
  const known = new Set(ids);
  const out: string[] = [];
  for (const id of authored) if (known.has(id) && !out.includes(id)) out.push(id);
  for (const id of ids) if (!out.includes(id)) out.push(id);
  return out;
}
