// The known-bad host list: records of 12 lowercase hex digits of a host name's SHA-256 and a line
// feed, sorted and distinct. The list is the same file the native link check embeds; it stays one
// text and is searched in place, record i at character 13 * i.
import HOSTS from 'virtual:hosts-sha256';
import { sha256Hex } from './sha256';

const RECORD = 13;
const KEY = 12;
export const EMPTY_LIST_WARNING =
  'blocklist: hosts.sha256 is empty — the known-bad-link blocklist is DISABLED (asset failed to load).';

let warnedEmpty = false;

// A length that is not a whole number of records means the list was cut on its way into the build;
// the lookup would then read records across the cut. Said once, when the page starts.
export const LIST_INTACT = HOSTS.length === 0 || (HOSTS.endsWith('\n') && HOSTS.length % RECORD === 0);
if (!LIST_INTACT)
  console.error('blocklist: hosts.sha256 is damaged (length ' + HOSTS.length + ' is not a whole number of records)');

/** The names to look up for a host: the whole host first, down to its last two labels. */
export function hostSuffixes(host: string): string[] {
  let name = host.toLowerCase();
  if (name.endsWith('.')) name = name.slice(0, -1);
  const labels = name.split('.').filter((label) => label !== '');
  const names: string[] = [];
  for (let k = labels.length; k >= 2; k--) names.push(labels.slice(labels.length - k).join('.'));
  return names;
}

function listed(list: string, key: string): boolean {
  let low = 0;
  let high = Math.floor(list.length / RECORD) - 1;
  while (low <= high) {
    const middle = Math.floor((low + high) / 2);
    const record = list.slice(middle * RECORD, middle * RECORD + KEY);
    if (record < key) low = middle + 1;
    else if (record > key) high = middle - 1;
    else return true;
  }
  return false;
}

/** True when the host or one of its parent domains is on the list. */
export function isBlockedHost(host: string, list: string = HOSTS): boolean {
  if (list.length < RECORD) {
    if (!warnedEmpty) {
      warnedEmpty = true;
      console.warn(EMPTY_LIST_WARNING);
    }
    return false;
  }
  return hostSuffixes(host).some((name) => listed(list, sha256Hex(name).slice(0, KEY)));
}
