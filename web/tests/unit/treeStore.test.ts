// The tree store against a fake shell: order and visibility, positions, opening (with the failed
// open that leaves no notebook behind), optimistic rename and move, deletes, page settings writes
// in one chain per page, and drag expansion.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, installFakeShell } from './fakeShell';
import type { NodeRecord } from '../../src/lib/ipc/commands.gen';

type TreeModule = typeof import('./treeParts');
type Registry = typeof import('../../src/lib/flush/registry');
let T: TreeModule;
let R: Registry;

beforeEach(async () => {
  vi.resetModules();
  T = await import('./treeParts');
  R = await import('../../src/lib/flush/registry');
});
afterEach(() => vi.unstubAllGlobals());

let clock = 1;
function node(
  id: string,
  kind: NodeRecord['kind'],
  parent: string | null,
  position: string,
  extra: Partial<NodeRecord> = {},
): NodeRecord {
  return {
    id,
    kind,
    parent_id: parent,
    name: id.toUpperCase(),
    position,
    child_count: 0,
    is_template: false,
    is_archived: false,
    settings: null,
    created_at: clock,
    updated_at: clock++,
    ...extra,
  };
}

/** nb ─ g1 ─ p1, p2 ; g2 ─ p3 ; p4 */
function sample(): NodeRecord[] {
  return [
    node('nb', 'notebook', null, '80'),
    node('g1', 'group', 'nb', '80', { child_count: 2 }),
    node('g2', 'group', 'nb', 'c0', { child_count: 1 }),
    node('p4', 'page', 'nb', 'e0'),
    node('p2', 'page', 'g1', 'a0'),
    node('p1', 'page', 'g1', '80'),
    node('p3', 'page', 'g2', '80'),
  ];
}

function loaded(nodes = sample()) {
  const store = new T.TreeStore();
  for (const n of nodes) store.nodes.set(n.id, n);
  store.currentNotebookRoot = 'nb';
  store.currentBundlePath = '/nb.quillstow';
  return store;
}

describe('reading the tree', () => {
  it('children sort by position code units, not by locale', () => {
    const store = loaded([
      node('a', 'page', null, '8080'),
      node('b', 'page', null, '80'),
      node('c', 'page', null, 'a0'),
      node('d', 'page', null, '7f'),
    ]);
    expect(store.childrenOf(null).map((n) => n.id)).toEqual(['d', 'b', 'a', 'c']);
  });

  it('visibleOrder walks expanded rows only, never into pages or archived nodes', () => {
    const store = loaded([
      ...sample(),
      node('gx', 'group', 'g2', 'f0', { is_archived: true }),
      node('px', 'page', 'gx', '80'),
    ]);
    expect(store.visibleOrder).toEqual(['nb']);
    store.expandedIds.add('nb');
    store.expandedIds.add('g2');
    store.expandedIds.add('gx');
    expect(store.visibleOrder).toEqual(['nb', 'g1', 'g2', 'p3', 'gx', 'p4']);
  });

  const positions: [string[], string, unknown][] = [
    [['a', 'b', 'c'], 'a', { type: 'prepend' }],
    [['a', 'b', 'c'], 'c', { type: 'after', sibling_id: 'b' }],
    [['a', 'b', 'c'], 'zz', { type: 'prepend' }],
    [['x'], 'x', { type: 'prepend' }],
  ];
  it.each(positions)('resolvePosition(%j, %j)', (order, id, position) =>
    expect(new T.TreeStore().resolvePosition(order, id)).toEqual(position),
  );

  it('syncFocus keeps a shown row, hands a hidden one to its nearest shown ancestor, starts at the first row', () => {
    const store = loaded();
    store.syncFocus();
    expect(store.focusedId).toBe('nb');
    store.expandedIds.add('nb');
    store.expandedIds.add('g1');
    store.focusedId = 'p2';
    store.syncFocus();
    expect(store.focusedId).toBe('p2');
    store.expandedIds.delete('g1');
    store.syncFocus();
    expect(store.focusedId).toBe('g1');
    store.focusedId = 'gone';
    store.syncFocus();
    expect(store.focusedId).toBe('nb');
    store.nodes.clear();
    store.syncFocus();
    expect(store.focusedId).toBeNull();
  });

  it('counts loaded descendants and ancestors even when the loaded data loops', () => {
    const store = loaded([...sample(), node('l1', 'group', 'l2', '80'), node('l2', 'group', 'l1', '80')]);
    expect(store.loadedDescendantCount('nb')).toBe(6);
    expect(store.ancestorsInclusive('p1')).toEqual(['p1', 'g1', 'nb']);
    expect(store.ancestorsInclusive('l1')).toEqual(['l1', 'l2']);
  });

  it('revealNode fetches missing ancestors and expands them, not the node itself', async () => {
    const rows = Object.fromEntries(
      [
        node('nb', 'notebook', null, '80'),
        node('g', 'group', 'nb', '80'),
        node('s', 'group', 'g', '80'),
        node('p', 'page', 's', '80'),
      ].map((n) => [n.id, n]),
    );
    const shell = installFakeShell({ get_node: (args) => rows[(args?.req as { node_id: string }).node_id] ?? null });
    const store = loaded([rows.nb!]);
    expect((await store.revealNode('p'))?.id).toBe('p');
    expect(shell.callsOf('get_node').map((a) => (a?.req as { node_id: string }).node_id)).toEqual(['p', 's', 'g']);
    expect([...store.expandedIds].sort()).toEqual(['g', 'nb', 's']);
  });
});

describe('opening', () => {
  const opened = { root_nodes: [node('root', 'notebook', null, '80')] };

  it('opens, resets the old tree and records the path', async () => {
    installFakeShell({ open_or_create_notebook: () => opened });
    const store = loaded();
    store.expandedIds.add('nb');
    store.selectedId = 'g1';
    expect(await store.openNotebook('/new.quillstow')).toBe(true);
    expect([...store.nodes.keys()]).toEqual(['root']);
    expect(store.expandedIds.size).toBe(0);
    expect(store.selectedId).toBeNull();
    expect(store.currentNotebookRoot).toBe('root');
    expect(store.currentBundlePath).toBe('/new.quillstow');
  });

  it('a failed open after which no notebook is open resets the store and keeps the error', async () => {
    const shell = installFakeShell({
      open_or_create_notebook: () => Promise.reject('database disk image is malformed'),
      is_notebook_open: () => false,
    });
    const store = loaded();
    expect(await store.openNotebook('/bad.quillstow')).toBe(false);
    expect(shell.calls.map((c) => c.name)).toEqual(['open_or_create_notebook', 'is_notebook_open']);
    expect(store.nodes.size).toBe(0);
    expect(store.currentNotebookRoot).toBeNull();
    expect(store.currentBundlePath).toBeNull();
    expect(store.lastError).toBe('openNotebook: database disk image is malformed');
  });

  it('a failed open that left the previous notebook open keeps its tree', async () => {
    installFakeShell({ open_notebook: () => Promise.reject('schema too new'), is_notebook_open: () => true });
    const store = loaded();
    expect(await store.openExistingNotebook('/other.quillstow')).toBe('error');
    expect(store.nodes.size).toBe(7);
    expect(store.currentBundlePath).toBe('/nb.quillstow');
    expect(store.lastError).toBe('openExistingNotebook: schema too new');
  });

  it('a gone notebook answers not_found with the recent-list text', async () => {
    installFakeShell({ open_notebook: () => Promise.reject('notebook_not_found: /x'), is_notebook_open: () => false });
    const store = new T.TreeStore();
    expect(await store.openExistingNotebook('/x')).toBe('not_found');
    expect(store.lastError).toBe(T.NOTEBOOK_GONE_TEXT);
  });

  it('a store that cannot flush cancels the open and keeps the current notebook', async () => {
    const shell = installFakeShell({ open_notebook: () => opened });
    R.setStoreFlush('instances', () => false);
    const store = loaded();
    expect(await store.openExistingNotebook('/x')).toBe('flush_aborted');
    expect(await store.openNotebook('/x')).toBe(false);
    expect(shell.calls).toEqual([]);
    expect(store.currentBundlePath).toBe('/nb.quillstow');
    expect(store.lastError).toBe(
      'openNotebook: cancelled — could not save pending changes (your edits are kept). Resolve the error and retry.',
    );
  });
});

describe('changing the tree', () => {
  it('a rejected move restores the parent and both child lists', async () => {
    const shell = installFakeShell({
      move_node: () => ({
        status: 'rejected',
        rejection: { rejection: 'parent_kind_violation', kind: 'page', parent_kind: null },
      }),
    });
    const store = loaded();
    const before = structuredClone([...store.nodes.values()]);
    const moving = store.moveNode('p1', 'g2', { type: 'prepend' });
    expect(store.nodes.get('p1')?.parent_id).toBe('g2');
    expect(store.moveInFlight).toBe(true);
    expect(await moving).toBe(false);
    expect([...store.nodes.values()].sort((a, b) => a.id.localeCompare(b.id))).toEqual(
      before.sort((a, b) => a.id.localeCompare(b.id)),
    );
    expect(store.lastError).toBe('moveNode rejected: parent_kind_violation');
    expect(store.moveInFlight).toBe(false);
    expect(shell.callsOf('get_children')).toEqual([]);
  });

  it('a move reloads the old then the new parent, and a second move meanwhile sends nothing', async () => {
    const answer = deferred<unknown>();
    const shell = installFakeShell({
      move_node: () => answer.promise,
      get_children: (args) => {
        const parent = (args?.req as { parent_id: string }).parent_id;
        return parent === 'g1'
          ? [node('p2', 'page', 'g1', 'a0')]
          : [node('p1', 'page', 'g2', '70'), node('p3', 'page', 'g2', '80')];
      },
    });
    const store = loaded();
    const moving = store.moveNode('p1', 'g2', { type: 'prepend' });
    expect(await store.moveNode('p2', 'g2', { type: 'prepend' })).toBe(false);
    expect(store.lastError).toBe('moveNode: a move is already in progress');
    answer.resolve({ status: 'moved', node: node('p1', 'page', 'g2', '70') });
    expect(await moving).toBe(true);
    expect(shell.callsOf('move_node')).toEqual([
      { req: { node_id: 'p1', new_parent_id: 'g2', position: { type: 'prepend' } } },
    ]);
    expect(shell.callsOf('get_children').map((a) => (a?.req as { parent_id: string }).parent_id)).toEqual(['g1', 'g2']);
    expect(store.childrenOf('g2').map((n) => n.id)).toEqual(['p1', 'p3']);
    expect(store.lastError).toBeNull();
  });

  it('moving a node that is not loaded sends nothing', async () => {
    const shell = installFakeShell({});
    const store = loaded();
    expect(await store.moveNode('nope', null, { type: 'prepend' })).toBe(false);
    expect(store.lastError).toBe('moveNode: node not loaded');
    expect(shell.calls).toEqual([]);
  });

  it('a refused rename puts the old name back', async () => {
    installFakeShell({ rename_node: () => Promise.reject('invalid position: name_too_long') });
    const store = loaded();
    const renaming = store.renameNode('p1', 'x'.repeat(300));
    expect(store.nodes.get('p1')?.name).toBe('x'.repeat(300));
    expect(await renaming).toBe(false);
    expect(store.nodes.get('p1')?.name).toBe('P1');
    expect(store.lastError).toBe('renameNode: invalid position: name_too_long');
  });

  it('a delete answered "node not found" removes the node and its loaded branch without an error', async () => {
    installFakeShell({ delete_node: () => Promise.reject('node not found: g1') });
    const store = loaded();
    store.expandedIds.add('g1');
    store.selectedId = 'p2';
    store.focusedId = 'p1';
    store.lastError = 'earlier';
    expect(await store.deleteNode('g1')).toBe(true);
    expect([...store.nodes.keys()].sort()).toEqual(['g2', 'nb', 'p3', 'p4']);
    expect(store.expandedIds.has('g1')).toBe(false);
    expect(store.selectedId).toBeNull();
    expect(store.focusedId).toBeNull();
    expect(store.lastError).toBeNull();
  });

  it('a delete refused otherwise removes nothing; a second delete of the same node while one runs is not sent', async () => {
    const answer = deferred<unknown>();
    const shell = installFakeShell({ delete_node: () => answer.promise });
    const store = loaded();
    const first = store.deleteNode('p3');
    expect(await store.deleteNode('p3')).toBe(false);
    answer.reject('node not found: p33');
    expect(await first).toBe(false);
    expect(store.nodes.has('p3')).toBe(true);
    expect(store.lastError).toBe('deleteNode: node not found: p33');
    expect(shell.callsOf('delete_node')).toHaveLength(1);
  });

  it('two quick page-settings writes go one after the other, the second carrying both fields', async () => {
    const first = deferred<unknown>();
    const shell = installFakeShell({
      set_node_settings: (args) => {
        const { node_id, settings } = args?.req as { node_id: string; settings: string | null };
        const answered = { ...node(node_id, 'page', 'g1', '80'), settings };
        return shell.callsOf('set_node_settings').length === 1 ? first.promise.then(() => answered) : answered;
      },
    });
    const store = loaded();
    const a = store.setPageHideCanvasFrames('p1', true);
    const b = store.setPageFormTabOrder('p1', ['c2', 'c1']);
    await Promise.resolve();
    expect(shell.callsOf('set_node_settings')).toHaveLength(1);
    first.resolve(null);
    await Promise.all([a, b]);
    expect(shell.callsOf('set_node_settings').map((x) => (x?.req as { settings: string }).settings)).toEqual([
      '{"hideCanvasFrames":true}',
      '{"hideCanvasFrames":true,"formTabOrder":["c2","c1"]}',
    ]);
  });

  it('a failed settings write names its method and does not stop the chain', async () => {
    let calls = 0;
    installFakeShell({
      set_node_settings: (args) => {
        calls += 1;
        if (calls === 1) return Promise.reject('no active notebook');
        return { ...node('p1', 'page', 'g1', '80'), settings: (args?.req as { settings: string }).settings };
      },
    });
    const store = loaded();
    const a = store.setPageFormFillMode('p1', true);
    const b = store.setPageFormTargetId('p1', 'c7');
    expect(await a).toBeNull();
    expect((await b)?.settings).toBe('{"formDestination":{"kind":"canvas","id":"c7"}}');
    expect(calls).toBe(2);
  });

  it('template verbs expand the parent and select the new page', async () => {
    installFakeShell({
      new_from_template: () => node('px', 'page', 'g2', 'f0'),
      make_template: () => node('tp', 'page', 'g1', 'f0', { is_template: true }),
    });
    const store = loaded();
    await store.newFromTemplate('p1', 'g2');
    expect(store.expandedIds.has('g2')).toBe(true);
    expect(store.selectedId).toBe('px');
    await store.makeTemplate('p1');
    expect(store.selectedId).toBe('tp');
  });
});

describe('drag expansion', () => {
  it('opens every collapsible loaded node, and returns to the saved set plus the drop chain', async () => {
    const shell = installFakeShell({ get_children: () => [] });
    const store = loaded([
      ...sample(),
      node('g3', 'group', 'nb', 'd0', { child_count: 0 }),
      node('g4', 'group', 'nb', 'd8', { child_count: 3, is_archived: true }),
    ]);
    store.expandedIds.add('nb');
    store.beginDragExpand();
    store.beginDragExpand();
    expect([...store.expandedIds].sort()).toEqual(['g1', 'g2', 'nb']);
    expect(shell.callsOf('get_children')).toHaveLength(2);
    store.endDragExpand('p3');
    expect([...store.expandedIds].sort()).toEqual(['g2', 'nb', 'p3']);
    store.beginDragExpand();
    store.dragActive = true;
    store.draggedId = 'p1';
    store.cancelDragExpand();
    expect([...store.expandedIds].sort()).toEqual(['g2', 'nb', 'p3']);
    expect(store.dragActive).toBe(false);
    expect(store.draggedId).toBeNull();
  });
});
