// Files dropped on the open page: the router sorts them by kind and hands each kind's share to the
// handler that the page's picture, calendar or table layer registered, then reports the outcome.
// It listens to the webview's drag-and-drop events only while at least one handler is registered.
import { clientRect, localPoint, pageRect } from '../canvas/pageZoom';
import { pageBridge, type Unlisten } from '../ipc/bridge';
import { announce } from '../status/announcer.svelte';
import { showError } from '../status/notices.svelte';
import { dropFailureText, type DropKind, type ImportOutcome } from '../ipc/dropImport';
import { showToast } from '../status/toast.svelte';

export type DroppedKind = DropKind | 'unknown';

export interface PageContext {
  getPageId(): string | null;
  getContentEl(): HTMLElement | null;
}

export interface Placement {
  baseX: number;
  baseY: number;
  maxWidth: number;
}

export interface HandlerResult {
  placed: number;
  okMsg?: string;
  errors: string[];
}

export type DropHandler = (paths: string[], placement: Placement) => Promise<HandlerResult>;

export interface DropEvent {
  paths: string[];
  position: { x: number; y: number };
}

export const KIND_ORDER: readonly DropKind[] = ['image', 'calendar', 'database'];
export const CASCADE_OFFSET_PX = 16;
export const NO_PAGE_TEXT = 'Select a page first, then drop the file onto it.';
export const UNSUPPORTED_TEXT = 'Unsupported file type — drop an image, a .ics calendar, or a .csv/.json data file.';

const ENDINGS: [DroppedKind, string[]][] = [
  ['calendar', ['.ics', '.ical']],
  ['database', ['.csv', '.json']],
  ['image', ['.png', '.jpg', '.jpeg', '.webp', '.gif']],
];

export function classifyDroppedPath(path: string): DroppedKind {
  const lower = path.toLowerCase();
  for (const [kind, endings] of ENDINGS) if (endings.some((end) => lower.endsWith(end))) return kind;
  return 'unknown';
}

const handlers = new Map<DropKind, DropHandler>();
let pageContext: PageContext | null = null;
let registrations = 0;
let endSubscription: Unlisten | null = null;
let subscribing = false;

function asDropEvent(event: unknown): DropEvent | null {
  // The bridge hands the event itself or wraps it as `payload`; only drops count.
  const raw = (event !== null && typeof event === 'object' && 'payload' in event ? event.payload : event) as
    { type?: unknown; paths?: unknown; position?: { x?: unknown; y?: unknown } } | null | undefined;
  if (!raw || (raw.type !== undefined && raw.type !== 'drop')) return null;
  if (!Array.isArray(raw.paths) || typeof raw.position?.x !== 'number' || typeof raw.position?.y !== 'number')
    return null;
  return {
    paths: raw.paths.filter((p): p is string => typeof p === 'string'),
    position: { x: raw.position.x, y: raw.position.y },
  };
}

async function ensureListening(): Promise<void> {
  if (endSubscription !== null || subscribing) return;
  const bridge = pageBridge();
  if (bridge === null || typeof bridge.listen !== 'function') return;
  subscribing = true;
  try {
    const end = await bridge.listen('drag-drop', (event: unknown) => {
      const drop = asDropEvent(event);
      if (drop) void routeDrop(drop);
    });
    if (registrations === 0) end();
    else endSubscription = end;
  } catch {
    // A later registration tries again.
  } finally {
    subscribing = false;
  }
}

/** Registers the kind's handler with the page context; answers the unregister function (works once). */
export function registerDropHandler(kind: DropKind, handler: DropHandler, context: PageContext): () => void {
  handlers.set(kind, handler);
  pageContext = context;
  registrations++;
  void ensureListening();
  let done = false;
  return () => {
    if (done) return;
    done = true;
    if (handlers.get(kind) === handler) handlers.delete(kind);
    registrations = Math.max(0, registrations - 1);
    if (registrations === 0 && endSubscription !== null) {
      const end = endSubscription;
      endSubscription = null;
      end();
    }
  };
}

function pointIsOnContent(contentEl: HTMLElement, x: number, y: number): boolean {
  const hit = typeof document !== 'undefined' ? document.elementFromPoint(x, y) : null;
  if (hit !== null) return contentEl.contains(hit);
  const r = clientRect(contentEl);
  return x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
}

export async function routeDrop(drop: DropEvent): Promise<void> {
  const pageId = pageContext?.getPageId() ?? null;
  const contentEl = pageContext?.getContentEl() ?? null;
  const ratio = (typeof window !== 'undefined' && window.devicePixelRatio) || 1;
  const x = drop.position.x / ratio;
  const y = drop.position.y / ratio;
  if (pageId === null) {
    showError(NO_PAGE_TEXT);
    return;
  }
  if (contentEl === null || !pointIsOnContent(contentEl, x, y)) return;
  // In canvas pixels: the page content is zoomed.
  const base = localPoint(contentEl, x, y);
  const placement: Placement = { baseX: base.x, baseY: base.y, maxWidth: pageRect(contentEl).width };

  const byKind = new Map<DroppedKind, string[]>();
  for (const path of drop.paths) {
    const kind = classifyDroppedPath(path);
    byKind.set(kind, [...(byKind.get(kind) ?? []), path]);
  }
  const results: HandlerResult[] = [];
  for (const kind of KIND_ORDER) {
    const handler = handlers.get(kind);
    const paths = byKind.get(kind) ?? [];
    if (handler !== undefined && paths.length > 0) results.push(await handler(paths, placement));
  }
  if (results.length === 0) {
    if (byKind.has('unknown')) showError(UNSUPPORTED_TEXT);
    return;
  }
  for (const result of results) for (const error of result.errors) showError(error);
  const first = results.find((r) => r.placed > 0);
  if (first?.okMsg) {
    showToast(first.okMsg, 'ok');
    announce(first.okMsg, 'polite');
  }
}

const SUCCESS_TEXTS: Record<DropKind, [string, string]> = {
  image: ['Image added.', 'images added.'],
  calendar: ['Calendar added.', 'calendars added.'],
  database: ['Data table added.', 'data tables added.'],
};

/** One file's import at its cascade position: the kind's store operation (which never throws). */
export type ImportOne = (
  path: string,
  pageId: string,
  at: { x: number; y: number; maxWidth: number },
) => Promise<ImportOutcome<unknown>>;

/**
 * The handler every layer registers: imports its files one by one, each 16 px further down and
 * right of the drop point, and collects the success text and one failure text per failed file.
 */
export function makeDropHandler(kind: DropKind, getPageId: () => string | null, importOne: ImportOne): DropHandler {
  return async (paths, placement) => {
    const pageId = getPageId();
    if (pageId === null) return { placed: 0, errors: [] };
    let placed = 0;
    const errors: string[] = [];
    for (const [i, path] of paths.entries()) {
      const offset = CASCADE_OFFSET_PX * i;
      const outcome = await importOne(path, pageId, {
        x: placement.baseX + offset,
        y: placement.baseY + offset,
        maxWidth: placement.maxWidth,
      });
      if (outcome.ok) placed++;
      else errors.push(dropFailureText(kind, outcome.reason));
    }
    const [one, many] = SUCCESS_TEXTS[kind];
    return { placed, errors, okMsg: placed === 1 ? one : `${placed} ${many}` };
  };
}
