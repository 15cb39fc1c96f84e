// The verbs one tree row carries out (clone, templates, archive, retrieve, export, delete, the
// page's frame setting), with the row's busy flags and the messages each verb ends in.
import { announce } from '../status/announcer.svelte';
import { showError } from '../status/notices.svelte';
import { tree as sharedTree, type TreeStore } from './tree.svelte';
import type { NodeRecord } from '../ipc/commands.gen';
import { hideCanvasFrames } from './pageSettings';
import type { ArchiveReason } from './treeActions';

export class RowVerbs {
  cloning = $state(false);
  templating = $state(false);
  lifecycleBusy = $state(false);

  constructor(
    private readonly node: () => NodeRecord,
    private readonly tree: TreeStore = sharedTree,
  ) {}

  /** Whether a verb may start now; the template verbs also wait for a running template verb. */
  canRun(templateVerb = false): boolean {
    if (this.tree.moveInFlight || this.cloning || this.lifecycleBusy) return false;
    return !(templateVerb && this.templating);
  }

  get busy(): boolean {
    return this.cloning || this.templating || this.lifecycleBusy;
  }

  async clone(): Promise<void> {
    if (!this.canRun()) return;
    const node = this.node();
    const copy = await this.#run('cloning', () => this.tree.cloneNode(node.id));
    if (!copy) return this.#fail('Clone failed');
    announce(`Cloned ${node.kind} ${node.name}`);
    if (copy.kind !== 'page') {
      this.tree.expandedIds.add(copy.id);
      await this.tree.loadChildren(copy.id);
    }
  }

  async makeTemplate(): Promise<void> {
    if (!this.canRun(true)) return;
    const node = this.node();
    const template = await this.#run('templating', () => this.tree.makeTemplate(node.id));
    if (!template) return this.#fail('Make template failed');
    announce(`Saved ${node.name} as template ${template.name}`);
  }

  async newFromTemplate(templateId: string): Promise<void> {
    if (!this.canRun(true)) return;
    const node = this.node();
    const page = await this.#run('templating', () => this.tree.newFromTemplate(templateId, node.id));
    if (!page) return this.#fail('New from template failed');
    this.tree.expandedIds.add(node.id);
    announce(`Created ${page.name} from template`);
  }

  async archive(reason: ArchiveReason, note: string | null): Promise<void> {
    if (!this.canRun()) return;
    const node = this.node();
    const archived = await this.#run('lifecycleBusy', () => this.tree.archiveNode(node.id, reason, note));
    if (!archived) return this.#fail('Archive failed');
    if (node.kind === 'notebook') this.tree.selectNode(null);
    announce(`Archived ${node.kind} ${node.name}`);
  }

  async retrieve(): Promise<void> {
    if (!this.canRun()) return;
    const node = this.node();
    const retrieved = await this.#run('lifecycleBusy', () => this.tree.retrieveNode(node.id));
    if (!retrieved) return this.#fail('Retrieve failed');
    announce(`Retrieved ${node.kind} ${node.name}`);
  }

  async exportNode(): Promise<void> {
    if (!this.canRun()) return;
    const node = this.node();
    const path = await this.#run('lifecycleBusy', () => this.tree.migrateNode(node.id));
    if (path === null) return this.#fail('Export failed');
    announce(`Exported ${node.kind} ${node.name} to ${path}`);
  }

  async toggleHideFrames(): Promise<void> {
    if (this.busy || this.tree.moveInFlight) return;
    const node = this.node();
    const written = await this.tree.setPageHideCanvasFrames(node.id, !hideCanvasFrames(node.settings));
    if (!written) this.#fail('Settings change failed');
  }

  async #run<T>(flag: 'cloning' | 'templating' | 'lifecycleBusy', call: () => Promise<T>): Promise<T> {
    this[flag] = true;
    this.tree.verbInFlight = true;
    try {
      return await call();
    } finally {
      this[flag] = false;
      this.tree.verbInFlight = false;
    }
  }

  #fail(fallback: string): void {
    showError(this.tree.lastError || fallback);
  }
}

/** Deletes the node and says so; shared by the row's menu and the toolbar. */
export async function deleteWithMessage(node: NodeRecord, trees: TreeStore = sharedTree): Promise<boolean> {
  const deleted = await trees.deleteNode(node.id);
  if (deleted) announce(`Deleted ${node.kind} ${node.name}`);
  else showError(trees.lastError || 'Delete failed');
  return deleted;
}
