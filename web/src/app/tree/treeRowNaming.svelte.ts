// Naming in one notebook tree row: renaming the row in place, and creating a child group or page
// by name (a new page opens with its first text taking the typing).
import { tick } from 'svelte';
import { instanceCaptions } from '../../lib/canvas/instanceCaptions.svelte';
import { instanceSelection } from '../../lib/canvas/instanceSelection.svelte';
import { announce } from '../../lib/status/announcer.svelte';
import { showError } from '../../lib/status/notices.svelte';
import { seedOpeningCanvas } from '../../lib/tree/pageSeed';
import { treeEdits } from '../../lib/tree/treeEdits.svelte';
import { treeView } from '../../lib/tree/treeView.svelte';
import type { TreeRowFocus } from './treeRowFocus.svelte';

/** The keys of the row's own inputs: Enter and Escape act, nothing reaches the row's keys. */
export const inputKeys = (onEnter: () => void, onEscape: () => void) => (event: KeyboardEvent) => {
  event.stopPropagation();
  if (event.key !== 'Enter' && event.key !== 'Escape') return;
  event.preventDefault();
  if (event.key === 'Enter') onEnter();
  else onEscape();
};

export class TreeRowNaming {
  renaming = $state(false);
  renameText = $state('');
  renameSaving = $state(false);
  renameInput = $state<HTMLInputElement>();
  creating = $state<'group' | 'page' | null>(null);
  createName = $state('');
  createSaving = $state(false);
  createInput = $state<HTMLInputElement>();

  readonly onRenameKeydown = inputKeys(
    () => void this.commitRename(),
    () => this.closeRename(true),
  );
  readonly onCreateKeydown = inputKeys(
    () => void this.commitCreate(),
    () => this.closeCreate(true),
  );

  constructor(private readonly row: TreeRowFocus) {}

  // ── Renaming ────────────────────────────────────────────────────────────────────────────────
  async startRename(): Promise<void> {
    if (this.renaming || this.renameSaving) return;
    this.renameText = this.row.node.name;
    this.renaming = true;
    await tick();
    this.renameInput?.focus();
    this.renameInput?.select();
  }

  private closeRename(returnFocus: boolean): void {
    this.renaming = false;
    this.renameSaving = false;
    if (returnFocus) this.row.refocus();
  }

  async commitRename(): Promise<void> {
    if (!this.renaming || this.renameSaving) return;
    const node = this.row.node;
    const name = this.renameText.trim();
    if (name === node.name) return this.closeRename(true);
    this.renameSaving = true;
    const renamed = await treeEdits.renameNode(node.id, name);
    this.renameSaving = false;
    if (renamed) {
      announce(`Renamed to ${name}`);
      this.closeRename(true);
    } else {
      showError(treeView.lastError || 'Rename failed');
    }
  }

  // ── Creating a child ────────────────────────────────────────────────────────────────────────
  async startCreate(kind: 'group' | 'page'): Promise<void> {
    this.createName = '';
    this.creating = kind;
    if (!this.row.expanded) void this.row.expand();
    await tick();
    this.createInput?.focus();
  }

  private closeCreate(returnFocus: boolean): void {
    this.creating = null;
    this.createSaving = false;
    if (returnFocus) this.row.refocus();
  }

  async commitCreate(): Promise<void> {
    const kind = this.creating;
    const name = this.createName.trim();
    if (kind === null || this.createSaving) return;
    if (name === '') return this.closeCreate(false);
    this.createSaving = true;
    const parent = this.row.node.id;
    const created = await treeEdits.insertNode({ kind, parent_id: parent, name, position: { type: 'append' } });
    if (!created) {
      this.createSaving = false;
      showError(treeView.lastError || 'Create failed');
      return;
    }
    if (created.kind !== 'page') {
      announce(`Created ${kind} ${name}`);
      this.closeCreate(true);
      return;
    }
    const opening = await seedOpeningCanvas(created.id);
    announce(`Created ${kind} ${name}`);
    if (opening === null) {
      showError('Rich Text canvas seed failed');
      this.closeCreate(true);
      return;
    }
    // The new page opens with its first text taking the typing, the caret in place for a title.
    this.closeCreate(false);
    instanceSelection.clearSelection();
    treeView.selectNode(created.id);
    instanceCaptions.captionDirective = { id: opening, focus: true, align: null };
  }
}
