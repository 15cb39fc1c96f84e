// needs: qs_test_bridge
// The page bridge of the start scripts in a real Chromium, on a bare fixture page served by the test
// bridge: `invoke` settles with exactly the values qs_invoke prints for the same requests, alert and
// confirm never show a dialog, a link that would leave the page opens nothing, and a drop injected
// through the bridge reaches a `drag-drop` listener until a reload clears the page's listeners.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { afterAll, expect, it } from 'vitest';
import { BRIDGE, bridgeCall, start, stopBrowser, type Session } from './harness';

// Registered with CTest once the test bridge is part of the build, which then names it here.
const bridgeIt = it.skipIf(!process.env.QS_TEST_BRIDGE);

const FIXTURE = resolve(import.meta.dirname, 'fixture');

interface PageWindow {
  __quillstow: {
    invoke(name: string, args?: unknown): Promise<unknown>;
    listen(event: string, handler: (e: unknown) => void): Promise<() => void>;
  };
  __quillstowTransport: { opened: Promise<unknown> };
  __seen: unknown[];
  __raw: unknown[];
}

interface LoggedCall {
  name: string;
  error?: unknown;
}

let session: Session | undefined;
afterAll(async () => {
  await session?.close();
  await stopBrowser();
});

async function fixturePage(): Promise<Session> {
  await session?.close();
  session = await start({ server: 'bridge', page: FIXTURE });
  await session.page.goto(session.origin + '/');
  await session.page.evaluate(() => (window as unknown as PageWindow).__quillstowTransport.opened);
  return session;
}

async function bridgeLog(s: Session): Promise<LoggedCall[]> {
  return (await bridgeCall(s, '/__qs/test/log')) as LoggedCall[];
}

/** qs_invoke's answers to the same requests, each line read back as JSON. */
function qsInvoke(requests: [string, unknown][]): unknown[] {
  const program = join(dirname(process.env.QS_TEST_BRIDGE!), 'qs_invoke');
  const data = mkdtempSync(join(tmpdir(), 'qs-invoke-'));
  try {
    const input = requests.map(([cmd, args], id) => JSON.stringify({ id, cmd, args }) + '\n').join('');
    const out = execFileSync(program, [], {
      input,
      encoding: 'utf8',
      env: { XDG_DATA_HOME: data },
      stdio: ['pipe', 'pipe', 'ignore'],
    });
    return out
      .trimEnd()
      .split('\n')
      .map((line) => {
        const { id: _id, ...answer } = JSON.parse(line) as Record<string, unknown>;
        return answer;
      });
  } finally {
    rmSync(data, { recursive: true, force: true });
  }
}

bridgeIt('invoke settles with exactly the values qs_invoke prints', async () => {
  const s = await fixturePage();
  const tricky = 'say "hi" \\ and\nnext line\r\ttab \u2028 separators \u2029 end \u00e9\u{1F600}';
  const requests: [string, unknown][] = [
    ['health_check', { req: { message: tricky } }],
    ['health_check', { req: { message: '' } }],
    ['health_check', { req: [tricky] }],
    ['get_notebook_storage_root', { anything: [1, 2] }],
    ['is_notebook_open', {}],
    ['quit_gate_refused', 'whatever'],
    ['resolve_new_notebook_path', { root: '/tmp', name: 'a "quoted"\u2028name' }],
    ['open_notebook', { req: { path: 'relative/path' } }],
    ['open_notebook', { req: null }],
    ['list_notebooks_in_root', { root: 5 }],
    ['get_node', {}],
    ['get_node ', {}],
    ['open_external_link', { href: 'javascript:alert("x")' }],
  ];
  const fromPage = await s.page.evaluate(
    (reqs) =>
      Promise.all(
        reqs.map(([name, args]) =>
          (window as unknown as PageWindow).__quillstow.invoke(name, args).then(
            (ok) => ({ ok }),
            (err: unknown) => ({ err }),
          ),
        ),
      ),
    requests,
  );
  const fromHarness = qsInvoke(requests);
  expect(fromHarness).toHaveLength(requests.length);
  expect(fromPage).toEqual(fromHarness);
  expect(fromPage[0]).toEqual({ ok: { status: 'ok', echo: 'echo: ' + tricky } });
  expect(fromPage[6]).toEqual({ ok: '/tmp/a "quoted"\u2028name.quillstow' });
});

bridgeIt('alert shows nothing and confirm rejects with the refusal text', async () => {
  const s = await fixturePage();
  const dialogs: string[] = [];
  s.page.on('dialog', (d) => {
    dialogs.push(d.type());
    void d.dismiss();
  });
  const alerted = await s.page.evaluate(() => window.alert('hello'));
  expect(alerted).toBeUndefined();
  const confirmed = await s.page.evaluate(() =>
    (window.confirm('sure?') as unknown as Promise<unknown>).then(
      (ok) => ({ ok }),
      (err: unknown) => ({ err }),
    ),
  );
  expect(confirmed).toEqual({ err: 'Command plugin:dialog|confirm not allowed by ACL' });
  // The alert went to the refused dialog command instead of a browser dialog.
  await expect
    .poll(async () => (await bridgeLog(s)).filter((c) => c.name === 'plugin:dialog|message'))
    .toEqual([expect.objectContaining({ error: 'Command plugin:dialog|message not allowed by ACL' })]);
  expect(dialogs).toEqual([]);
});

bridgeIt('a click on a link that would leave the page opens nothing', async () => {
  const s = await fixturePage();
  const before = s.page.url();
  let opened = 0;
  s.context.on('page', () => opened++);
  await s.page.click('#away');
  await expect
    .poll(async () => (await bridgeLog(s)).filter((c) => c.name === 'plugin:opener|open_url'))
    .toEqual([expect.objectContaining({ error: 'Command plugin:opener|open_url not allowed by ACL' })]);
  expect(s.page.url()).toBe(before);
  expect(s.context.pages()).toHaveLength(1);
  expect(opened).toBe(0);
  expect(existsSync(join(s.folder, 'xdg-open.log'))).toBe(false);
});

bridgeIt('a drop reaches a drag-drop listener with its paths and position; a reload clears the listeners', async () => {
  const s = await fixturePage();
  await s.page.evaluate(async () => {
    const w = window as unknown as PageWindow;
    w.__seen = [];
    await w.__quillstow.listen('drag-drop', (e) => w.__seen.push(e));
  });
  const paths = ['/pictures/a b.png', '/pictures/"quoted".jpg', '/pictures/\u00e9t\u00e9.gif'];
  await bridgeCall(s, BRIDGE.drop, { paths, x: 12.5, y: 40 });
  await expect
    .poll(() => s.page.evaluate(() => (window as unknown as PageWindow).__seen))
    .toEqual([expect.objectContaining({ event: 'drag-drop', payload: { paths, position: { x: 12.5, y: 40 } } })]);

  // After a reload the old listener is gone on the native side: a raw stream of the new page sees
  // nothing for the next drop, and then exactly the event of a listener registered anew.
  await s.page.reload();
  await s.page.evaluate(async () => {
    const w = window as unknown as PageWindow;
    await w.__quillstowTransport.opened;
    w.__raw = [];
    const raw = new EventSource('/__qs/events');
    raw.onmessage = (m) => w.__raw.push(JSON.parse(m.data as string));
    await new Promise((ok) => raw.addEventListener('open', ok, { once: true }));
  });
  await bridgeCall(s, BRIDGE.drop, { paths: ['/after/reload.png'], x: 1, y: 2 });
  await s.page.evaluate(async () => {
    const w = window as unknown as PageWindow;
    w.__seen = [];
    await w.__quillstow.listen('drag-drop', (e) => w.__seen.push(e));
  });
  await bridgeCall(s, BRIDGE.drop, { paths: ['/second.png'], x: 3, y: 4 });
  await expect.poll(() => s.page.evaluate(() => (window as unknown as PageWindow).__raw.length)).toBeGreaterThan(0);
  const raw = await s.page.evaluate(() => (window as unknown as PageWindow).__raw);
  expect(raw).toEqual([
    expect.objectContaining({ event: 'drag-drop', payload: { paths: ['/second.png'], position: { x: 3, y: 4 } } }),
  ]);
  expect(await s.page.evaluate(() => (window as unknown as PageWindow).__seen)).toHaveLength(1);
});
