// The action lists of tree nodes, the delete confirmation and the messages of failed moves.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { actionsForNode, DeleteConfirmation, deleteStageLabel, moveMessage } from '../../src/lib/tree/treeActions';
import type { NodeRecord } from '../../src/lib/ipc/commands.gen';

const ids = (node: Pick<NodeRecord, 'kind' | 'is_archived' | 'settings'>) =>
  actionsForNode(node).map((a) => `${a.id}:${a.label}:${a.group}${a.danger ? '!' : ''}`);

describe('actionsForNode', () => {
  const lifecycle = ['archive:Archive:lifecycle', 'export:Export…:lifecycle', 'delete:Delete:lifecycle!'];
  const cases: [string, Pick<NodeRecord, 'kind' | 'is_archived' | 'settings'>, string[]][] = [
    [
      'notebook',
      { kind: 'notebook', is_archived: false, settings: null },
      [
        'new-group:New Group:structure',
        'new-page:New Page:structure',
        'new-from-template:New from Template…:structure',
        'rename:Rename:structure',
        ...lifecycle,
      ],
    ],
    [
      'group',
      { kind: 'group', is_archived: false, settings: null },
      [
        'new-group:New Group:structure',
        'new-page:New Page:structure',
        'new-from-template:New from Template…:structure',
        'rename:Rename:structure',
        'move:Move to…:structure',
        'clone:Clone:structure',
        ...lifecycle,
      ],
    ],
    [
      'page',
      { kind: 'page', is_archived: false, settings: null },
      [
        'rename:Rename:structure',
        'move:Move to…:structure',
        'clone:Clone:structure',
        'make-template:Make as Template…:structure',
        'page-hide-frames:Hide canvas frames on this page:settings',
        ...lifecycle,
      ],
    ],
    [
      'page with hidden frames',
      { kind: 'page', is_archived: false, settings: '{"hideCanvasFrames":true}' },
      [
        'rename:Rename:structure',
        'move:Move to…:structure',
        'clone:Clone:structure',
        'make-template:Make as Template…:structure',
        'page-hide-frames:Show canvas frames on this page:settings',
        ...lifecycle,
      ],
    ],
    [
      'archived page',
      { kind: 'page', is_archived: true, settings: null },
      ['retrieve:Retrieve from Archive:lifecycle', 'export:Export…:lifecycle'],
    ],
    [
      'archived notebook',
      { kind: 'notebook', is_archived: true, settings: null },
      ['retrieve:Retrieve from Archive:lifecycle', 'export:Export…:lifecycle'],
    ],
  ];
  it.each(cases)('%s', (_, node, expected) => expect(ids(node)).toEqual(expected));
});

describe('delete confirmation', () => {
  afterEach(() => vi.useRealTimers());

  const labels: [NodeRecord['kind'], number, string][] = [
    ['notebook', 0, 'Delete'],
    ['notebook', 1, 'Delete notebook?'],
    ['notebook', 2, 'Confirm — removes this notebook and 7 loaded item(s)'],
    ['group', 0, 'Delete'],
    ['group', 1, 'Confirm delete?'],
    ['page', 1, 'Confirm delete?'],
  ];
  it.each(labels)('%s at stage %i reads %j', (kind, stage, label) =>
    expect(deleteStageLabel(kind, stage, 7)).toBe(label),
  );

  it('a notebook takes three presses; the stage falls back 3 s after a press', () => {
    vi.useFakeTimers();
    const stages: number[] = [];
    const confirm = new DeleteConfirmation((s) => stages.push(s));
    expect(confirm.press('notebook')).toBe(false);
    vi.advanceTimersByTime(2999);
    expect(confirm.press('notebook')).toBe(false);
    expect(confirm.stage).toBe(2);
    vi.advanceTimersByTime(2999);
    expect(confirm.stage).toBe(2);
    vi.advanceTimersByTime(1);
    expect(confirm.stage).toBe(0);
    expect(confirm.press('notebook')).toBe(false);
    expect(confirm.press('notebook')).toBe(false);
    expect(confirm.press('notebook')).toBe(true);
    expect(confirm.stage).toBe(0);
    // The last press cancelled the time-out: nothing fires later.
    const seen = stages.length;
    vi.advanceTimersByTime(10_000);
    expect(stages.length).toBe(seen);
  });

  it('any other node takes two presses', () => {
    vi.useFakeTimers();
    const confirm = new DeleteConfirmation(() => {});
    expect(confirm.press('page')).toBe(false);
    expect(confirm.press('page')).toBe(true);
  });
});

describe('moveMessage', () => {
  const cases: [string | null, string][] = [
    [null, 'Move failed.'],
    ['', 'Move failed.'],
    ['moveNode rejected: would_create_cycle', "Can't move an item into its own subtree."],
    ['moveNode rejected: would_exceed_depth_limit', "Can't move — the resulting nesting is too deep."],
    ['moveNode rejected: parent_kind_violation', "Can't move — that destination can't contain this item."],
    ['moveNode rejected: node_not_found', "Can't move — the item no longer exists."],
    ['moveNode rejected: invalid_position', "Can't move — that drop position is invalid."],
    [
      'moveNode rejected: position_collision_unresolvable',
      "Can't move — the position couldn't be resolved; please try again.",
    ],
    ['moveNode: no active notebook', 'moveNode: no active notebook'],
  ];
  it.each(cases)('%j → %j', (lastError, message) => expect(moveMessage(lastError)).toBe(message));
});
