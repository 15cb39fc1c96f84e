// What the page's toolbar and panels do with the canvases of the open page: every action's call
// into the canvas parts and the message it leaves (polite announcement, error notice, toast).
import { showToast } from '../status/toast.svelte';
import { announce } from '../status/announcer.svelte';
import { showError } from '../status/notices.svelte';
import { appSettings } from '../settings/appSettings.svelte';
import { instanceCaptions } from './instanceCaptions.svelte';
import { instanceCreation } from './instanceCreation.svelte';
import { instanceLayers } from './instanceLayers.svelte';
import { instanceLifecycle } from './instanceLifecycle.svelte';
import { instanceRecords } from './instanceRecords.svelte';
import { instanceSelection } from './instanceSelection.svelte';
import { parseSettings, type Rect } from './instance';
import {
  AUTO_LAYOUT_ROWS,
  boundingBox,
  bringOnPage,
  layoutBlocks,
  newCanvasPlacement,
  visibilityOf,
  type AutoLayoutOp,
  type Block,
  type CaptionPlacement,
  CAPTION_PLACEMENTS,
  type FrameAppearance,
} from './layoutMaths';
import { arrangeMessage, layerEntries, layerLabel, parseLayerText, LAYER_TEXT_REFUSAL, type StackOp } from './stacking';
import { pageView } from './pageView.svelte';

export type NewCanvasKind =
  | 'page'
  | 'editable_table'
  | 'paste_table'
  | 'picture'
  | 'calendar'
  | 'readonly_table'
  | 'rich_text'
  | 'sketch'
  | 'form';

export const NEW_CANVAS_ROWS: { kind: NewCanvasKind; label: string; canvas: boolean }[] = [
  { kind: 'page', label: 'Page', canvas: false },
  { kind: 'editable_table', label: 'Editable table', canvas: true },
  { kind: 'paste_table', label: 'Paste data table', canvas: true },
  { kind: 'picture', label: 'Picture', canvas: true },
  { kind: 'calendar', label: 'Calendar', canvas: true },
  { kind: 'readonly_table', label: 'Table (CSV/JSON)', canvas: true },
  { kind: 'rich_text', label: 'Rich Text', canvas: true },
  { kind: 'sketch', label: 'Sketch', canvas: true },
  { kind: 'form', label: 'Form', canvas: false },
];

/** Screens of other parts of the page that create canvases of their kinds, once they exist. */
export const canvasCreators: Partial<
  Record<'editable_table' | 'paste_table' | 'calendar' | 'readonly_table' | 'form' | 'page', () => Promise<void>>
> = {};

export const SAVE_FAILURE_TEXTS = {
  geometry: "A canvas's position could not be saved. The notebook still has its old position.",
  settings: "A canvas's settings could not be saved. The change did not reach the notebook.",
} as const;

function reportFailure(fallback: string): void {
  showError(instanceRecords.lastError ?? fallback);
}
function success(text: string, spoken = text): void {
  showToast(text, 'ok');
  announce(spoken);
}

function shownCount(page: string): number {
  return instanceRecords.instancesForPage(page).length;
}

/** A canvas row of the "New canvas" menu. */
export async function addCanvas(kind: NewCanvasKind): Promise<void> {
  const page = pageView.pageId;
  if (
    kind === 'page' ||
    kind === 'form' ||
    kind === 'editable_table' ||
    kind === 'paste_table' ||
    kind === 'calendar' ||
    kind === 'readonly_table'
  ) {
    const creator = canvasCreators[kind];
    if (creator) await pageView.run(creator);
    return;
  }
  if (page === null) return;
  await pageView.run(async () => {
    try {
      const at = newCanvasPlacement(shownCount(page));
      const maxWidth = pageView.contentWidth;
      if (kind === 'picture') {
        const placed = await instanceCreation.pickAndPlace(page, { ...at, maxWidth });
        if (placed.ok && placed.dto === null) return;
        if (!placed.ok) return reportFailure("Couldn't add the picture.");
        instanceSelection.select(placed.dto.id);
        instanceSelection.focusRequest = placed.dto.id;
        success('Picture added.');
      } else if (kind === 'rich_text') {
        const width = maxWidth > 0 ? Math.min(720, Math.max(160, maxWidth - at.x - 24)) : 720;
        const made = await instanceCreation.createRichTextInstance(page, { ...at, width, height: 320 });
        if (!made.ok) return reportFailure("Couldn't add the Rich Text canvas.");
        instanceSelection.select(made.dto.id);
        instanceCaptions.captionDirective = { id: made.dto.id, focus: true, align: null };
        instanceSelection.focusRequest = made.dto.id;
        success('Rich Text canvas added.');
      } else if (kind === 'sketch') {
        const width = maxWidth > 0 ? Math.min(560, maxWidth) : 560;
        const made = await instanceCreation.createSketchInstance(page, { ...at, width, height: 400 });
        if (!made.ok) return reportFailure("Couldn't add the Sketch canvas.");
        instanceSelection.select(made.dto.id);
        instanceSelection.focusRequest = made.dto.id;
        success('Sketch canvas added.');
      }
    } catch {
      showError("Couldn't create the canvas.");
    }
  });
}

/** The toolbar's Delete: the first press arms, the second deletes. */
export async function toolbarDelete(): Promise<void> {
  if (instanceLifecycle.deleteInFlight || pageView.busy) return;
  const ids = instanceSelection.selectedIds;
  const n = ids.length;
  if (n === 0) return;
  if (instanceLifecycle.deleteArmedStage === 0) {
    instanceLifecycle.armDelete(1);
    announce(
      n > 1
        ? `Delete ${n} canvases? Activate Delete again to confirm.`
        : 'Delete canvas? Activate Delete again to confirm.',
      'assertive',
    );
    return;
  }
  instanceLifecycle.deleteInFlight = true;
  let ok = false;
  try {
    await pageView.run(async () => {
      ok = n > 1 ? (await instanceLifecycle.removeSelected()) === 0 : await instanceLifecycle.remove(ids[0]!);
    });
  } finally {
    instanceLifecycle.deleteInFlight = false;
    instanceLifecycle.disarmDelete();
  }
  if (!ok) return reportFailure(n > 1 ? "Couldn't delete the canvases." : "Couldn't delete the canvas.");
  success(n > 1 ? `${n} canvases deleted.` : 'Canvas deleted.');
  pageView.focusTarget = 'page';
}

export async function archiveSelected(reason: string, note: string | null): Promise<void> {
  const id = instanceSelection.selectedId;
  if (id === null) return;
  await pageView.run(async () => {
    if (await instanceLifecycle.archive(id, reason, note)) success('Canvas archived.');
    else reportFailure("Couldn't archive the canvas.");
  });
}

export async function retrieveSelected(): Promise<void> {
  const id = instanceSelection.selectedId;
  if (id === null) return;
  await pageView.run(async () => {
    if (await instanceLifecycle.retrieve(id))
      success('Canvas retrieved.', 'Canvas retrieved. Its archive reason was discarded.');
    else reportFailure("Couldn't retrieve the canvas.");
  });
}

export async function groupSelection(): Promise<void> {
  const n = instanceSelection.selectedIds.length;
  await pageView.run(async () => {
    if (await instanceSelection.groupSelected()) announce(`Grouped ${n} canvases.`);
    else reportFailure('Could not group the canvases.');
  });
}

export async function ungroupSelection(): Promise<void> {
  await pageView.run(async () => {
    if (await instanceSelection.ungroupSelected()) announce('Ungrouped.');
    else reportFailure('Could not ungroup.');
  });
}

export function toggleGroupEdit(): void {
  if (instanceSelection.editingGroupId !== null) {
    instanceSelection.exitGroupEdit();
    announce('Done editing group.');
  } else if (instanceSelection.canEnterGroupEdit()) {
    const n = instanceSelection.selectedIds.length;
    instanceSelection.enterGroupEdit();
    announce(`Editing group — ${n} canvases.`);
  }
}

export async function arrangeSelection(op: StackOp): Promise<void> {
  if (instanceSelection.selectedIds.length === 0) return;
  const n = instanceSelection.selectedIds.length;
  await pageView.run(async () => {
    const wrote = await instanceLayers.arrange(op);
    if (wrote && instanceRecords.lastError) showError(instanceRecords.lastError);
    else announce(arrangeMessage(op, n, wrote));
  });
}

type Toggle = 'backgroundTransparent' | 'frameOutlineHidden' | 'templateKeepContent' | 'hidden';
const TOGGLE_TEXTS: Record<Toggle, [string, string]> = {
  backgroundTransparent: ['Background transparent.', 'Background opaque.'],
  frameOutlineHidden: ['Canvas frame hidden.', 'Canvas frame shown.'],
  templateKeepContent: ['Content will be kept in templates.', 'Content will be cleared in templates.'],
  hidden: ['Canvas hidden.', 'Canvas shown.'],
};

export async function toggleSetting(key: Toggle): Promise<void> {
  const id = instanceSelection.selectedId;
  if (id === null) return;
  const on = parseSettings(instanceRecords.instanceById(id)?.settings)[key] !== true;
  await pageView.run(async () => {
    const ok = await instanceRecords.writeSettings(id, (text) => {
      const object = parseSettings(text);
      if (on) object[key] = true;
      else delete object[key];
      return JSON.stringify(object);
    });
    if (ok) announce(TOGGLE_TEXTS[key][on ? 0 : 1]);
  });
}

export async function writeFrameAppearance(appearance: FrameAppearance, spoken: string): Promise<void> {
  const id = instanceSelection.selectedId;
  if (id === null) return;
  if (await instanceRecords.setFrameAppearance(id, appearance)) announce(spoken);
}

export async function addCaption(): Promise<void> {
  const id = instanceSelection.selectedId;
  if (id === null) return;
  await pageView.run(async () => {
    if (!(await instanceCaptions.addCaption(id)) && instanceRecords.lastError) showError(instanceRecords.lastError);
  });
}

export async function chooseCaptionPlacement(placement: CaptionPlacement): Promise<void> {
  const align = CAPTION_PLACEMENTS.find((p) => p.placement === placement)?.align ?? null;
  await pageView.run(async () => {
    if (!(await instanceCaptions.setCaptionPlacement(placement, align)) && instanceRecords.lastError)
      showError(instanceRecords.lastError);
  });
}

// ── Layout mode ───────────────────────────────────────────────────────────────────────────────

export type PlacementField = 'x' | 'y' | 'width' | 'height';

/** Commits a typed number of the placement panel; answers the refusal text, or null. */
export async function commitPlacementField(field: PlacementField, text: string): Promise<string | null> {
  const id = instanceSelection.selectedId;
  const dto = id === null ? undefined : instanceRecords.instanceById(id);
  if (!dto) return null;
  const number = text.trim() === '' ? NaN : Number(text);
  if (!Number.isFinite(number)) return 'That is not a number.';
  const value = Math.round(number);
  if ((field === 'width' || field === 'height') && value < 1)
    return 'A canvas must be at least 1 × 1. To take it off the page, use Hide instead.';
  if (value === dto[field]) return null;
  const rect: Rect = { x: dto.x, y: dto.y, width: dto.width, height: dto.height, [field]: value };
  if (await instanceRecords.flush(dto.id, { ...rect, zIndex: dto.z_index })) announce(`${field} set to ${value}.`);
  else if (instanceRecords.lastError) showError(instanceRecords.lastError);
  return null;
}

export async function commitLayerField(text: string): Promise<string | null> {
  const id = instanceSelection.selectedId;
  const dto = id === null ? undefined : instanceRecords.instanceById(id);
  if (!dto) return null;
  const parsed = parseLayerText(text);
  if (parsed === null) return LAYER_TEXT_REFUSAL;
  const wrote = await instanceLayers.setLayer(dto.id, parsed.major, parsed.minor);
  if (!wrote) return null;
  if (instanceRecords.lastError) {
    showError(instanceRecords.lastError);
    return null;
  }
  const entries = layerEntries(instanceRecords.allInstancesForPage(dto.page_id));
  const entry = entries.find((e) => e.id === dto.id)!;
  announce(`Layer set to ${layerLabel(entry, entries)}.`);
  return null;
}

export async function bringSelectedOnPage(): Promise<void> {
  const id = instanceSelection.selectedId;
  const dto = id === null ? undefined : instanceRecords.instanceById(id);
  if (!dto) return;
  const at = bringOnPage(dto, pageView.sheetWidth, pageView.sheetHeight);
  if (at.x === dto.x && at.y === dto.y) return;
  if (
    await instanceRecords.flush(dto.id, { x: at.x, y: at.y, width: dto.width, height: dto.height, zIndex: dto.z_index })
  )
    announce(`Brought on-page at ${at.x}, ${at.y}.`);
  else if (instanceRecords.lastError) showError(instanceRecords.lastError);
}

export const FIT_NO_SELECTION = 'Select a canvas to fit it to its contents.';
export const FIT_NO_SIZE = 'This canvas has no natural content size to fit to.';

/** Why "Fit to contents" is unavailable for the selection, or null. */
export function fitRefusal(): string | null {
  const id = instanceSelection.selectedId;
  if (id === null) return FIT_NO_SELECTION;
  const entry = pageView.naturalSizes.get(id);
  if (!entry || (entry.width == null && entry.height == null)) return entry?.reason ?? FIT_NO_SIZE;
  return null;
}

async function fittedSize(
  id: string,
  current: { width: number; height: number },
): Promise<{ width: number; height: number } | null> {
  const entry = pageView.naturalSizes.get(id);
  if (!entry || (entry.width == null && entry.height == null)) return null;
  const size = entry.resolve ? await entry.resolve() : entry;
  return {
    width: size.width == null ? current.width : Math.max(1, Math.ceil(size.width)),
    height: size.height == null ? current.height : Math.max(1, Math.ceil(size.height)),
  };
}

export async function fitSelectedToContents(): Promise<void> {
  const id = instanceSelection.selectedId;
  const dto = id === null ? undefined : instanceRecords.instanceById(id);
  if (!dto || fitRefusal() !== null) return;
  const size = await fittedSize(dto.id, dto);
  if (!size || (size.width === dto.width && size.height === dto.height)) return;
  if (await instanceRecords.flush(dto.id, { x: dto.x, y: dto.y, ...size, zIndex: dto.z_index }))
    announce(`Fitted to contents: ${size.width} by ${size.height}.`);
  else if (instanceRecords.lastError) showError(instanceRecords.lastError);
}

export async function commitCanvasPadding(text: string): Promise<void> {
  const n = Number(text);
  const value = Number.isInteger(n) && n >= 0 ? n : 0;
  const app = appSettings.app;
  if (app === null || (app.canvas_padding_px ?? 0) === value) return;
  await appSettings.saveApp({ ...app, canvas_padding_px: value });
}

/** Rearranges the page's visible canvases in one of the five patterns. */
export async function autoLayout(op: AutoLayoutOp): Promise<void> {
  const page = pageView.pageId;
  if (page === null) return;
  const visible = instanceRecords.instancesForPage(page).filter((r) => parseSettings(r.settings).hidden !== true);
  if (visible.length < 2) return;
  await pageView.run(async () => {
    const app = appSettings.app ?? {};
    const groupsOf = new Map<string, typeof visible>();
    for (const r of visible)
      if (r.group_id !== null) groupsOf.set(r.group_id, [...(groupsOf.get(r.group_id) ?? []), r]);
    const grouped = new Map([...groupsOf].filter(([, members]) => members.length >= 2));
    const protect = app.protect_group_sizes !== false;
    const rects = new Map<string, Rect>(
      visible.map((r) => [r.id, { x: r.x, y: r.y, width: r.width, height: r.height }]),
    );
    if (app.auto_layout_fits_contents === true) {
      for (const r of visible) {
        if (protect && r.group_id !== null && grouped.has(r.group_id)) continue;
        const size = await fittedSize(r.id, r);
        if (size) rects.set(r.id, { ...rects.get(r.id)!, ...size });
      }
    }
    const blocks: Block[] = [];
    const members = new Map<string, string[]>();
    for (const r of visible) {
      if (r.group_id !== null && grouped.has(r.group_id)) {
        if (members.has(r.group_id)) continue;
        const ids = grouped.get(r.group_id)!.map((m) => m.id);
        members.set(r.group_id, ids);
        blocks.push({ id: r.group_id, ...boundingBox(ids.map((m) => rects.get(m)!)) });
      } else blocks.push({ id: r.id, ...rects.get(r.id)! });
    }
    const placed = layoutBlocks(op, blocks, pageView.contentWidth);
    const next = new Map<string, Rect>();
    for (const block of blocks) {
      const to = placed.get(block.id)!;
      const ids = members.get(block.id);
      if (!ids) next.set(block.id, to);
      else
        for (const m of ids) {
          const own = rects.get(m)!;
          next.set(m, { ...own, x: own.x + to.x - block.x, y: own.y + to.y - block.y });
        }
    }
    for (const r of visible)
      instanceRecords.updateGeometry(r.id, { ...next.get(r.id)!, zIndex: Math.max(0, r.z_index) });
    await Promise.all(visible.map((r) => instanceRecords.flush(r.id)));
    const word = AUTO_LAYOUT_ROWS.find((row) => row.op === op)!.word;
    if (instanceRecords.lastError) showError(instanceRecords.lastError);
    else announce(`${word} ${visible.length} canvases.`);
  });
}

export function revealCount(page: string): number {
  return instanceRecords
    .allInstancesForPage(page)
    .filter((r) => visibilityOf(r, pageView.sheetWidth, pageView.sheetHeight) !== 'ok').length;
}
