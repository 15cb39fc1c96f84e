// The page-wide blob reader against a fake that refuses a fifth concurrent read as the native side does.
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { installFakeShell } from './fakeShell';

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});
beforeEach(() => {
  vi.useFakeTimers();
  vi.resetModules();
});

it('never has more than 4 reads in flight and loses none, in request order', async () => {
  let inFlight = 0;
  let most = 0;
  const started: string[] = [];
  installFakeShell({
    get_blob_bytes: (args) => {
      const sha = (args?.req as { sha256: string }).sha256;
      if (inFlight >= 4) return Promise.reject('get_blob_bytes busy');
      inFlight++;
      most = Math.max(most, inFlight);
      started.push(sha);
      return new Promise((resolve) =>
        setTimeout(() => (inFlight--, resolve({ sha, mime: 'image/png' })), 30 + (sha.length % 3) * 10),
      );
    },
  });
  const { readBlobBytes } = await import('../../src/lib/ipc/blobReader');
  const shas = Array.from({ length: 13 }, (_, i) => 'h'.repeat(i + 1));
  // The fake answers with the hash it was asked for instead of a picture's bytes.
  const reads = shas.map((sha) => readBlobBytes(sha) as Promise<unknown> as Promise<{ sha: string }>);
  await vi.advanceTimersByTimeAsync(2000);
  expect((await Promise.all(reads)).map((r) => r.sha)).toEqual(shas);
  expect(most).toBe(4);
  expect(started).toEqual(shas);
});

it('asks again after "get_blob_bytes busy" and passes on other failures at once', async () => {
  const calls: string[] = [];
  let busyFor = 3;
  installFakeShell({
    get_blob_bytes: (args) => {
      const sha = (args?.req as { sha256: string }).sha256;
      calls.push(sha);
      if (sha === 'gone') return Promise.reject('blob unavailable');
      return busyFor-- > 0 ? Promise.reject('get_blob_bytes busy') : Promise.resolve('bytes');
    },
  });
  const { readBlobBytes } = await import('../../src/lib/ipc/blobReader');
  const ok = readBlobBytes('a');
  const gone = readBlobBytes('gone').catch((error: unknown) => ({ failed: error }));
  await vi.advanceTimersByTimeAsync(1000);
  expect(await ok).toBe('bytes');
  expect(await gone).toEqual({ failed: 'blob unavailable' });
  expect(calls.filter((c) => c === 'a')).toHaveLength(4);
  expect(calls.filter((c) => c === 'gone')).toHaveLength(1);
});

it('gives up on a read that stays busy, after a bounded number of tries', async () => {
  const shell = installFakeShell({ get_blob_bytes: () => Promise.reject('get_blob_bytes busy') });
  const { readBlobBytes, BLOB_BUSY_RETRIES_MAX } = await import('../../src/lib/ipc/blobReader');
  const read = readBlobBytes('a');
  const outcome = read.catch((e) => e);
  await vi.advanceTimersByTimeAsync(60_000);
  expect(await outcome).toBe('get_blob_bytes busy');
  expect(shell.calls).toHaveLength(BLOB_BUSY_RETRIES_MAX + 1);
});
