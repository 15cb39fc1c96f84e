// The registry of everything that can hold edits not yet written: four fixed store entries and the
// components mounted at the moment. flushAllStores writes them all at once, before a notebook
// switch and at quit.

export type FlushFn = () => boolean | Promise<boolean>;

/** The store entries, in the order they are flushed. */
export const STORE_ENTRY_NAMES = ['instances', 'richTextInstanceDoc', 'sketchInstanceDoc', 'spreadsheetEdit'] as const;
export type StoreEntryName = (typeof STORE_ENTRY_NAMES)[number];

export interface FlushResult {
  ok: boolean;
  failed: string[];
}

// A store that has not plugged in its flushAll yet holds nothing, so its entry answers true.
const storeEntries = new Map<StoreEntryName, FlushFn>();
const componentEntries = new Map<string, FlushFn>();

/** Plugs a store's flushAll into its fixed entry (the stores do this once, when created). */
export function setStoreFlush(name: StoreEntryName, flushAll: FlushFn): void {
  storeEntries.set(name, flushAll);
}

/**
 * Registers a mounted component's flush under a name, replacing an earlier one of that name. The
 * removal deletes the entry only while the name still holds this same function, so a component
 * that unmounts after a newer registration under its id leaves the newer one in place.
 */
export function registerComponentFlush(name: string, flush: FlushFn): () => void {
  // Re-inserting moves the name to the end: the replacement is flushed in registration order.
  componentEntries.delete(name);
  componentEntries.set(name, flush);
  return () => {
    if (componentEntries.get(name) === flush) componentEntries.delete(name);
  };
}

async function settle(flush: FlushFn | undefined): Promise<boolean> {
  if (flush === undefined) return true;
  try {
    return (await flush()) === true;
  } catch {
    return false;
  }
}

export async function flushAllStores(): Promise<FlushResult> {
  const entries: [string, FlushFn | undefined][] = [
    ...STORE_ENTRY_NAMES.map((name): [string, FlushFn | undefined] => [name, storeEntries.get(name)]),
    ...[...componentEntries].map(([name, flush]): [string, FlushFn] => ['component:' + name, flush]),
  ];
  // Every flush starts before any is awaited, so their commands are in flight together.
  const outcomes = await Promise.all(entries.map(([, flush]) => settle(flush)));
  const failed = entries.filter((_, i) => !outcomes[i]).map(([name]) => name);
  return { ok: failed.length === 0, failed };
}
