// needs: qs_test_bridge
// Saved destinations through the backup panel, with a keyring behind the bridge for saved keys and
// passphrases. An object store: s3rver over HTTPS on 127.0.0.1 under a self-signed certificate (the
// bridge trusts it and sends the store's name to 127.0.0.1 through its test seams). A paired
// computer: the stand-in host, paired by its short code. Each is saved with its account of place,
// cost and key, tested, encrypted, backed up (the stand-in's own folder judges that objects
// arrived) and removed after its disclosure.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { sessionPerTest, settled, sqliteJson, unexpectedProblems, type Session } from './harness';
import {
  backUp,
  backupPanel,
  chooseWith,
  firstLine,
  folder,
  openBackupTab,
  openTrip,
  restorePanel,
  shownStep,
  statusText,
  useKeyring,
} from './backupSupport';
import type { Page } from 'playwright-core';

const sessions = sessionPerTest();
useKeyring();

const DOMAIN = 's3.store.test';
const STORE = resolve(import.meta.dirname, '../../../tests/support/s3rver');
const installed = existsSync(join(STORE, 'node_modules', 's3rver'));
let server: ChildProcess | undefined;
let scratch = '';
let port = 0;

beforeAll(async () => {
  if (!installed) return;
  scratch = mkdtempSync(join(tmpdir(), 'qs-s3rver-'));
  const [cert, key] = [join(scratch, 'store.pem'), join(scratch, 'store.key')];
  execFileSync(
    'openssl',
    [
      'req',
      '-x509',
      '-nodes',
      '-days',
      '2',
      '-newkey',
      'rsa:2048',
      '-subj',
      `/CN=${DOMAIN}`,
      '-addext',
      `subjectAltName=DNS:${DOMAIN},DNS:*.${DOMAIN},IP:127.0.0.1`,
      '-keyout',
      key,
      '-out',
      cert,
    ],
    { stdio: 'ignore' },
  );
  server = spawn(
    'node',
    ['--openssl-legacy-provider', join(STORE, 'serve.js'), cert, key, join(scratch, 'store'), 'store.test', 'notes'],
    { stdio: ['pipe', 'pipe', 'inherit'] },
  );
  port = Number(/port:(\d+)/.exec(await firstLine(server))?.[1]);
  process.env.QS_TEST_EXTRA_CA = cert;
  process.env.QS_TEST_LOOPBACK_HOSTS = DOMAIN;
});

afterAll(async () => {
  delete process.env.QS_TEST_EXTRA_CA;
  delete process.env.QS_TEST_LOOPBACK_HOSTS;
  if (server) {
    // The stand-in stops when its standard input closes.
    const ended = new Promise((ok) => server!.once('exit', ok));
    server.stdin?.end();
    await ended;
  }
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

/** Switches encryption on for the chosen destination, typing the shown recovery code back. */
async function switchEncryptionOn(page: Page): Promise<void> {
  const panel = backupPanel(page);
  await panel.getByRole('button', { name: 'Switch encryption on…' }).click();
  await panel.getByLabel('Passphrase', { exact: true }).fill('remote passphrase');
  await panel.getByLabel('Passphrase again').fill('remote passphrase');
  await panel.getByRole('button', { name: 'Continue' }).click();
  const code = (await panel.getByTestId('recovery-code').textContent())!.trim();
  await panel.getByLabel('Type the recovery code back').fill(code);
  await panel.getByRole('button', { name: 'Switch encryption on', exact: true }).click();
  await expect.poll(() => statusText(panel)).toBe('Encryption is on for this destination.');
}

const storedObjects = () => readdirSync(join(scratch, 'store'), { recursive: true }).length;

// Without the bridge, or without `npm ci` in tests/support/s3rver (scripts/install-deps), it skips.
it.skipIf(!installed || !process.env.QS_TEST_BRIDGE)(
  'save an object store, test it, switch encryption on, back up to it, restore from it, remove it',
  async () => {
    const { s } = await openTrip();
    sessions.track(s);
    const page = s.page;
    await openBackupTab(page);
    const panel = backupPanel(page);

    await panel.getByText('Add an object store').click();
    const form = panel.getByRole('form', { name: 'Add an object store' });
    await form.getByLabel('Name').fill('Cloud');
    await form.getByLabel('Endpoint host').fill(`https://${DOMAIN}:${port}/`);
    await form.getByLabel('Bucket').fill('notes');
    await form.getByLabel('Region').fill('us-east-1');
    await form.getByLabel('Access key ID').fill('S3RVER');
    await form.getByLabel('Secret access key').fill('S3RVER');
    await form.getByRole('button', { name: 'Save object store' }).click();
    const entry = panel.locator('.saved-entry', { hasText: 'Cloud' });
    await entry.waitFor();
    expect(await entry.locator('.place').textContent()).toBe(`Object store: ${DOMAIN}:${port}/notes (us-east-1)`);
    expect(await entry.textContent()).toContain(
      `Storage at ${DOMAIN}:${port} — a cloud service. It charges for storage and for transfer, and your notes travel over the Internet to reach it.`,
    );
    expect(await entry.textContent()).toContain('Key saved on this computer');
    expect(await form.getByLabel('Secret access key').inputValue()).toBe('');

    await entry.getByRole('button', { name: 'Test Cloud' }).click();
    await expect.poll(() => entry.locator('.test-result').getAttribute('data-reachable')).toBe('true');
    expect(await entry.locator('.test-result').textContent()).toBe(
      '✓ The bucket answered and this credential can list it.',
    );

    await entry.getByRole('button', { name: 'Use Cloud for backups' }).click();
    await expect.poll(() => panel.getByTestId('backup-destination').textContent()).toBe('Cloud');
    await backUp(page);
    await expect.poll(() => shownStep(panel)).toBe('registered_destination_unencrypted');

    await switchEncryptionOn(page);

    const before = storedObjects();
    await backUp(page);
    await expect.poll(() => statusText(panel)).toMatch(/^Backed up: .* The backup is encrypted\.$/);
    await expect.poll(() => panel.locator('tr[data-generation]').count()).toBe(1);
    expect(storedObjects()).toBeGreaterThan(before);

    // The launch screen restores from the saved store; the restored notebook opens in the page.
    await page.getByRole('button', { name: 'Close settings' }).click();
    await page.getByRole('button', { name: 'Switch notebooks' }).click();
    const restore = restorePanel(page);
    await restore.getByText('From a saved destination').click();
    await restore.getByLabel('Saved destination').selectOption({ label: 'Cloud' });
    await restore.getByRole('button', { name: 'List backups' }).click();
    await restore.locator('[data-generation] input').first().check();
    await chooseWith(s, restore.getByRole('button', { name: 'Choose folder…' }), folder(s, 'restored'));
    await restore.getByLabel("Name of the restored notebook's folder").fill('From the cloud');
    await restore.getByRole('button', { name: 'Restore', exact: true }).click();
    await expect.poll(() => statusText(restore)).toMatch(/^Restored into /);
    const restored = join(s.folder, 'restored', 'From the cloud.quillstow');
    expect(sqliteJson(join(restored, 'notebook.db'), "SELECT name FROM nodes WHERE kind = 'page'")).toEqual([
      { name: 'Packing' },
    ]);
    await restore.getByRole('button', { name: 'Open the restored notebook' }).click();
    await expect.poll(() => page.locator('main.workspace').getAttribute('data-bundle-path')).toBe(restored);
    await openBackupTab(page);

    await entry.getByRole('button', { name: 'Remove Cloud' }).click();
    const disclosure = panel.getByRole('group', { name: 'Remove Cloud' });
    await disclosure.waitFor();
    expect(await disclosure.textContent()).toContain(`(${DOMAIN}:${port}/notes)`);
    expect(await disclosure.textContent()).toContain('Restoring from it later means adding it again.');
    await disclosure.getByRole('button', { name: 'Remove', exact: true }).click();
    await expect.poll(() => panel.locator('.saved-entry').count()).toBe(0);
    await expect.poll(() => panel.getByTestId('backup-destination').textContent()).toBe('No destination chosen');
    // The backups stay at the store.
    expect(storedObjects()).toBeGreaterThan(before);
    expect(unexpectedProblems(s)).toEqual([]);
    await settled(s);
  },
);

// The stand-in host's short-code secret 11 22 33 44 55, as the host shows it.
const SHORT_CODE = 'QSPS1-24H36-H2NY5';
const SHARED = '5ec7e75ec7e75ec7e75ec7e75ec7e75e';

async function startHost(s: Session): Promise<{ address: string; store: string; stop: () => Promise<void> }> {
  const dir = join(s.folder, 'host');
  mkdirSync(join(dir, 'store'), { recursive: true });
  const [cert, key, config] = [join(dir, 'host.pem'), join(dir, 'host.key'), join(dir, 'config.json')];
  execFileSync(
    'openssl',
    [
      'req',
      '-x509',
      '-nodes',
      '-days',
      '2',
      '-subj',
      '/CN=host',
      '-newkey',
      'ec',
      '-pkeyopt',
      'ec_paramgen_curve:P-256',
      '-keyout',
      key,
      '-out',
      cert,
    ],
    { stdio: 'ignore' },
  );
  const writeConfig = (address: string) => {
    writeFileSync(
      join(dir, 'config.tmp'),
      JSON.stringify({ secret: SHARED, short_secret: '1122334455', long_code: { address, secret: SHARED } }),
    );
    renameSync(join(dir, 'config.tmp'), config);
  };
  writeConfig('127.0.0.1:9');
  const host = spawn(
    '/usr/bin/python3',
    [resolve(STORE, '..', 'paired_host.py'), cert, key, join(dir, 'store'), config, join(dir, 'log')],
    { stdio: ['pipe', 'pipe', 'inherit'] },
  );
  const address = `127.0.0.1:${Number(/\d+/.exec(await firstLine(host))?.[0])}`;
  // The pairing hands over the host's own address (the configuration is read at each connection).
  writeConfig(address);
  return {
    address,
    store: join(dir, 'store'),
    stop: async () => {
      const ended = new Promise((ok) => host.once('exit', ok));
      host.stdin?.end();
      await ended;
    },
  };
}

it.skipIf(!process.env.QS_TEST_BRIDGE)(
  'pair a computer by its short code, test it, switch encryption on, back up to it, remove it',
  async () => {
    const { s } = await openTrip();
    sessions.track(s);
    const host = await startHost(s);
    try {
      const page = s.page;
      await openBackupTab(page);
      const panel = backupPanel(page);
      await panel.getByText('Pair with another computer').click();
      const form = panel.getByRole('form', { name: 'Pair with another computer' });
      await form.getByLabel('Name').fill('Desk');
      await form.getByLabel('Address and port shown on the other computer').fill(host.address);
      await form.getByLabel('Short code').fill(SHORT_CODE);
      await form.getByRole('button', { name: 'Pair by short code' }).click();
      const entry = panel.locator('.saved-entry', { hasText: 'Desk' });
      await entry.waitFor();
      expect(await entry.locator('.place').textContent()).toBe(`Paired computer at ${host.address}`);
      expect(await entry.textContent()).toContain(
        'This same computer. No service charges, and nothing leaves the machine.',
      );
      expect(await entry.locator('.caution').textContent()).toContain('so a backup here is not a second copy');
      expect(await form.getByLabel('Short code').inputValue()).toBe('');

      await entry.getByRole('button', { name: 'Test Desk' }).click();
      await expect
        .poll(() => entry.locator('.test-result').textContent())
        .toBe('✓ That computer answered, and this pairing is accepted.');

      await entry.getByRole('button', { name: 'Use Desk for backups' }).click();
      await expect.poll(() => panel.getByTestId('backup-destination').textContent()).toBe('Desk');
      await switchEncryptionOn(page);
      await backUp(page);
      await expect.poll(() => statusText(panel)).toMatch(/^Backed up: .* The backup is encrypted\.$/);
      await expect.poll(() => panel.locator('tr[data-generation]').count()).toBe(1);
      expect(readdirSync(join(host.store, 'objects'), { recursive: true }).length).toBeGreaterThan(1);

      await entry.getByRole('button', { name: 'Remove Desk' }).click();
      const disclosure = panel.getByRole('group', { name: 'Remove Desk' });
      await disclosure.getByRole('button', { name: 'Remove', exact: true }).click();
      await expect.poll(() => panel.locator('.saved-entry').count()).toBe(0);
      expect(await shownStep(panel)).toBeNull();
      expect(unexpectedProblems(s)).toEqual([]);
      await settled(s);
    } finally {
      await host.stop();
    }
  },
);
