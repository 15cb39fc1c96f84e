// The page instance store against a recording fake shell with fake timers: the geometry debounce,
// the write chain reading the record at its turn, loads guarded by generation, grouping's undo,
// the archive checks and refusal classes, delete arming, flushAll over running writes, creation
// and link labels.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, installFakeShell, type CommandHandler } from './fakeShell';
import type { InstanceDto } from '../../src/lib/ipc/commands.gen';
import { instanceRow } from './wireRecords';

type StoreModule = typeof import('./canvasParts');
let S: StoreModule;

beforeEach(async () => {
  vi.resetModules();
  vi.useFakeTimers();
  S = await import('./canvasParts');
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

function rec(id: string, extra: Partial<InstanceDto> = {}): InstanceDto {
  return instanceRow({ id, x: 10, y: 10, width: 100, height: 80, ...extra });
}

type Req = Record<string, unknown>;
const reqOf = (args: Req | undefined) => args?.req as Req;

/** A notebook of records answering the instance commands the way the native side does. */
function notebook(records: InstanceDto[], extra: Record<string, CommandHandler> = {}) {
  const rows = new Map(records.map((r) => [r.id, { ...r }]));
  const shell = installFakeShell({
    list_instances: () => [...rows.values()].map((r) => ({ ...r })),
    update_instance: (args) => {
      const q = reqOf(args);
      const old = rows.get(q.id as string)!;
      const next = {
        ...old,
        x: q.x,
        y: q.y,
        width: q.width,
        height: q.height,
        z_index: q.z_index,
        settings: q.settings,
        ...(q.z_minor === undefined ? {} : { z_minor: q.z_minor }),
      } as InstanceDto;
      rows.set(next.id, next);
      return { ...next };
    },
    delete_instance: (args) => {
      rows.delete(reqOf(args).id as string);
      return null;
    },
    ...extra,
  });
  return { shell, rows };
}

async function loadedStore(records: InstanceDto[], extra: Record<string, CommandHandler> = {}) {
  const nb = notebook(records, extra);
  const store = new S.PageInstanceStore();
  await store.loadByPage('p');
  nb.shell.calls.length = 0;
  return { store, ...nb };
}

describe('geometry saves', () => {
  it('ten updates within 800 ms send one rounded update_instance with the last geometry', async () => {
    const { store, shell } = await loadedStore([rec('a')]);
    for (let i = 0; i < 10; i++) {
      store.updateGeometry('a', { x: 20 + i + 0.4, y: 30.6, width: 120.5, height: 90 });
      await vi.advanceTimersByTimeAsync(70);
    }
    expect(shell.callsOf('update_instance')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(800);
    expect(shell.callsOf('update_instance').map(reqOf)).toEqual([
      { id: 'a', x: 29, y: 31, width: 121, height: 90, z_index: 0, settings: '{}' },
    ]);
  });

  it('flush with nothing waiting answers true and sends nothing; cancel drops a waiting geometry', async () => {
    const { store, shell } = await loadedStore([rec('a')]);
    expect(await store.flush('a')).toBe(true);
    store.updateGeometry('a', { x: 1, y: 1, width: 5, height: 5 });
    store.cancel('a');
    await vi.advanceTimersByTimeAsync(2000);
    expect(shell.calls).toHaveLength(0);
  });

  it('a geometry waiting across a layer change and a settings write never puts the old layer or settings back', async () => {
    const { store, shell, rows } = await loadedStore([
      rec('a', { z_minor: 3 }),
      rec('b', { z_index: 1, z_minor: 2 }),
      rec('c', { z_index: 1, z_minor: 3 }),
      rec('d', { z_index: 1, z_minor: 4 }),
    ]);
    store.updateGeometry('a', { x: 50, y: 60, width: 100, height: 80 });
    await store.changeMajor('a', 1);
    await store.setTransparentBackground('a', true);
    await vi.advanceTimersByTimeAsync(800);
    const sent = shell.callsOf('update_instance').map(reqOf);
    expect(sent).toHaveLength(3);
    // The layer write carries the waiting geometry; the settings write the new layer.
    expect(sent[0]).toMatchObject({ x: 50, y: 60, z_index: 1, z_minor: 5 });
    expect(sent[1]).toMatchObject({ x: 50, y: 60, z_index: 1, settings: '{"backgroundTransparent":true}' });
    expect(sent[2]).toMatchObject({ x: 50, y: 60, z_index: 1, settings: '{"backgroundTransparent":true}' });
    expect(sent[2]).not.toHaveProperty('z_minor');
    expect(rows.get('a')).toMatchObject({ z_index: 1, z_minor: 5, settings: '{"backgroundTransparent":true}' });
  });

  it('a failed save is recorded as a save failure and cleared by the next success', async () => {
    let fail = true;
    const { store } = await loadedStore([rec('a')]);
    const real = (window as unknown as { __quillstow: { invoke: (n: string, a?: Req) => Promise<unknown> } })
      .__quillstow;
    const invoke = real.invoke;
    real.invoke = (name, args) =>
      name === 'update_instance' && fail ? Promise.reject('notebook is read-only') : invoke(name, args);
    expect(await store.flush('a', { x: 5, y: 5, width: 10, height: 10 })).toBe(false);
    expect(store.saveFailureFor('a')).toEqual({ op: 'geometry', message: 'notebook is read-only' });
    expect(store.lastError).toBe('updateGeometry: notebook is read-only');
    fail = false;
    expect(await store.flush('a', { x: 6, y: 5, width: 10, height: 10 })).toBe(true);
    expect(store.saveFailureFor('a')).toBeUndefined();
    expect(store.lastError).toBeNull();
  });

  it('flushAll waits for a settings write already running and answers false when it fails', async () => {
    const held = deferred();
    const { store } = await loadedStore([rec('a')], { update_instance: () => held.promise });
    const writing = store.setFrameOutlineHidden('a', true);
    const all = store.flushAll();
    let settled = false;
    void all.then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(10);
    expect(settled).toBe(false);
    held.reject('disk full');
    expect(await all).toBe(false);
    expect(await writing).toBe(false);
    expect(store.saveFailureFor('a')?.op).toBe('settings');
  });
});

describe('loading and selection', () => {
  it('two quick loads store only the second answer', async () => {
    const first = deferred<InstanceDto[]>();
    const second = deferred<InstanceDto[]>();
    const answers = [first, second];
    installFakeShell({ list_instances: () => answers.shift()!.promise });
    const store = new S.PageInstanceStore();
    const a = store.loadByPage('p');
    const b = store.loadByPage('p');
    second.resolve([rec('new')]);
    await b;
    first.resolve([rec('old')]);
    await a;
    expect(store.allInstancesForPage('p').map((r) => r.id)).toEqual(['new']);
    expect(store.loadState('p')).toBe('ok');
  });

  it('selects whole groups, members alone while the group is edited', async () => {
    const { store } = await loadedStore([rec('a', { group_id: 'g' }), rec('b', { group_id: 'g' }), rec('c')]);
    store.select('a');
    expect(store.selectedIds).toEqual(['a', 'b']);
    expect(store.canEnterGroupEdit()).toBe(true);
    store.enterGroupEdit();
    expect(store.selectedIds).toEqual(['a']);
    store.select('b');
    expect(store.selectedIds).toEqual(['b']);
    store.select('c');
    expect(store.editingGroupId).toBeNull();
    expect(store.selectedIds).toEqual(['c']);
  });
});

describe('grouping', () => {
  it('a failing group_instances is followed by delete_group of the new group', async () => {
    const { store, shell } = await loadedStore([rec('a'), rec('b')], {
      create_group: () => ({ id: 'g9' }),
      group_instances: () => Promise.reject('instance not found: b'),
      delete_group: () => null,
    });
    store.select('a');
    store.toggleSelect('b');
    expect(await store.groupSelected()).toBe(false);
    expect(shell.calls.map((c) => c.name)).toEqual(['create_group', 'group_instances', 'delete_group']);
    expect(reqOf(shell.callsOf('delete_group')[0])).toEqual({ id: 'g9' });
    expect(store.lastError).toBe('groupSelected: instance not found: b');
  });
});

describe('archive', () => {
  const refusals: [string, string | null, string][] = [
    ['other', '   ', 'archive: The “Other” reason requires a note explaining it.'],
    ['lost', null, 'archive: That is not a valid archive reason.'],
    ['wrong', 'why', 'archive: A note is only meaningful with the “Other” reason.'],
    ['other', 'é'.repeat(513), 'archive: The note is 1026 bytes; the maximum is 1024.'],
    ['other', 'two\nlines', 'archive: A note may not contain line breaks or control characters.'],
  ];
  it.each(refusals)('refuses %s with %j locally', async (reason, note, text) => {
    const { store, shell } = await loadedStore([rec('a')]);
    expect(await store.archive('a', reason, note)).toBe(false);
    expect(store.lastError).toBe(text);
    expect(store.lifecycleRefusal).toBe('local');
    expect(shell.calls).toHaveLength(0);
  });

  const classes: [string, string][] = [
    ['already archived: a', 'already_archived'],
    ['instance not archived', 'not_archived'],
    ['notebook is read-only', 'read_only'],
    ['invalid archive reason', 'invalid_lifecycle'],
    ['instance not found: a', 'not_found'],
    ['disk I/O error', 'unknown'],
  ];
  it.each(classes)('classifies %j as %s', async (error, refusal) => {
    const { store } = await loadedStore([rec('a')], { archive_instance: () => Promise.reject(error) });
    expect(await store.archive('a', 'other', ' because ')).toBe(false);
    expect(store.lifecycleRefusal).toBe(refusal);
    expect(store.lastError).toBe('archive: ' + error);
  });

  it('sends the trimmed note and replaces the record', async () => {
    const { store, shell } = await loadedStore([rec('a')], {
      archive_instance: (args) => ({ ...rec('a'), lifecycle: 'archived', lifecycle_reason: reqOf(args).reason }),
    });
    expect(await store.archive('a', 'other', '  moved  ')).toBe(true);
    expect(reqOf(shell.callsOf('archive_instance')[0])).toEqual({ id: 'a', reason: 'other', note: 'moved' });
    expect(store.lifecycleOf('a')).toBe('archived');
  });
});

describe('deleting', () => {
  it('arming disarms on another selection and after 5,000 ms', async () => {
    const { store } = await loadedStore([rec('a'), rec('b')]);
    store.select('a');
    store.armDelete(1);
    expect(store.deleteArmedStage).toBe(1);
    store.select('b');
    expect(store.deleteArmedStage).toBe(0);
    store.armDelete(1);
    await vi.advanceTimersByTimeAsync(4999);
    expect(store.deleteArmedStage).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(store.deleteArmedStage).toBe(0);
  });

  it('remove answers from its own outcome, also for a repeated failure with the same text', async () => {
    const { store } = await loadedStore([rec('a')], { delete_instance: () => Promise.reject('notebook is read-only') });
    expect(await store.remove('a')).toBe(false);
    expect(await store.remove('a')).toBe(false);
    expect(store.lastError).toBe('remove: notebook is read-only');
    expect(store.instanceById('a')).toBeDefined();
  });
});

describe('captions', () => {
  const captionOf = (anchor: string, placement: string) => JSON.stringify({ caption: { anchor, placement } });

  it('a saved picture move takes its captions along, except a user-placed one and one outside its group', async () => {
    const { store, shell } = await loadedStore([
      rec('pic', { kind: 'picture', x: 100, y: 100, width: 300, height: 200, group_id: 'g' }),
      rec('cap', {
        kind: 'rich_text',
        x: 100,
        y: 252,
        width: 300,
        height: 48,
        group_id: 'g',
        settings: captionOf('pic', 'bottom'),
      }),
      rec('own', {
        kind: 'rich_text',
        x: 5,
        y: 5,
        width: 50,
        height: 20,
        group_id: 'g',
        settings: captionOf('pic', 'user'),
      }),
      rec('far', {
        kind: 'rich_text',
        x: 7,
        y: 7,
        width: 50,
        height: 20,
        group_id: null,
        settings: captionOf('pic', 'top'),
      }),
    ]);
    expect(await store.flush('pic', { x: 0, y: 0, width: 300, height: 200 })).toBe(true);
    await vi.waitFor(() => expect(shell.callsOf('update_instance')).toHaveLength(2));
    expect(reqOf(shell.callsOf('update_instance')[1])).toMatchObject({
      id: 'cap',
      x: 0,
      y: 152,
      width: 300,
      height: 48,
    });
    expect(store.instanceById('own')).toMatchObject({ x: 5, y: 5 });
  });

  it('a load puts a corner caption where its placement says', async () => {
    const { shell, rows } = notebook([
      rec('pic', { kind: 'picture', x: 0, y: 0, width: 100, height: 60, group_id: 'g' }),
      rec('cap', {
        kind: 'rich_text',
        x: 9,
        y: 9,
        width: 10,
        height: 48,
        group_id: 'g',
        settings: captionOf('pic', 'corner-br'),
      }),
    ]);
    await new S.PageInstanceStore().loadByPage('p');
    await vi.waitFor(() => expect(shell.callsOf('update_instance')).toHaveLength(1));
    await vi.waitFor(() => expect(rows.get('cap')).toMatchObject({ x: 47, y: 4, width: 45, height: 48 }));
  });
});

describe('creating and links', () => {
  it('places a picked picture on the page top layer at its fitted size; a cancel creates nothing', async () => {
    const picks: unknown[] = [null, { blob_sha256: 'h1', intrinsic_width: 3000, intrinsic_height: 2000 }];
    const { store, shell } = await loadedStore([rec('a', { z_index: 3 })], {
      pick_photo: () => picks.shift(),
      create_instance: (args) => ({ ...rec('pic'), ...reqOf(args) }),
    });
    expect(await store.pickAndPlace('p', { x: 40, y: 40, maxWidth: 600 })).toEqual({ ok: true, dto: null });
    expect(shell.callsOf('create_instance')).toHaveLength(0);
    const placed = await store.pickAndPlace('p', { x: 40.4, y: 40, maxWidth: 600 });
    expect(placed.ok).toBe(true);
    expect(reqOf(shell.callsOf('create_instance')[0])).toEqual({
      page_id: 'p',
      x: 40,
      y: 40,
      width: 600,
      height: 400,
      z_index: 3,
      settings: '{}',
      kind: 'picture',
      source_hash: 'h1',
    });
    expect(store.allInstancesForPage('p').map((r) => r.id)).toEqual(['a', 'pic']);
  });

  it('retries add_photo once after 120 ms on "not from a drop event"', async () => {
    let tries = 0;
    const { store, shell } = await loadedStore([], {
      add_photo: () =>
        ++tries === 1
          ? Promise.reject('add_photo: not from a drop event')
          : { blob_sha256: 'h', intrinsic_width: 100, intrinsic_height: 50 },
      create_instance: (args) => ({ ...rec('pic'), ...reqOf(args) }),
    });
    const placing = store.ingestAndPlace('/x.png', 'p', { x: 0, y: 0, maxWidth: 600 });
    await vi.advanceTimersByTimeAsync(119);
    expect(shell.callsOf('add_photo')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect((await placing).ok).toBe(true);
    expect(reqOf(shell.callsOf('create_instance')[0])).toMatchObject({ width: 100, height: 50 });
  });

  it('labels linkable canvases, cut to 120 characters, without the document store', async () => {
    const { store } = await loadedStore([
      rec('t', { kind: 'rich_text' }),
      rec('c', {
        kind: 'rich_text',
        group_id: 'g',
        settings: JSON.stringify({ caption: { anchor: 'pic', placement: 'bottom' } }),
      }),
      rec('pic', { kind: 'picture', group_id: 'g' }),
      rec('alt', { kind: 'picture', settings: '{"alt":"A   cat"}' }),
      rec('s'),
      rec('e', { kind: 'rich_text' }),
    ]);
    const docs: Record<string, string> = { t: '\n  \n' + 'x'.repeat(130) + '\nsecond', c: 'The  caption' };
    store.richTextPeek = async (id) => docs[id] ?? null;
    expect(await store.listLinkableCanvases('p')).toEqual([
      { id: 't', kind: 'rich_text', label: 'x'.repeat(120) },
      { id: 'c', kind: 'rich_text', label: 'The caption' },
      { id: 'pic', kind: 'picture', label: 'The caption' },
      { id: 'alt', kind: 'picture', label: 'A cat' },
      { id: 's', kind: 'sketch', label: 'Sketch' },
      { id: 'e', kind: 'rich_text', label: 'Note' },
    ]);
  });
});
