// A tree row's verbs against a fake shell: their messages, their busy flags and what a failure shows.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, installFakeShell } from './fakeShell';
import type { NodeRecord } from '../../src/lib/ipc/commands.gen';

type Tree = typeof import('./treeParts');
type Verbs = typeof import('../../src/lib/tree/rowVerbs.svelte');
type Announcer = typeof import('../../src/lib/status/announcer.svelte');
type Notices = typeof import('../../src/lib/status/notices.svelte');
let T: Tree;
let V: Verbs;
let A: Announcer;
let N: Notices;

beforeEach(async () => {
  vi.resetModules();
  T = await import('./treeParts');
  V = await import('../../src/lib/tree/rowVerbs.svelte');
  A = await import('../../src/lib/status/announcer.svelte');
  N = await import('../../src/lib/status/notices.svelte');
});
afterEach(() => vi.unstubAllGlobals());

const make = (
  id: string,
  kind: NodeRecord['kind'],
  parent: string | null,
  extra: Partial<NodeRecord> = {},
): NodeRecord => ({
  id,
  kind,
  parent_id: parent,
  name: `Name ${id}`,
  position: '80',
  child_count: 0,
  is_template: false,
  is_archived: false,
  settings: null,
  created_at: 1,
  updated_at: 1,
  ...extra,
});

function rowOf(node: NodeRecord) {
  const tree = new T.TreeStore();
  tree.nodes.set(node.id, node);
  return { tree, verbs: new V.RowVerbs(() => tree.nodes.get(node.id)!, tree) };
}

describe('RowVerbs', () => {
  it('clone announces, expands a copied group and loads its children', async () => {
    const shell = installFakeShell({ clone_node: () => make('g2', 'group', 'nb'), get_children: () => [] });
    const { tree, verbs } = rowOf(make('g1', 'group', 'nb'));
    const cloning = verbs.clone();
    expect(tree.verbInFlight).toBe(true);
    expect(verbs.cloning).toBe(true);
    await cloning;
    expect(A.liveRegions.polite).toBe('Cloned group Name g1');
    expect(tree.expandedIds.has('g2')).toBe(true);
    expect(shell.callsOf('get_children')).toEqual([{ req: { parent_id: 'g2' } }]);
    expect(tree.verbInFlight).toBe(false);
  });

  it('a verb does nothing while a move runs or another lifecycle verb of the row runs', async () => {
    const held = deferred<unknown>();
    const shell = installFakeShell({ migrate_node: () => held.promise, clone_node: () => make('c', 'page', 'nb') });
    const { tree, verbs } = rowOf(make('p', 'page', 'nb'));
    const exporting = verbs.exportNode();
    await verbs.clone();
    await verbs.retrieve();
    held.resolve({ archive_path: '/b/.archive/migrate-p-1.tar.gz' });
    await exporting;
    expect(A.liveRegions.polite).toBe('Exported page Name p to /b/.archive/migrate-p-1.tar.gz');
    tree.moveInFlight = true;
    await verbs.clone();
    expect(shell.calls.map((c) => c.name)).toEqual(['migrate_node']);
  });

  it('archiving the notebook node clears the selection', async () => {
    const shell = installFakeShell({ archive_node: () => make('nb', 'notebook', null, { is_archived: true }) });
    const { tree, verbs } = rowOf(make('nb', 'notebook', null));
    tree.selectNode('nb');
    await verbs.archive('other', 'moved away');
    expect(shell.callsOf('archive_node')).toEqual([{ req: { node_id: 'nb', reason: 'other', note: 'moved away' } }]);
    expect(tree.selectedId).toBeNull();
    expect(A.liveRegions.polite).toBe('Archived notebook Name nb');
  });

  const failures: [string, (v: InstanceType<Verbs['RowVerbs']>) => Promise<void>, string, string][] = [
    ['clone', (v) => v.clone(), 'clone_node', 'cloneNode: no active notebook'],
    ['retrieve', (v) => v.retrieve(), 'retrieve_node', 'retrieveNode: no active notebook'],
    ['make template', (v) => v.makeTemplate(), 'make_template', 'makeTemplate: no active notebook'],
  ];
  it.each(failures)('a failed %s shows the store error', async (_, run, command, text) => {
    installFakeShell({ [command]: () => Promise.reject('no active notebook') });
    const { verbs } = rowOf(make('p', 'page', 'nb'));
    await run(verbs);
    expect(N.notices.shown?.text).toBe(text);
  });

  it('the page frame toggle writes the opposite of the stored value', async () => {
    const shell = installFakeShell({
      set_node_settings: (args) => ({
        ...make('p', 'page', 'nb'),
        settings: (args?.req as { settings: string | null }).settings,
      }),
    });
    const { verbs } = rowOf(make('p', 'page', 'nb', { settings: '{"hideCanvasFrames":true,"k":1}' }));
    await verbs.toggleHideFrames();
    await verbs.toggleHideFrames();
    expect(shell.callsOf('set_node_settings').map((a) => (a?.req as { settings: string | null }).settings)).toEqual([
      '{"k":1}',
      '{"k":1,"hideCanvasFrames":true}',
    ]);
  });

  it('a delete says what it deleted, or why it did not', async () => {
    let fail = false;
    installFakeShell({ delete_node: () => (fail ? Promise.reject('disk I/O error') : null) });
    const { tree } = rowOf(make('p', 'page', 'nb'));
    expect(await V.deleteWithMessage(make('p', 'page', 'nb'), tree)).toBe(true);
    expect(A.liveRegions.polite).toBe('Deleted page Name p');
    fail = true;
    tree.nodes.set('q', make('q', 'page', 'nb'));
    await V.deleteWithMessage(make('q', 'page', 'nb'), tree);
    expect(N.notices.shown?.text).toBe('deleteNode: disk I/O error');
  });
});
