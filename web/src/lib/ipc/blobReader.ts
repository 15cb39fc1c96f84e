// The page-wide reader of picture bytes. The native side admits at most four `get_blob_bytes` at a
// time and answers a fifth with "get_blob_bytes busy" at once, so every blob read of the page goes
// through here: at most four in flight, the rest queued in order, and a busy answer asked again
// after a short pause (a bounded number of times) instead of failing the picture.
import { BLOB_BUSY } from './commands';
import type { BlobBytesReply } from './commands.gen';
import { invokeCommand } from './invoke';

export const BLOB_READS_IN_FLIGHT_MAX = 4;
export const BLOB_BUSY_PAUSE_MS = 40;
export const BLOB_BUSY_RETRIES_MAX = 25;

interface Waiting {
  start: () => void;
}

let inFlight = 0;
const queue: Waiting[] = [];

function pause(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function isBusy(error: unknown): boolean {
  return typeof error === 'string' && error.includes(BLOB_BUSY);
}

async function readHoldingSlot(sha256: string): Promise<BlobBytesReply> {
  for (let retries = 0; ; retries++) {
    try {
      return await invokeCommand('get_blob_bytes', { req: { sha256 } });
    } catch (error) {
      if (!isBusy(error) || retries >= BLOB_BUSY_RETRIES_MAX) throw error;
      await pause(BLOB_BUSY_PAUSE_MS);
    }
  }
}

function release(): void {
  const next = queue.shift();
  if (next) next.start();
  else inFlight--;
}

/** Reads one stored picture (`get_blob_bytes`); answers the command's reply or rejects with its error. */
export function readBlobBytes(sha256: string): Promise<BlobBytesReply> {
  return new Promise<BlobBytesReply>((resolve, reject) => {
    // A released slot passes straight to the next waiting read, so the count never dips and refills.
    const start = () => {
      readHoldingSlot(sha256).then(resolve, reject).finally(release);
    };
    if (inFlight < BLOB_READS_IN_FLIGHT_MAX) {
      inFlight++;
      start();
    } else {
      queue.push({ start });
    }
  });
}
