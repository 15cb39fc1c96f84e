// needs: qs_test_bridge
// The quit flow against the test bridge: the bridge's close request with nothing pending gives one
// record_shutdown and the window's destruction, and the audit day file holds one app_shutdown.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, expect, it } from 'vitest';
import { BRIDGE, bridgeCall, openPage, start, stopBrowser } from './harness';

// Registered with CTest once the test bridge is part of the build, which then names it here.
const bridgeIt = it.skipIf(!process.env.QS_TEST_BRIDGE);

afterAll(stopBrowser);

bridgeIt('a close request with nothing pending records one shutdown and destroys the window', async () => {
  const s = await start({ server: 'bridge' });
  try {
    const notebook = join(s.folder, 'N.quillstow');
    await openPage(s);
    await bridgeCall(s, BRIDGE.command + 'open_or_create_notebook', { req: { path: notebook } });
    await bridgeCall(s, BRIDGE.close);
    await expect.poll(() => bridgeCall(s, BRIDGE.windowDestroyed), { timeout: 10_000 }).toBeTruthy();
    expect(s.commandNames().filter((n) => n === 'record_shutdown')).toHaveLength(1);
    expect(s.commands.find((c) => c.name === 'record_shutdown')?.args).toEqual({
      req: { flush_ok: true, failed_stores: 0, timed_out: false },
    });
    // The audit day files are text lines: time, level, target, then the event and name=value fields.
    const logs = join(s.dataHome, 'com.ferncroft.quillstow', 'logs');
    const lines = readdirSync(logs)
      .flatMap((f) => readFileSync(join(logs, f), 'utf8').split('\n'))
      .filter((l) => / app_shutdown /.test(l));
    expect(lines).toHaveLength(1);
    expect(lines[0]).toMatch(/ app_shutdown flush_ok=true failed_stores=0 timed_out=false had_active=true$/);
    expect(s.problems).toEqual([]);
  } finally {
    await s.close();
  }
});
