// The notebook picker's state and actions, apart from its view: the desktop mode (dialogs, the
// recent list, a typed path) and the storage-folder mode (notebooks created by name in one folder).
import { notebookOpening, type NotebookOpening } from '../tree/notebookOpening.svelte';
import { treeView, type TreeView } from '../tree/treeView.svelte';
import { pageBridge } from '../ipc/bridge';
import { invokeCommand } from '../ipc/invoke';
import { appSettings, type AppSettingsStore } from '../settings/appSettings.svelte';
import { validateNotebookName, withNotebookExtension } from '../notebook/notebookNames';
import type { RootNotebook } from '../ipc/commands.gen';

export const STORAGE_ROOT_FAILED_TEXT =
  'Couldn’t open the notebook storage folder on this device. Please relaunch the app.';

export const nameRefusedText = (name: string) => `Couldn’t create “${name}” — that name isn’t allowed.`;

export interface PickerDialogs {
  save(options: { title: string; defaultPath: string }): Promise<string | null>;
  openFolder(options: { title: string }): Promise<string | null>;
}

/** The shell's native dialogs; outside the shell every dialog counts as cancelled. */
export const shellDialogs: PickerDialogs = {
  save: async (options) => (await pageBridge()?.dialog.save(options)) ?? null,
  openFolder: async (options) => {
    const chosen = await pageBridge()?.dialog.open({ ...options, directory: true, multiple: false });
    return typeof chosen === 'string' ? chosen : null;
  },
};

/** The tree parts the picker uses: the opening of notebooks, and the view for a refusal's text. */
export interface PickerTreeParts {
  view: Pick<TreeView, 'lastError'>;
  opening: Pick<NotebookOpening, 'openNotebook' | 'openExistingNotebook'>;
}

export class NotebookPicker {
  busy = $state(false);
  typedPath = $state('');
  /** undefined until asked, null in the desktop mode, the folder in the storage-folder mode. */
  storageRoot = $state<string | null | undefined>(undefined);
  loadError = $state<string | null>(null);
  notebooks = $state.raw<RootNotebook[]>([]);
  newName = $state('');

  constructor(
    private readonly trees: PickerTreeParts = { view: treeView, opening: notebookOpening },
    private readonly settings: AppSettingsStore = appSettings,
    private readonly dialogs: PickerDialogs = shellDialogs,
  ) {}

  get newNameMessage(): string | null {
    return this.newName.trim() === '' ? null : validateNotebookName(this.newName);
  }

  /** The storage folder's notebooks: recent ones first (newest first), then the rest in listing order. */
  get shownNotebooks(): RootNotebook[] {
    const listed = new Map(this.notebooks.map((n) => [n.path, n]));
    const shown = new Map<string, RootNotebook>();
    for (const path of [...(this.settings.app?.recent_bundle_paths ?? [])].reverse()) {
      const notebook = listed.get(path);
      if (notebook && !shown.has(path)) shown.set(path, notebook);
    }
    for (const notebook of this.notebooks) if (!shown.has(notebook.path)) shown.set(notebook.path, notebook);
    return [...shown.values()];
  }

  #asked = false;

  /**
   * Asks for the storage folder the first time the picker is shown; the answer holds for the whole
   * run, so a launch screen shown again (after "Switch notebooks") asks nothing and shows no
   * "Loading…": it only lists the storage folder again.
   */
  async start(): Promise<void> {
    if (this.#asked) {
      if (typeof this.storageRoot === 'string') await this.listRoot(this.storageRoot);
      return;
    }
    this.#asked = true;
    try {
      const root = await invokeCommand('get_notebook_storage_root');
      if (typeof root === 'string') {
        await this.listRoot(root);
        this.storageRoot = root;
      } else {
        this.storageRoot = null;
      }
    } catch {
      this.loadError = STORAGE_ROOT_FAILED_TEXT;
    }
  }

  async listRoot(root: string): Promise<void> {
    try {
      this.notebooks = await invokeCommand('list_notebooks_in_root', { root });
    } catch {
      this.notebooks = [];
    }
  }

  /** A recent entry, a storage-folder entry or the typed path: only notebooks that exist. */
  async openExisting(path: string): Promise<void> {
    if (this.busy) return;
    this.busy = true;
    try {
      const outcome = await this.trees.opening.openExistingNotebook(path);
      if (outcome === 'switched') await this.settings.recordRecentBundle(path);
      else if (outcome === 'not_found') await this.settings.forgetRecentBundle(path);
    } finally {
      this.busy = false;
    }
  }

  /** Opens the notebook at the path or makes one there; answers whether this open succeeded. */
  async openOrCreate(path: string): Promise<boolean> {
    if (this.busy) return false;
    this.busy = true;
    try {
      // The recent list takes the path only when this very open succeeded.
      const opened = await this.trees.opening.openNotebook(path);
      if (opened) await this.settings.recordRecentBundle(path);
      return opened;
    } finally {
      this.busy = false;
    }
  }

  async newNotebook(): Promise<void> {
    if (this.busy) return;
    // The chooser starts where the person keeps notebooks: the folder of the newest recent one
    // (without one the shell starts in the documents folder, never the program's working folder).
    const newest = this.settings.app?.recent_bundle_paths?.at(-1);
    const folder = newest?.startsWith('/') ? newest.replace(/\/+$/, '').replace(/\/[^/]*$/, '') : null;
    const defaultPath = folder ? `${folder}/Notebook.quillstow` : 'Notebook.quillstow';
    const chosen = await this.dialogs.save({ title: 'New Notebook', defaultPath });
    if (chosen) await this.openOrCreate(withNotebookExtension(chosen));
  }

  async openNotebookFolder(): Promise<void> {
    if (this.busy) return;
    const chosen = await this.dialogs.openFolder({ title: 'Open Notebook' });
    if (chosen) await this.openOrCreate(chosen);
  }

  async openTypedPath(): Promise<void> {
    const path = this.typedPath.trim();
    if (path !== '') await this.openExisting(path);
  }

  async createInRoot(): Promise<void> {
    const root = this.storageRoot;
    const name = this.newName.trim();
    if (this.busy || typeof root !== 'string' || validateNotebookName(name) !== null) return;
    let path: string;
    try {
      path = await invokeCommand('resolve_new_notebook_path', { root, name });
    } catch {
      this.trees.view.lastError = nameRefusedText(name);
      return;
    }
    if (await this.openOrCreate(path)) {
      this.newName = '';
      await this.listRoot(root);
    }
  }
}

/** The launch screen's one picker. */
export const notebookPicker = new NotebookPicker();
