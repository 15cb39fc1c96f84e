// needs: qs_test_bridge
// A saved object store through the backup panel: s3rver over HTTPS on 127.0.0.1 under a
// self-signed certificate (the bridge trusts it and sends the store's name to 127.0.0.1 through its
// test seams), with a keyring behind the bridge for the saved key and passphrase. Saved with its
// account of place, cost and key; tested; refused unencrypted; encrypted; backed up (the store's
// own folder judges that objects arrived); removed after its disclosure.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { sessionPerTest, settled, unexpectedProblems } from './harness';
import { backUp, backupPanel, firstLine, openBackupTab, openTrip, shownStep, statusText, useKeyring } from './backupSupport';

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
  execFileSync('openssl', ['req', '-x509', '-nodes', '-days', '2', '-newkey', 'rsa:2048', '-subj', `/CN=${DOMAIN}`,
    '-addext', `subjectAltName=DNS:${DOMAIN},DNS:*.${DOMAIN},IP:127.0.0.1`, '-keyout', key, '-out', cert], { stdio: 'ignore' });
  server = spawn('node', ['--openssl-legacy-provider', join(STORE, 'serve.js'), cert, key, join(scratch, 'store'), 'store.test', 'notes'], { stdio: ['pipe', 'pipe', 'inherit'] });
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

const storedObjects = () => readdirSync(join(scratch, 'store'), { recursive: true }).length;

// Without the bridge, or without `npm ci` in tests/support/s3rver (scripts/install-deps), it skips.
it.skipIf(!installed || !process.env.QS_TEST_BRIDGE)('save an object store, test it, switch encryption on, back up to it, remove it', async () => {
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
  expect(await entry.textContent()).toContain(`Storage at ${DOMAIN}:${port} — a cloud service. It charges for storage and for transfer, and your notes travel over the Internet to reach it.`);
  expect(await entry.textContent()).toContain('Key saved on this computer');
  expect(await form.getByLabel('Secret access key').inputValue()).toBe('');

  await entry.getByRole('button', { name: 'Test Cloud' }).click();
  await expect.poll(() => entry.locator('.test-result').getAttribute('data-reachable')).toBe('true');
  expect(await entry.locator('.test-result').textContent()).toBe('✓ The bucket answered and this credential can list it.');

  await entry.getByRole('button', { name: 'Back up to Cloud' }).click();
  await expect.poll(() => panel.getByTestId('backup-destination').textContent()).toBe('Cloud');
  await backUp(page);
  await expect.poll(() => shownStep(panel)).toBe('registered_destination_unencrypted');

  await panel.getByRole('button', { name: 'Switch encryption on…' }).click();
  await panel.getByLabel('Passphrase', { exact: true }).fill('cloud passphrase');
  await panel.getByLabel('Passphrase again').fill('cloud passphrase');
  await panel.getByRole('button', { name: 'Continue' }).click();
  const code = (await panel.getByTestId('recovery-code').textContent())!.trim();
  await panel.getByLabel('Type the recovery code back').fill(code);
  await panel.getByRole('button', { name: 'Switch encryption on', exact: true }).click();
  await expect.poll(() => statusText(panel)).toBe('Encryption is on for this destination.');

  const before = storedObjects();
  await backUp(page);
  await expect.poll(() => statusText(panel)).toMatch(/^Backed up: .* The backup is encrypted\.$/);
  await expect.poll(() => panel.locator('tr[data-generation]').count()).toBe(1);
  expect(storedObjects()).toBeGreaterThan(before);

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
});
