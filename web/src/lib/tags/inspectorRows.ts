// What the item inspector shows of its target: the label, the property rows of a canvas or a tree
// node, the application settings that differ from their fallbacks, and a metadata row's value.
import type { AppSettings } from '../ipc/settingsRecord';
import type { NodeRecord } from '../ipc/commands.gen';
import { kindRow } from '../canvas/canvasKinds';
import { parseSettings } from '../canvas/instance';
import type { InstanceDto } from '../ipc/commands.gen';
import { formatDateTime } from '../format/formatDateTime';
import type { InspectorTarget } from './itemTags.svelte';
import type { ItemMetaDto } from '../ipc/commands.gen';

export interface PropertyRow {
  label: string;
  value: string;
  notice?: boolean;
}

export interface SettingRow {
  label: string;
  value: string;
  fallback: string;
}

/** "Page · Budget", "Instance · sketch", "Item" or "Placed item" when the page does not hold it; null without a target. */
export function targetLabel(
  target: InspectorTarget | null,
  node: NodeRecord | undefined,
  instance: InstanceDto | undefined,
): string | null {
  if (target === null) return null;
  if (target.kind === 'node') {
    if (!node) return 'Item';
    const word = node.kind === 'page' ? 'Page' : node.kind === 'group' ? 'Group' : 'Notebook';
    return `${word} · ${node.name}`;
  }
  return instance ? `Instance · ${instance.kind}` : 'Placed item';
}

const whenKnown = (seconds: number | undefined) => (typeof seconds === 'number' ? formatDateTime(seconds) : '—');

/** Whether the canvas is a table that collects a form's answers. */
function isAnswersTable(dto: InstanceDto): boolean {
  const marker = parseSettings(dto.settings).formTarget;
  return dto.kind !== 'rich_text' && marker !== null && typeof marker === 'object' && !Array.isArray(marker);
}

export function instanceProperties(dto: InstanceDto): PropertyRow[] {
  const archived = dto.lifecycle === 'archived';
  const reason = archived
    ? 'Archived — retrieve it to edit'
    : isAnswersTable(dto)
      ? "A form's answers table — filled in by submissions"
      : dto.kind === 'database'
        ? 'An imported table — edit the source and re-import'
        : null;
  const rows: PropertyRow[] = [
    { label: 'Type', value: kindRow(dto.kind)?.typeWord ?? dto.kind },
    reason === null
      ? { label: 'Editing', value: 'Editable' }
      : { label: 'Editing', value: 'Read-only · ' + reason, notice: true },
  ];
  if (archived && dto.lifecycle_reason) {
    const note = dto.lifecycle_note ? ' — ' + dto.lifecycle_note : '';
    rows.push({ label: 'Archived as', value: dto.lifecycle_reason + note, notice: true });
  }
  rows.push(
    { label: 'Position', value: `${Math.round(dto.x)}, ${Math.round(dto.y)}` },
    { label: 'Size', value: `${Math.round(dto.width)} × ${Math.round(dto.height)}` },
    { label: 'Grouped', value: dto.group_id === null || dto.group_id === undefined ? 'No' : 'Yes' },
    { label: 'Created', value: whenKnown(dto.created_at) },
    { label: 'Modified', value: whenKnown(dto.updated_at) },
  );
  return rows;
}

export function nodeProperties(node: NodeRecord): PropertyRow[] {
  const rows: PropertyRow[] = [
    { label: 'Type', value: node.kind === 'page' ? 'Page' : node.kind === 'group' ? 'Section group' : 'Notebook' },
  ];
  if (node.is_archived) rows.push({ label: 'Editing', value: 'Read-only · Archived', notice: true });
  if (node.kind === 'page' && node.is_template) rows.push({ label: 'Template', value: 'Yes', notice: true });
  if (node.kind !== 'page') rows.push({ label: 'Contains', value: String(node.child_count) });
  rows.push(
    { label: 'Created', value: whenKnown(node.created_at) },
    { label: 'Modified', value: whenKnown(node.updated_at) },
  );
  return rows;
}

const onOff = (value: unknown) => (value === true ? 'On' : 'Off');

const SETTING_ROWS: { key: string; label: string; fallback: unknown; render: (value: unknown) => string }[] = [
  {
    key: 'auto_layout_fits_contents',
    label: 'Fit canvases to contents during Auto-layout',
    fallback: false,
    render: onOff,
  },
  { key: 'canvas_padding_px', label: 'Canvas padding', fallback: 0, render: (v) => `${String(v)}px` },
  { key: 'hide_canvas_frames', label: 'Hide canvas frames', fallback: false, render: onOff },
  { key: 'show_oncanvas_controls', label: 'Show on-canvas controls', fallback: false, render: onOff },
  { key: 'protect_group_sizes', label: 'Protect group member sizes', fallback: true, render: onOff },
  { key: 'rich_text_native_scrollbar', label: 'Native Rich Text scrollbar', fallback: false, render: onOff },
  { key: 'show_true_stored_values', label: 'Show true stored values', fallback: false, render: onOff },
  { key: 'canvas_selection_frame', label: 'Selection frame', fallback: 'default', render: (v) => String(v) },
  { key: 'notice_duration', label: 'Notices', fallback: 'normal', render: (v) => String(v).replace('_', ' ') },
];

/** The application settings that are set and differ from their fallbacks. */
export function relevantSettings(app: AppSettings | null): SettingRow[] {
  if (app === null) return [];
  return SETTING_ROWS.filter(
    ({ key, fallback }) => app[key] !== null && app[key] !== undefined && app[key] !== fallback,
  ).map(({ key, label, fallback, render }) => ({ label, value: render(app[key]), fallback: render(fallback) }));
}

const isNumber = (v: unknown): v is number => typeof v === 'number';

/** The text, else both numbers ("51.5, -0.12"), else the one number, else a dash. */
export function metaValueText(meta: ItemMetaDto): string {
  if (meta.value_text !== null && meta.value_text !== undefined && meta.value_text !== '') return meta.value_text;
  if (isNumber(meta.value_num) && isNumber(meta.value_num2))
    return `${String(meta.value_num)}, ${String(meta.value_num2)}`;
  if (isNumber(meta.value_num)) return String(meta.value_num);
  return '—';
}
