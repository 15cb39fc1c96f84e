// What a user can do with one node of the tree: the action list both menus build, the archive
// reasons, the delete confirmation's stages and the messages a failed move turns into.
import { hideCanvasFrames } from './pageSettings';
import type { NodeRecord } from '../ipc/commands.gen';

export type ActionId =
  | 'new-group'
  | 'new-page'
  | 'new-from-template'
  | 'rename'
  | 'move'
  | 'clone'
  | 'make-template'
  | 'page-hide-frames'
  | 'archive'
  | 'retrieve'
  | 'export'
  | 'delete';

export type ActionGroup = 'structure' | 'settings' | 'lifecycle';

export interface TreeAction {
  id: ActionId;
  label: string;
  group: ActionGroup;
  danger: boolean;
}

const entry = (id: ActionId, label: string, group: ActionGroup, danger = false): TreeAction => ({
  id,
  label,
  group,
  danger,
});

const LIFECYCLE = [
  entry('archive', 'Archive', 'lifecycle'),
  entry('export', 'Export…', 'lifecycle'),
  entry('delete', 'Delete', 'lifecycle', true),
];

export function actionsForNode(node: Pick<NodeRecord, 'kind' | 'is_archived' | 'settings'>): TreeAction[] {
  if (node.is_archived)
    return [entry('retrieve', 'Retrieve from Archive', 'lifecycle'), entry('export', 'Export…', 'lifecycle')];
  if (node.kind === 'page') {
    const hidden = hideCanvasFrames(node.settings);
    return [
      entry('rename', 'Rename', 'structure'),
      entry('move', 'Move to…', 'structure'),
      entry('clone', 'Clone', 'structure'),
      entry('make-template', 'Make as Template…', 'structure'),
      entry(
        'page-hide-frames',
        hidden ? 'Show canvas frames on this page' : 'Hide canvas frames on this page',
        'settings',
      ),
      ...LIFECYCLE,
    ];
  }
  const structure = [
    entry('new-group', 'New Group', 'structure'),
    entry('new-page', 'New Page', 'structure'),
    entry('new-from-template', 'New from Template…', 'structure'),
    entry('rename', 'Rename', 'structure'),
  ];
  if (node.kind === 'group')
    structure.push(entry('move', 'Move to…', 'structure'), entry('clone', 'Clone', 'structure'));
  return [...structure, ...LIFECYCLE];
}

export type ArchiveReason = 'superseded' | 'wrong' | 'irrelevant' | 'other';

/** The archive reasons in menu order, with the labels the menu shows. */
export const ARCHIVE_REASONS: { reason: ArchiveReason; label: string }[] = [
  { reason: 'superseded', label: 'Superseded' },
  { reason: 'wrong', label: 'Wrong' },
  { reason: 'irrelevant', label: 'No longer relevant' },
  { reason: 'other', label: 'Other…' },
];
export const ARCHIVE_NOTE_MAX = 1024;

export const DELETE_CONFIRM_MS = 3000;

/** How many presses deleting the node takes. */
export function deletePresses(kind: NodeRecord['kind']): number {
  return kind === 'notebook' ? 3 : 2;
}

/** The delete button's label at a stage of its confirmation. */
export function deleteStageLabel(kind: NodeRecord['kind'], stage: number, loadedItems: number): string {
  if (stage <= 0) return 'Delete';
  if (kind !== 'notebook') return 'Confirm delete?';
  return stage === 1 ? 'Delete notebook?' : `Confirm — removes this notebook and ${loadedItems} loaded item(s)`;
}

/**
 * The delete confirmation of one place (a row's menu, the toolbar): each press before the last
 * advances the stage and restarts the time-out that returns it to the start; the last deletes.
 */
export class DeleteConfirmation {
  stage = 0;
  #timer: ReturnType<typeof setTimeout> | undefined;
  constructor(private readonly onChange: (stage: number) => void) {}

  /** Answers true when this press is the last one, the one that deletes. */
  press(kind: NodeRecord['kind']): boolean {
    clearTimeout(this.#timer);
    if (this.stage + 1 >= deletePresses(kind)) {
      this.#set(0);
      return true;
    }
    this.#set(this.stage + 1);
    this.#timer = setTimeout(() => this.#set(0), DELETE_CONFIRM_MS);
    return false;
  }

  reset(): void {
    clearTimeout(this.#timer);
    this.#set(0);
  }

  #set(stage: number): void {
    this.stage = stage;
    this.onChange(stage);
  }
}

const MOVE_MESSAGES: [string, string][] = [
  ['would_create_cycle', "Can't move an item into its own subtree."],
  ['would_exceed_depth_limit', "Can't move — the resulting nesting is too deep."],
  ['parent_kind_violation', "Can't move — that destination can't contain this item."],
  ['node_not_found', "Can't move — the item no longer exists."],
  ['invalid_position', "Can't move — that drop position is invalid."],
  ['position_collision_unresolvable', "Can't move — the position couldn't be resolved; please try again."],
];

/** The message a failed move shows, from the tree's `lastError`. */
export function moveMessage(lastError: string | null | undefined): string {
  if (!lastError) return 'Move failed.';
  return MOVE_MESSAGES.find(([word]) => lastError.includes(word))?.[1] ?? lastError;
}
