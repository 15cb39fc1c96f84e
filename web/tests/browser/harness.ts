// Starts and stops what a browser test needs and hands it the page: a context of Chromium's
// (chromiumArgs.ts), the built page served on 127.0.0.1 (by a plain file server, or by the
// test bridge with its own application data folder and notebook folders), the command log and the
// holding or failing of a named command (through the browser's request routing, since the page's
// commands reach the bridge as HTTP requests), the bridge's test endpoints, a fake `xdg-open`,
// and outside judges of what was stored (`sqlite3 -json`, `jq`).
import { spawn, execFileSync, type ChildProcess } from 'node:child_process';
import {
  createReadStream,
  existsSync,
  mkdirSync,
  mkdtempSync,
  rmSync,
  statSync,
  writeFileSync,
  chmodSync,
} from 'node:fs';
import { createServer, type Server } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { afterAll, afterEach, expect, inject, it } from 'vitest';
import { CHROMIUM, CHROMIUM_ARGS } from './chromiumArgs';
import {
  chromium,
  type Browser,
  type BrowserContext,
  type BrowserContextOptions,
  type ConsoleMessage,
  type Page,
  type Request,
  type Route,
} from 'playwright-core';

const webDir = resolve(import.meta.dirname, '../..');
export const DIST = process.env.QS_WEB_DIST ?? join(webDir, 'dist');

/** The bridge's paths, as the test bridge serves them (the page's commands and its test endpoints). */
export const BRIDGE = {
  command: '/__qs/invoke/',
  close: '/__qs/test/close',
  drop: '/__qs/test/drop',
  dialog: '/__qs/test/dialog',
  exit: '/__qs/test/exit',
  windowDestroyed: '/__qs/test/window',
} as const;

// Chromium says so when a policy delivered in a meta element carries frame-ancestors, which only a
// response header can enforce; the page keeps the directive so the policy reads as specified.
const KNOWN_CONSOLE_ERRORS = [/'frame-ancestors' is ignored when delivered via a <meta> element/];

export interface LoggedCommand {
  name: string;
  args: unknown;
  reply?: unknown;
  error?: unknown;
  startedAt: number;
  endedAt?: number;
}

export interface Session {
  browser: Browser;
  context: BrowserContext;
  page: Page;
  origin: string;
  folder: string;
  dataHome: string;
  /** Console errors and page errors, with the one known browser note left out. */
  problems: string[];
  /** Policy violations the page reported. */
  violations: string[];
  /** Every request the page made to another origin. */
  foreignRequests: string[];
  commands: LoggedCommand[];
  commandNames(): string[];
  /** The next call of the command is answered only once `release` is called for it. */
  holdNext(name: string): void;
  release(name: string): void;
  failNext(name: string, text: string): void;
  close(): Promise<void>;
}

export interface StartOptions {
  /** 'static' serves the built page alone (the page then runs outside the shell); 'bridge' runs the test bridge. */
  server: 'static' | 'bridge';
  /** The folder the test bridge serves as the page (the built front end by default). */
  page?: string;
  /** Files written into the application data folder before start, by relative path. */
  dataFiles?: Record<string, string>;
  /** A script evaluated in the page before its own (for a page-side stand-in of the shell). */
  initScript?: string;
  colorScheme?: 'light' | 'dark';
  /** More options of the browser context (time zone, locale, touch). */
  context?: BrowserContextOptions;
}

const MIME: Record<string, string> = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.woff2': 'font/woff2',
};

function serveStatic(root: string): Promise<{ server: Server; origin: string }> {
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent((req.url ?? '/').split(/[?#]/)[0]!)).replace(/^(\.\.[/\\])+/, '');
    let file = join(root, path);
    if (!file.startsWith(root) || !existsSync(file) || statSync(file).isDirectory()) file = join(root, 'index.html');
    res.writeHead(200, { 'Content-Type': MIME[extname(file)] ?? 'application/octet-stream' });
    createReadStream(file).pipe(res);
  });
  return new Promise((ok) =>
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      ok({ server, origin: `http://127.0.0.1:${typeof address === 'object' && address ? address.port : 0}` });
    }),
  );
}

/** A fake `xdg-open` that appends its arguments, one line per call, to `xdg-open.log` in the folder. */
function fakeXdgOpen(folder: string): string {
  const bin = join(folder, 'bin');
  mkdirSync(bin, { recursive: true });
  const script = join(bin, 'xdg-open');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$*" >> '${join(folder, 'xdg-open.log')}'\n`);
  chmodSync(script, 0o755);
  return bin;
}

async function startBridge(
  folder: string,
  dataHome: string,
  pageFolder: string,
): Promise<{ child: ChildProcess; origin: string }> {
  const program = process.env.QS_TEST_BRIDGE;
  if (!program) throw new Error('QS_TEST_BRIDGE is not set: this test needs the test bridge');
  const child = spawn(program, ['--page', pageFolder], {
    env: { ...process.env, XDG_DATA_HOME: dataHome, PATH: `${fakeXdgOpen(folder)}:${process.env.PATH}` },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  // The bridge prints the port it chose (it listens on port 0) as its first line.
  const firstLine = await new Promise<string>((ok, fail) => {
    const lines = createInterface({ input: child.stdout! });
    const timer = setTimeout(() => fail(new Error('the test bridge printed no port within 20 s')), 20_000);
    lines.once('line', (line) => (clearTimeout(timer), ok(line)));
    child.once('exit', (code) => fail(new Error(`the test bridge exited with ${code}`)));
  });
  const port = Number(/\d+/.exec(firstLine)?.[0]);
  return { child, origin: `http://127.0.0.1:${port}` };
}

let launched: Promise<Browser> | null = null;

// The run's Chromium when the run started one for all its files (chromiumServer.ts), else one of
// the file's own; every session gets a fresh context (its own profile state).
function sharedBrowser(): Promise<Browser> {
  const endpoint = inject('chromiumEndpoint');
  launched ??= endpoint
    ? chromium.connect(endpoint)
    : chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
  return launched;
}

/** Lets go of the file's Chromium (call from afterAll): ends it, or leaves the run's own. */
export async function stopBrowser(): Promise<void> {
  const browser = launched;
  launched = null;
  await (await browser)?.close();
}

export async function start(options: StartOptions): Promise<Session> {
  const folder = mkdtempSync(join(tmpdir(), 'qs-browser-'));
  const dataHome = join(folder, 'data');
  const appData = join(dataHome, 'com.ferncroft.quillstow');
  mkdirSync(appData, { recursive: true });
  for (const [name, text] of Object.entries(options.dataFiles ?? {})) {
    mkdirSync(dirname(join(appData, name)), { recursive: true });
    writeFileSync(join(appData, name), text);
  }

  let stopServer: () => Promise<void>;
  let origin: string;
  if (options.server === 'static') {
    const served = await serveStatic(DIST);
    origin = served.origin;
    stopServer = () => new Promise((ok) => served.server.close(() => ok()));
  } else {
    const bridge = await startBridge(folder, dataHome, options.page ?? DIST);
    origin = bridge.origin;
    stopServer = async () => {
      bridge.child.stdin?.end();
      await new Promise((ok) => (bridge.child.exitCode !== null ? ok(null) : bridge.child.once('exit', ok)));
    };
  }

  const browser = await sharedBrowser();
  const context = await browser.newContext({ colorScheme: options.colorScheme ?? 'dark', ...options.context });
  const page = await context.newPage();
  if (options.initScript) await page.addInitScript(options.initScript);
  await page.addInitScript(() => {
    // The polite region holds a text for 150 ms only; every text it showed is kept for the test.
    const announced: string[] = ((window as unknown as { __announced: string[] }).__announced = []);
    document.addEventListener('DOMContentLoaded', () =>
      new MutationObserver(() => {
        const text = document.querySelector('[role="status"][aria-live="polite"]')?.textContent ?? '';
        if (text !== '' && announced.at(-1) !== text) announced.push(text);
      }).observe(document.body, { subtree: true, childList: true, characterData: true }),
    );
    document.addEventListener('securitypolicyviolation', (e) => {
      ((window as unknown as { __violations: string[] }).__violations ??= []).push(
        `${e.violatedDirective} ${e.blockedURI}`,
      );
    });
  });

  const session: Session = {
    browser,
    context,
    page,
    origin,
    folder,
    dataHome,
    problems: [],
    violations: [],
    foreignRequests: [],
    commands: [],
    commandNames: () => session.commands.map((c) => c.name),
    holdNext: (name) => held.set(name, new Promise((release) => releases.set(name, release))),
    release: (name) => releases.get(name)?.(),
    failNext: (name, text) => failing.set(name, text),
    close: async () => {
      await context.close();
      await stopServer();
      rmSync(folder, { recursive: true, force: true });
    },
  };
  const held = new Map<string, Promise<void>>();
  const releases = new Map<string, () => void>();
  const failing = new Map<string, string>();

  page.on('console', (message: ConsoleMessage) => {
    if (message.type() === 'error' && !KNOWN_CONSOLE_ERRORS.some((known) => known.test(message.text()))) {
      session.problems.push(message.text());
    }
  });
  page.on('pageerror', (error) => session.problems.push(`pageerror: ${error.message}`));
  page.on('request', (request: Request) => {
    const url = request.url();
    if (!url.startsWith(origin + '/') && url !== origin) session.foreignRequests.push(url);
  });
  await page.route(`${origin}${BRIDGE.command}**`, async (route: Route) => {
    const request = route.request();
    const name = decodeURIComponent(
      request
        .url()
        .slice((origin + BRIDGE.command).length)
        .split(/[?#]/)[0]!,
    );
    const entry: LoggedCommand = { name, args: request.postDataJSON?.() ?? null, startedAt: Date.now() };
    session.commands.push(entry);
    const hold = held.get(name);
    if (hold !== undefined) {
      held.delete(name);
      // A slow answer the case itself asks for, until the case releases it.
      await hold;
    }
    const failText = failing.get(name);
    if (failText !== undefined) {
      failing.delete(name);
      entry.error = failText;
      entry.endedAt = Date.now();
      await route.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify(failText) });
      return;
    }
    try {
      const response = await route.fetch();
      const body = await response.text();
      const value = body === '' ? null : (JSON.parse(body) as unknown);
      if (response.ok()) entry.reply = value;
      else entry.error = value;
      entry.endedAt = Date.now();
      await route.fulfill({ response, body });
    } catch (error) {
      // The request went away while the command ran (the session ended, or the page reloaded or
      // navigated and dropped it): nothing waits for the answer any more. The log keeps why, so a
      // test that looks for this command's reply sees it never came.
      entry.error = `request abandoned: ${error instanceof Error ? error.message : String(error)}`;
      entry.endedAt = Date.now();
      await route.abort().catch(() => undefined);
    }
  });
  return session;
}

/** Loads the page and waits until the booting view has ended. */
export async function openPage(session: Session): Promise<void> {
  await session.page.goto(session.origin + '/');
  await session.page.waitForSelector('main.booting', { state: 'detached' });
  session.violations.push(
    ...(await session.page.evaluate(() => (window as unknown as { __violations?: string[] }).__violations ?? [])),
  );
}

/** POSTs to one of the bridge's test endpoints. */
export async function bridgeCall(session: Session, path: string, body: unknown = {}): Promise<unknown> {
  const response = await fetch(session.origin + path, {
    method: 'POST',
    body: JSON.stringify(body),
    headers: { 'Content-Type': 'application/json' },
  });
  const text = await response.text();
  return text === '' ? null : JSON.parse(text);
}

/** A test that needs the test bridge (CTest names it in QS_TEST_BRIDGE for files that say so on their first line). */
export const bridgeIt = it.skipIf(!process.env.QS_TEST_BRIDGE);

/** How many times the page sent the command. */
export const count = (session: Session, name: string) => session.commandNames().filter((n) => n === name).length;

/** Waits until every command the page sent has its answer, so none is cut off when the session closes. */
export const settled = (session: Session) =>
  expect.poll(() => session.commands.every((c) => c.endedAt !== undefined)).toBe(true);

/** Console problems other than the browser's line for a command that answered with an error. */
export const unexpectedProblems = (session: Session) =>
  session.problems.filter((p) => !p.includes('the server responded with a status of 400'));

/** `sqlite3 -json` on a database: the rows of a query, as the sqlite3 shell reads them. */
export function sqliteJson(database: string, sql: string): unknown[] {
  const out = execFileSync('sqlite3', ['-json', database, sql], { encoding: 'utf8' });
  return out.trim() === '' ? [] : (JSON.parse(out) as unknown[]);
}

/** `jq` on a file; the filter's output as JSON. */
export function jq(file: string, filter: string): unknown {
  return JSON.parse(execFileSync('jq', ['-c', filter, file], { encoding: 'utf8' }));
}

/** Where the application settings file lies, relative to the application data folder. */
export const SETTINGS_PATH = 'quillstow/app-settings.json';

/** The settings file of the session's application data folder. */
export function settingsFile(session: Session): string {
  return join(session.dataHome, 'com.ferncroft.quillstow', SETTINGS_PATH);
}

/** The text of a settings file: the versioned envelope around the record. */
export function settingsFileText(payload: Record<string, unknown>, schemaVersion = 1): string {
  return JSON.stringify({ schema_version: schemaVersion, payload });
}

/**
 * For files whose tests each start their own session: `track` remembers it, and it is closed after
 * the test; the file's Chromium is closed after the last test.
 */
export function sessionPerTest(): { track: (session: Session) => Session } {
  let current: Session | undefined;
  afterEach(async () => {
    await current?.close();
    current = undefined;
  });
  afterAll(stopBrowser);
  return { track: (session) => (current = session) };
}

// ---- the notebook tree ---------------------------------------------------------------------------

/** The tree row whose name is exactly `name`. */
export const treeRow = (page: Page, name: string) =>
  page.locator('.tree-row', { has: page.locator('.name', { hasText: new RegExp(`^${name}$`) }) });

/** The names of the shown tree rows, top to bottom. */
export const shownOrder = (page: Page) => page.locator('.tree-row .name').allTextContents();

/** The last text the polite live region showed. */
export const politeText = (page: Page) =>
  page.evaluate(() => (window as unknown as { __announced: string[] }).__announced.at(-1) ?? '');

/** On the row `parent`: Shift+F10, "New Group" or "New Page", the name typed and Enter. */
export async function createByKeyboard(
  page: Page,
  parent: string,
  kind: 'Group' | 'Page',
  name: string,
): Promise<void> {
  await treeRow(page, parent).focus();
  await page.keyboard.press('Shift+F10');
  await page.getByRole('menuitem', { name: `New ${kind}` }).click();
  await page.keyboard.type(name);
  await page.keyboard.press('Enter');
}

/** On the focused row: F2, the name typed over the old one and Enter. */
export async function renameByKeyboard(page: Page, name: string): Promise<void> {
  await page.keyboard.press('F2');
  await page.keyboard.type(name);
  await page.keyboard.press('Enter');
}

interface DragProbe {
  /** Where the drag kit's reference point (the centre of the row that follows the pointer) is. */
  centre: { x: number; y: number };
  /** Where that point should go next: the centre of the row at the wanted place in the wanted list. */
  aim: { x: number; y: number };
  /** No animation runs on the dragged row or in its list. */
  still: boolean;
  /** The gap is at the wanted place, the reference point rests on it and nothing moves any more. */
  settled: boolean;
}

/**
 * Drags the row `from` with the mouse into the list that holds the row `onto`, to the place just
 * before it, and drops it there; as a person does it, by watching the gap the list opens.
 *
 * The drag kit does not follow the pointer itself: every ~130 ms it takes the centre of the row
 * that travels with the pointer, and only when that point has moved 10 px since its last look, and
 * puts the gap at the place of the row under it. Lists change shape as the gap moves between them,
 * so a path planned beforehand ends wherever the kit last looked. This aims again after every look
 * at the row now holding the wanted place (alternating a little sideways so the kit looks again
 * even when that row has come to lie under a resting pointer) and lets go only once the gap is at
 * the wanted place with the reference point inside it, where any further look keeps it there.
 * Every aim is a single jump (see below).
 */
export async function dragRowBefore(page: Page, from: string, onto: string): Promise<void> {
  const ids = await page.evaluate(
    ([a, b]) => {
      const idOf = (name: string) =>
        [...document.querySelectorAll('.tree .tree-row')]
          .find((r) => r.querySelector('.name')?.textContent === name)
          ?.getAttribute('data-node-id') ?? null;
      return [idOf(a), idOf(b)];
    },
    [from, onto] as const,
  );
  if (!ids[0] || !ids[1]) throw new Error(`no row named ${ids[0] ? onto : from}`);
  // The rows grow by a pixel when the interface font arrives in place of the fallback, which a
  // busy machine delays: the row is taken at its middle only once it stands still.
  await page.evaluate(() => document.fonts.ready.then(() => undefined));
  const box = (await treeRow(page, from).boundingBox())!;
  let pointer = { x: box.x + 20, y: box.y + box.height / 2 };
  await page.mouse.move(pointer.x, pointer.y);
  await page.mouse.down();
  // A few pixels start the drag.
  pointer = { x: pointer.x + 4, y: pointer.y + 4 };
  await page.mouse.move(pointer.x, pointer.y, { steps: 4 });

  const probe = ([dragged, target]: readonly [string, string]): DragProbe | null => {
    // The kit's own name for the row that travels with the pointer.
    const clone = document.getElementById('dnd-action-dragged-el');
    const tree = document.querySelector('.tree');
    const rowOf = (id: string) =>
      tree?.querySelector(`.tree-row[data-node-id="${CSS.escape(id)}"]`)?.parentElement ?? null;
    const targetItem = rowOf(target);
    const zone = targetItem?.parentElement;
    if (!clone || !zone) return null;
    const gap = rowOf(dragged);
    const items = [...zone.children];
    const wanted = items.filter((item) => item !== gap).indexOf(targetItem);
    const c = clone.getBoundingClientRect();
    const centre = { x: c.left + c.width / 2, y: c.top + c.height / 2 };
    const a = items[wanted]!.firstElementChild!.getBoundingClientRect();
    const g = gap?.getBoundingClientRect();
    const still = clone.getAnimations().length === 0 && zone.getAnimations({ subtree: true }).length === 0;
    const onGap = g !== undefined && centre.y > g.top && centre.y < g.bottom && centre.x > g.left && centre.x < g.right;
    return {
      centre,
      aim: { x: a.left + a.width / 2, y: a.top + a.height / 2 },
      still,
      settled: still && gap?.parentElement === zone && items.indexOf(gap) === wanted && onGap,
    };
  };

  await page.evaluate(`window.__dragProbe = ${probe.toString()}`);
  type Probing = { __dragProbe: typeof probe };
  for (let attempt = 0; ; attempt++) {
    // Give the kit a look at the current place; stop waiting once the gap is where it belongs.
    const settled = await page
      .waitForFunction((args) => (window as unknown as Probing).__dragProbe(args)?.settled, [ids[0], ids[1]] as const, {
        timeout: 1000,
        polling: 'raf',
      })
      .then(
        () => true,
        () => false,
      );
    if (settled) {
      // The row was taken at its middle, and the row that travels with the pointer keeps that grip.
      // The kit places the travelling row on a later frame than the pointer's last move, so a busy
      // machine may show it a frame behind: wait for it to catch up before judging the grip.
      const grip = [ids[0], ids[1], pointer.y] as const;
      const held = await page
        .waitForFunction(
          ([dragged, target, y]) => {
            const probe = (window as unknown as Probing).__dragProbe([dragged, target]);
            return probe !== null && Math.abs(y - probe.centre.y) <= 2;
          },
          grip,
          { timeout: 2000, polling: 'raf' },
        )
        .then(
          () => true,
          () => false,
        );
      if (!held) {
        const { centre } = (await page.evaluate((args) => (window as unknown as Probing).__dragProbe(args), [
          ids[0],
          ids[1],
        ] as const))!;
        throw new Error(`the dragged row slid ${(pointer.y - centre.y).toFixed(1)} px off the pointer's grip`);
      }
      break;
    }
    if (attempt === 80) throw new Error(`dragging ${from} before ${onto}: the gap never settled there`);
    // Aim only at rows that have stopped moving: on a busy machine the list's animations outlast
    // the wait above, and aiming at a row in flight sends the gap on again before it lands.
    await page.waitForFunction(
      (args) => (window as unknown as Probing).__dragProbe(args)?.still !== false,
      [ids[0], ids[1]] as const,
      { polling: 'raf' },
    );
    const state = await page.evaluate((args) => (window as unknown as Probing).__dragProbe(args), [
      ids[0],
      ids[1],
    ] as const);
    if (state === null) continue;
    const side = attempt % 2 === 0 ? 12 : -12;
    pointer = { x: pointer.x + state.aim.x - state.centre.x + side, y: pointer.y + state.aim.y - state.centre.y };
    // One jump, so that every look of the kit sees either the old place or the aimed one. A look
    // at a point on the way can take the gap out of the list and back, and the kit then compares
    // the pointer with where the gap lay before the list moved, which holds the gap where it is.
    await page.mouse.move(pointer.x, pointer.y);
  }
  await page.mouse.up();
}
