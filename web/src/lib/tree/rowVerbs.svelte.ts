// The verbs one tree row carries out (clone, templates, archive, retrieve, export, delete, the
// page's frame setting), with the row's busy flags and the messages each verb ends in.
import { announce } from '../status/announcer.svelte';
import { showError } from '../status/notices.svelte';
import type { NodeRecord } from '../ipc/commands.gen';
import { hideCanvasFrames } from './pageSettings';
import type { ArchiveReason } from './treeActions';
import { treeEdits, type TreeEdits } from './treeEdits.svelte';
import { pageSettingsWrites, type PageSettingsWrites } from './pageSettingsWrites.svelte';
import { treeView, type TreeView } from './treeView.svelte';

/** The tree parts a row's verbs use. */
export interface RowVerbParts {
  view: TreeView;
  edits: TreeEdits;
  pageSettings: PageSettingsWrites;
}
const SHARED_PARTS: RowVerbParts = { view: treeView, edits: treeEdits, pageSettings: pageSettingsWrites };

export class RowVerbs {
  cloning = $state(false);
  templating = $state(false);
  lifecycleBusy = $state(false);

  constructor(
    private readonly node: () => NodeRecord,
    private readonly tree: RowVerbParts = SHARED_PARTS,
  ) {}

  /** Whether a verb may start now; the template verbs also wait for a running template verb. */
  canRun(templateVerb = false): boolean {
    if (this.tree.edits.moveInFlight || this.cloning || this.lifecycleBusy) return false;
    return !(templateVerb && this.templating);
  }

  get busy(): boolean {
    return this.cloning || this.templating || this.lifecycleBusy;
  }

  async clone(): Promise<void> {
    if (!this.canRun()) return;
    const node = this.node();
    const copy = await this.#run('cloning', () => this.tree.edits.cloneNode(node.id));
    if (!copy) return this.#fail('Clone failed');
    announce(`Cloned ${node.kind} ${node.name}`);
    if (copy.kind !== 'page') {
      this.tree.view.expandedIds.add(copy.id);
      await this.tree.view.loadChildren(copy.id);
    }
  }

  async makeTemplate(): Promise<void> {
    if (!this.canRun(true)) return;
    const node = this.node();
    const template = await this.#run('templating', () => this.tree.edits.makeTemplate(node.id));
    if (!template) return this.#fail('Make template failed');
    announce(`Saved ${node.name} as template ${template.name}`);
  }

  async newFromTemplate(templateId: string): Promise<void> {
    if (!this.canRun(true)) return;
    const node = this.node();
    const page = await this.#run('templating', () => this.tree.edits.newFromTemplate(templateId, node.id));
    if (!page) return this.#fail('New from template failed');
    this.tree.view.expandedIds.add(node.id);
    announce(`Created ${page.name} from template`);
  }

  async archive(reason: ArchiveReason, note: string | null): Promise<void> {
    if (!this.canRun()) return;
    const node = this.node();
    const archived = await this.#run('lifecycleBusy', () => this.tree.edits.archiveNode(node.id, reason, note));
    if (!archived) return this.#fail('Archive failed');
    if (node.kind === 'notebook') this.tree.view.selectNode(null);
    announce(`Archived ${node.kind} ${node.name}`);
  }

  async retrieve(): Promise<void> {
    if (!this.canRun()) return;
    const node = this.node();
    const retrieved = await this.#run('lifecycleBusy', () => this.tree.edits.retrieveNode(node.id));
    if (!retrieved) return this.#fail('Retrieve failed');
    announce(`Retrieved ${node.kind} ${node.name}`);
  }

  async exportNode(): Promise<void> {
    if (!this.canRun()) return;
    const node = this.node();
    const path = await this.#run('lifecycleBusy', () => this.tree.edits.migrateNode(node.id));
    if (path === null) return this.#fail('Export failed');
    announce(`Exported ${node.kind} ${node.name} to ${path}`);
  }

  async toggleHideFrames(): Promise<void> {
    if (this.busy || this.tree.edits.moveInFlight) return;
    const node = this.node();
    const written = await this.tree.pageSettings.setPageHideCanvasFrames(node.id, !hideCanvasFrames(node.settings));
    if (!written) this.#fail('Settings change failed');
  }

  async #run<T>(flag: 'cloning' | 'templating' | 'lifecycleBusy', call: () => Promise<T>): Promise<T> {
    this[flag] = true;
    this.tree.view.verbInFlight = true;
    try {
      return await call();
    } finally {
      this[flag] = false;
      this.tree.view.verbInFlight = false;
    }
  }

  #fail(fallback: string): void {
    showError(this.tree.view.lastError || fallback);
  }
}

/** Deletes the node and says so; shared by the row's menu and the toolbar. */
export async function deleteWithMessage(
  node: NodeRecord,
  tree: Pick<RowVerbParts, 'view' | 'edits'> = SHARED_PARTS,
): Promise<boolean> {
  const deleted = await tree.edits.deleteNode(node.id);
  if (deleted) announce(`Deleted ${node.kind} ${node.name}`);
  else showError(tree.view.lastError || 'Delete failed');
  return deleted;
}
