// Hotspot changes against the real page store and a fake shell whose replies the test releases:
// two quick changes both reach the notebook, and an overlap found at the write's turn is refused.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, installFakeShell } from './fakeShell';
import type { InstanceDto } from '../../src/lib/ipc/commands.gen';
import { instanceRow } from './wireRecords';

type StoreModule = typeof import('./canvasParts');
type Writes = typeof import('../../src/lib/picture/hotspotWrites');
let S: StoreModule;
let W: Writes;

beforeEach(async () => {
  vi.resetModules();
  S = await import('./canvasParts');
  W = await import('../../src/lib/picture/hotspotWrites');
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const spot = (id: string, x: number) => ({
  id,
  shape: 'rect',
  x,
  y: 0,
  w: 0.2,
  h: 0.2,
  href: `https://${id}.example/`,
});

async function setup() {
  let row: InstanceDto = instanceRow({
    id: 'pic',
    kind: 'picture',
    source_hash: 'h',
    settings: JSON.stringify({ hotspots: [spot('a', 0), spot('b', 0.5)] }),
  });
  const holds: ReturnType<typeof deferred>[] = [];
  const shell = installFakeShell({
    list_instances: () => [row],
    update_instance: (args) => {
      const req = args!.req as { settings: string };
      row = { ...row, settings: req.settings };
      const d = deferred();
      holds.push(d);
      const answer = { ...row };
      return d.promise.then(() => answer);
    },
  });
  const store = new S.PageInstanceStore();
  await store.loadByPage('p');
  vi.spyOn(console, 'debug').mockImplementation(() => {});
  return {
    store,
    shell,
    holds,
    release: async () => {
      // Each write is sent only after the one before it answered.
      for (let round = 0; round < 10; round++) {
        while (holds.length) holds.shift()!.resolve(null);
        await new Promise((r) => setTimeout(r, 0));
      }
    },
  };
}

const sentHotspots = (shell: ReturnType<typeof installFakeShell>) =>
  shell
    .callsOf('update_instance')
    .map((a) => JSON.parse((a!.req as { settings: string }).settings).hotspots.map((h: { id: string }) => h.id));

describe('hotspot changes', () => {
  it('an add and a removal queued before the first write answers both end up stored', async () => {
    const { store, shell, release } = await setup();
    const add = W.writeHotspotChange(store, 'pic', {
      op: 'create',
      hotspot: { ...spot('c', 0.25), shape: 'rect' } as never,
    });
    const remove = W.writeHotspotChange(store, 'pic', { op: 'delete', id: 'a' });
    await new Promise((r) => setTimeout(r, 0));
    expect(shell.callsOf('update_instance')).toHaveLength(1);
    await release();
    expect(await Promise.all([add, remove])).toEqual(['ok', 'ok']);
    expect(sentHotspots(shell).at(-1)).toEqual(['b', 'c']);
    expect(console.debug).toHaveBeenCalledWith('picture.hotspot_mutation', {
      op: 'delete',
      instanceId: 'pic',
      count: 2,
    });
  });

  it('two adds over the same place: the second is refused at its turn', async () => {
    const { store, shell, release } = await setup();
    const first = W.writeHotspotChange(store, 'pic', {
      op: 'create',
      hotspot: { ...spot('c', 0.25), shape: 'rect' } as never,
    });
    const second = W.writeHotspotChange(store, 'pic', {
      op: 'create',
      hotspot: { ...spot('d', 0.3), shape: 'rect' } as never,
    });
    await release();
    expect(await Promise.all([first, second])).toEqual(['ok', 'overlap']);
    expect(sentHotspots(shell).at(-1)).toEqual(['a', 'b', 'c']);
  });
});
