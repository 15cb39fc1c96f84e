// needs: qs_test_bridge
// The quit flow against the test bridge: the bridge's close request with nothing pending gives one
// record_shutdown and the window's destruction, and the audit day file holds one app_shutdown.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, expect } from 'vitest';
import { BRIDGE, bridgeCall, bridgeIt, count, openPage, start, stopBrowser } from './harness';

afterAll(stopBrowser);

bridgeIt('a close request with nothing pending records one shutdown and destroys the window', async () => {
  const s = await start({ server: 'bridge' });
  try {
    const notebook = join(s.folder, 'N.quillstow');
    await openPage(s);
    await bridgeCall(s, BRIDGE.command + 'open_or_create_notebook', { req: { path: notebook } });
    await bridgeCall(s, BRIDGE.close);
    // The record of the destruction is {"destroyed":…,"at":…}.
    const destroyed = async () => ((await bridgeCall(s, BRIDGE.windowDestroyed)) as { destroyed: boolean }).destroyed;
    await expect.poll(destroyed, { timeout: 30_000 }).toBe(true);
    expect(count(s, 'record_shutdown')).toBe(1);
    expect(s.commands.find((c) => c.name === 'record_shutdown')?.args).toEqual({
      req: { flush_ok: true, failed_stores: 0, timed_out: false },
    });
    // The audit day files are text lines: time, level, target, then the operation and its fields.
    const logs = join(s.dataHome, 'com.ferncroft.quillstow', 'logs');
    const lines = readdirSync(logs)
      .flatMap((f) => readFileSync(join(logs, f), 'utf8').split('\n'))
      .filter((l) => /op="app_shutdown"/.test(l));
    expect(lines).toHaveLength(1);
    expect(lines[0]).toMatch(
      / quillstow\.bundle_lifecycle: op="app_shutdown" fields=flush_ok=true failed_stores=0 timed_out=false had_active=true$/,
    );
    expect(s.problems).toEqual([]);
  } finally {
    await s.close();
  }
});
