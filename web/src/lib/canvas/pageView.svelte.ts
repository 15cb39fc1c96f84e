// Page-wide state of the canvas view that is not the instances themselves: the open page, the busy
// flag of page commands, the move and layout modes, the sheet size, the natural content sizes the
// canvas views publish, which canvas is being edited, and the toolbar bridge.
import type { TableProjection, TableToolbarOps } from './tableToolbar';

export interface NaturalSize {
  width: number | null;
  height: number | null;
  reason?: string;
  resolve?: () =>
    Promise<{ width: number | null; height: number | null }> | { width: number | null; height: number | null };
}

export interface EditAction {
  label: string;
  active: boolean;
  reason: string | null;
  toggle: () => void;
}

/** What a calendar canvas offers the toolbar's calendar group, and what the group draws from. */
export interface CalendarToolbarOps {
  setScale(scale: string): void;
  setLayout(mode: string): void;
  step(n: number): void;
  jump(): void;
}
export interface CalendarProjection {
  scale: string;
  layoutMode: string;
  hasEvents: boolean;
}
export type ToolbarRegistration =
  | { kind: 'calendar'; owner: string; ops: CalendarToolbarOps; projection: CalendarProjection; focused: boolean }
  | { kind: 'table'; owner: string; ops: TableToolbarOps; projection: TableProjection; focused: boolean };

export const DEFAULT_EDIT_LABEL = 'Edit canvas';
export const EDIT_HELP = "Enter or leave the selected canvas's edit level.";

/**
 * The page-wide object the page toolbar and the canvases share: the selected canvas's edit action
 * and the groups other views add to the formatting toolbar.
 */
export class ToolbarContext {
  editAction = $state.raw<{ owner: string; action: EditAction } | null>(null);
  groups = $state.raw<{ id: string; label: string }[]>([]);

  registerEditAction(owner: string, action: EditAction): () => void {
    this.editAction = { owner, action };
    return () => {
      if (this.editAction?.owner === owner) this.editAction = null;
    };
  }
  /** The content kind the formatting toolbar serves now (one at a time). */
  registered = $state.raw<ToolbarRegistration | null>(null);
  registerCalendar(owner: string, ops: CalendarToolbarOps, projection: CalendarProjection): void {
    this.registered = { kind: 'calendar', owner, ops, projection, focused: true };
  }
  updateCalendar(owner: string, projection: CalendarProjection): void {
    if (this.registered?.kind === 'calendar' && this.registered.owner === owner)
      this.registered = { ...this.registered, projection };
  }
  registerTable(owner: string, ops: TableToolbarOps, projection: TableProjection): void {
    this.registered = { kind: 'table', owner, ops, projection, focused: true };
  }
  updateTable(owner: string, projection: TableProjection): void {
    if (this.registered?.kind === 'table' && this.registered.owner === owner)
      this.registered = { ...this.registered, projection };
  }
  setFocused(owner: string, focused: boolean): void {
    if (this.registered?.owner === owner && this.registered.focused !== focused)
      this.registered = { ...this.registered, focused };
  }
  clear(owner: string): void {
    if (this.registered?.owner === owner) this.registered = null;
  }
  registerGroup(id: string, label: string): () => void {
    this.groups = [...this.groups.filter((g) => g.id !== id), { id, label }];
    return () => (this.groups = this.groups.filter((g) => g.id !== id));
  }
}

export class PageViewState {
  pageId = $state<string | null>(null);
  busy = $state(false);
  moveMode = $state<'content' | 'move'>('content');
  layoutMode = $state(false);
  layersOpen = $state(false);
  sheetWidth = $state(0);
  sheetHeight = $state(0);
  /** The page content's width in pixels, or 0 while unknown. */
  contentWidth = $state(0);
  formFillMode = $state(false);
  editingId = $state<string | null>(null);
  naturalSizes = $state.raw<Map<string, NaturalSize>>(new Map());
  focusTarget = $state<'page' | null>(null);
  toolbar = new ToolbarContext();

  setNaturalSize(id: string, size: NaturalSize | null): void {
    const next = new Map(this.naturalSizes);
    if (size === null) next.delete(id);
    else next.set(id, size);
    this.naturalSizes = next;
  }

  /** Runs a page command with the busy flag held; nothing while another runs. */
  async run<T>(work: () => Promise<T>): Promise<T | undefined> {
    if (this.busy) return undefined;
    this.busy = true;
    try {
      return await work();
    } finally {
      this.busy = false;
    }
  }
}

export const pageView = new PageViewState();
