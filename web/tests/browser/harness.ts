// Starts and stops what a browser test needs and hands it the page: Chromium (Debian's, through
// playwright-core: headless, no sandbox as root, no background networking, component updates or
// sync, a fresh profile), the built page served on 127.0.0.1 (by a plain file server, or by the
// test bridge with its own application data folder and notebook folders), the command log and the
// holding or failing of a named command (through the browser's request routing, since the page's
// commands reach the bridge as HTTP requests), the bridge's test endpoints, a fake `xdg-open`,
// and outside judges of what was stored (`sqlite3 -json`, `jq`).
import { spawn, execFileSync, type ChildProcess } from 'node:child_process';
import { createReadStream, existsSync, mkdirSync, mkdtempSync, rmSync, statSync, writeFileSync, chmodSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { afterAll, afterEach } from 'vitest';
import { chromium, type Browser, type BrowserContext, type ConsoleMessage, type Page, type Request, type Route } from 'playwright-core';

const webDir = resolve(import.meta.dirname, '../..');
export const DIST = process.env.QS_WEB_DIST ?? join(webDir, 'dist');
const CHROMIUM = process.env.QS_CHROMIUM ?? '/usr/bin/chromium';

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
  holdNext(name: string, ms: number): void;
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
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => {
    const address = server.address();
    ok({ server, origin: `http://127.0.0.1:${typeof address === 'object' && address ? address.port : 0}` });
  }));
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

async function startBridge(folder: string, dataHome: string, pageFolder: string): Promise<{ child: ChildProcess; origin: string }> {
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

// One Chromium per test file; every session gets a fresh context (its own profile state).
function sharedBrowser(): Promise<Browser> {
  launched ??= chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
      '--disable-dev-shm-usage',
    ],
  });
  return launched;
}

/** Ends the file's Chromium (call from afterAll). */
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
  const context = await browser.newContext({ colorScheme: options.colorScheme ?? 'dark' });
  const page = await context.newPage();
  if (options.initScript) await page.addInitScript(options.initScript);
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => {
      ((window as unknown as { __violations: string[] }).__violations ??= []).push(`${e.violatedDirective} ${e.blockedURI}`);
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
    holdNext: (name, ms) => held.set(name, ms),
    failNext: (name, text) => failing.set(name, text),
    close: async () => {
      await context.close();
      await stopServer();
      rmSync(folder, { recursive: true, force: true });
    },
  };
  const held = new Map<string, number>();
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
    const name = decodeURIComponent(request.url().slice((origin + BRIDGE.command).length).split(/[?#]/)[0]!);
    const entry: LoggedCommand = { name, args: request.postDataJSON?.() ?? null, startedAt: Date.now() };
    session.commands.push(entry);
    const hold = held.get(name);
    if (hold !== undefined) {
      held.delete(name);
      await new Promise((ok) => setTimeout(ok, hold));
    }
    const failText = failing.get(name);
    if (failText !== undefined) {
      failing.delete(name);
      entry.error = failText;
      entry.endedAt = Date.now();
      await route.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify(failText) });
      return;
    }
    const response = await route.fetch();
    const body = await response.text();
    const value = body === '' ? null : (JSON.parse(body) as unknown);
    if (response.ok()) entry.reply = value;
    else entry.error = value;
    entry.endedAt = Date.now();
    await route.fulfill({ response, body });
  });
  return session;
}

/** Loads the page and waits until the booting view has ended. */
export async function openPage(session: Session): Promise<void> {
  await session.page.goto(session.origin + '/');
  await session.page.waitForSelector('main.booting', { state: 'detached' });
  session.violations.push(...(await session.page.evaluate(() => (window as unknown as { __violations?: string[] }).__violations ?? [])));
}

/** POSTs to one of the bridge's test endpoints. */
export async function bridgeCall(session: Session, path: string, body: unknown = {}): Promise<unknown> {
  const response = await fetch(session.origin + path, { method: 'POST', body: JSON.stringify(body), headers: { 'Content-Type': 'application/json' } });
  const text = await response.text();
  return text === '' ? null : JSON.parse(text);
}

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
 * A page-side stand-in for the shell's bridge that answers `get_app_settings` with the given
 * record and accepts `set_app_settings`; for tests of the page alone while it has no bridge.
 */
export function settingsOnlyShell(settings: Record<string, unknown> | null): string {
  return `window.__quillstow = {
    invoke(name, args) {
      if (name === 'get_app_settings') return ${JSON.stringify(settings)} === null ? Promise.reject('settings unreadable') : Promise.resolve(${JSON.stringify(settings)});
      if (name === 'set_app_settings') return Promise.resolve(args.req.settings);
      if (name === 'is_notebook_open') return Promise.resolve(false);
      if (name === 'get_notebook_storage_root') return Promise.resolve(null);
      return Promise.reject('Command ' + name + ' not found');
    },
    listen() { return Promise.resolve(() => {}); },
    destroyWindow() { return Promise.resolve(); },
    dialog: { open: () => Promise.resolve(null), save: () => Promise.resolve(null) },
  };`;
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
