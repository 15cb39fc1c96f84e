// The menus of one notebook tree row and the verbs behind them: the context menu (with its archive
// reasons, the confirmations of retrieve and delete, and the note of the "other" reason), the move
// menu, the template chooser, and the toolbar's requests for this row.
import { tick } from 'svelte';
import { deleteWithMessage, type RowVerbs } from '../../lib/tree/rowVerbs.svelte';
import { treeEdits } from '../../lib/tree/treeEdits.svelte';
import { treeView } from '../../lib/tree/treeView.svelte';
import {
  actionsForNode,
  ARCHIVE_REASONS,
  DeleteConfirmation,
  deleteStageLabel,
  type ArchiveReason,
} from '../../lib/tree/treeActions';
import type { MenuAnchor, MenuItem } from './ContextMenu.svelte';
import type { TreeRowFocus } from './treeRowFocus.svelte';
import { inputKeys, type TreeRowNaming } from './treeRowNaming.svelte';

const item = (id: string, label: string, run: () => void, extra: Partial<MenuItem> = {}): MenuItem => ({
  id,
  label,
  disabled: false,
  danger: false,
  keepOpen: false,
  returnFocusOnClose: true,
  run,
  ...extra,
});

export class TreeRowMenus {
  moveMenuOpen = $state(false);
  menuAnchor = $state<MenuAnchor | null>(null);
  chooserRect = $state<DOMRect | null | undefined>(undefined);
  noteOpen = $state(false);
  noteText = $state('');
  noteInput = $state<HTMLInputElement>();
  private menuView = $state<'normal' | 'reasons'>('normal');
  private retrieveArmed = $state(false);
  private deleteStage = $state(0);
  private readonly rowDelete = new DeleteConfirmation((stage) => (this.deleteStage = stage));

  readonly busy = $derived.by(
    () => this.naming.renaming || this.naming.createSaving || this.verbs.busy || treeEdits.moveInFlight,
  );
  readonly templates = $derived(
    [...treeView.nodes.values()]
      .filter((n) => n.kind === 'page' && n.is_template && !n.is_archived)
      .sort((a, b) => a.name.localeCompare(b.name))
      .map((n) => ({ id: n.id, title: n.name })),
  );
  readonly menuItems = $derived.by((): MenuItem[] =>
    this.menuView === 'reasons' ? this.reasonItems() : this.verbItems(),
  );

  readonly onNoteKeydown = inputKeys(
    () => {
      const note = this.noteText.trim();
      if (note !== '') void this.archive('other', note);
    },
    () => {
      this.noteOpen = false;
      this.row.refocus();
    },
  );

  constructor(
    private readonly row: TreeRowFocus,
    private readonly naming: TreeRowNaming,
    private readonly verbs: RowVerbs,
  ) {
    // The toolbar asks through the store; the row named in the request carries it out.
    $effect(() => {
      const request = treeView.actionRequest;
      if (request === null || request.nodeId !== this.row.node.id) return;
      treeView.clearActionRequest(request.nonce);
      this.runAction(request.action);
    });
  }

  openMoveMenu(): void {
    if (this.row.node.kind === 'notebook' || this.naming.renaming || this.naming.createSaving || treeEdits.moveInFlight)
      return;
    this.moveMenuOpen = true;
  }

  readonly closeMoveMenu = ({ returnFocus }: { returnFocus: boolean }): void => {
    this.moveMenuOpen = false;
    if (returnFocus) this.row.refocus();
  };

  private resetConfirmations(): void {
    this.rowDelete.reset();
    this.retrieveArmed = false;
  }

  openMenu(anchor: MenuAnchor, view: 'normal' | 'reasons' = 'normal'): void {
    treeView.selectNode(this.row.node.id);
    this.resetConfirmations();
    this.menuView = view;
    this.menuAnchor = anchor;
  }

  readonly closeMenu = ({ returnFocus }: { returnFocus: boolean }): void => {
    if (this.menuAnchor === null) return;
    this.menuAnchor = null;
    this.resetConfirmations();
    this.menuView = 'normal';
    if (returnFocus) this.row.refocus();
  };

  private async retrieve(): Promise<void> {
    await this.verbs.retrieve();
    this.retrieveArmed = false;
  }

  private async archive(reason: ArchiveReason, note: string | null): Promise<void> {
    await this.verbs.archive(reason, note);
    this.noteOpen = false;
    this.noteText = '';
    this.menuView = 'normal';
  }

  private async openNote(): Promise<void> {
    this.noteText = '';
    this.noteOpen = true;
    await tick();
    this.noteInput?.focus();
  }

  runAction(id: string): void {
    const verbs = this.verbs;
    switch (id) {
      case 'new-group':
      case 'new-page':
        void this.naming.startCreate(id === 'new-group' ? 'group' : 'page');
        break;
      case 'rename':
        void this.naming.startRename();
        break;
      case 'move':
        this.openMoveMenu();
        break;
      case 'clone':
        void verbs.clone();
        break;
      case 'page-hide-frames':
        void verbs.toggleHideFrames();
        break;
      case 'make-template':
        void verbs.makeTemplate();
        break;
      case 'new-from-template':
        this.chooserRect = this.row.rowEl.getBoundingClientRect();
        break;
      case 'export':
        void verbs.exportNode();
        break;
      case 'archive':
        this.openMenu(this.row.rowEl, 'reasons');
        break;
      case 'retrieve':
        void this.retrieve();
        break;
    }
  }

  private reasonItems(): MenuItem[] {
    const busy = this.busy;
    return [
      ...ARCHIVE_REASONS.map(({ reason, label }) =>
        reason === 'other'
          ? item(`archive-reason-${reason}`, label, () => void this.openNote(), {
              disabled: busy,
              returnFocusOnClose: false,
            })
          : item(`archive-reason-${reason}`, label, () => void this.archive(reason, null), { disabled: busy }),
      ),
      item('archive-cancel', 'Cancel', () => {}),
    ];
  }

  private verbItems(): MenuItem[] {
    const node = this.row.node;
    const busy = this.busy;
    return actionsForNode(node).map((action) => {
      const run = () => this.runAction(action.id);
      switch (action.id) {
        case 'new-group':
        case 'new-page':
        case 'rename':
        case 'move':
        case 'new-from-template':
          return item(action.id, action.label, run, { returnFocusOnClose: false });
        case 'clone':
        case 'page-hide-frames':
        case 'export':
          return item(action.id, action.label, run, { disabled: busy });
        case 'make-template':
          return item(action.id, action.label, run, { disabled: busy || this.verbs.templating });
        case 'archive':
          return item(action.id, 'Archive…', () => (this.menuView = 'reasons'), { disabled: busy, keepOpen: true });
        case 'retrieve':
          return item(
            action.id,
            this.retrieveArmed ? 'Confirm — discards the archive reason and note' : action.label,
            () => {
              if (this.retrieveArmed) void this.retrieve();
              else this.retrieveArmed = true;
            },
            { disabled: busy, keepOpen: !this.retrieveArmed },
          );
        case 'delete': {
          const last = this.deleteStage + 1 >= (node.kind === 'notebook' ? 3 : 2);
          return item(
            action.id,
            deleteStageLabel(node.kind, this.deleteStage, treeView.loadedDescendantCount(node.id)),
            () => {
              if (this.rowDelete.press(node.kind)) void deleteWithMessage(node);
            },
            { danger: true, keepOpen: !last, returnFocusOnClose: false },
          );
        }
        default:
          return item(action.id, action.label, run);
      }
    });
  }
}
