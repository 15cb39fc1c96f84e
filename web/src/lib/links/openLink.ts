// Opening a link outside the application: vetted here first, then handed to `open_external_link`,
// whose native side checks it again before the desktop's handler opens it.
import { errorText, invokeCommand } from '../ipc/invoke';
import { debugLog } from '../log';
import { showError } from '../status/notices.svelte';
import { checkExternalLink, type RefusalReason } from './checkExternalLink';
import { isBlockedHost } from './hostBlocklist';

export const REFUSAL_TEXTS: Record<RefusalReason, string> = {
  unsafe_scheme: 'This link uses an unsafe or unsupported address and was blocked.',
  not_openable: 'This link has no openable destination.',
  exec_extension: 'This link points to an executable file and was blocked.',
  homograph: "This link's address uses look-alike/international characters and was blocked.",
  userinfo: 'This link hides its real destination behind a username and was blocked.',
  suspicious_host: "This link's address looks suspicious and was blocked.",
  blocklist: 'This link is on the known-bad list and was blocked.',
};
export const OPEN_FAILED_TEXT = 'Could not open this link.';

export type OpenOutcome =
  | { outcome: 'blocked'; reason: RefusalReason }
  | { outcome: 'opened'; href: string }
  | { outcome: 'open_failed'; href: string };

/** The open modifier: Command on Apple platforms, Ctrl elsewhere. */
export function isOpenModifier(event: { metaKey: boolean; ctrlKey: boolean }): boolean {
  const nav = typeof navigator !== 'undefined' ? navigator : undefined;
  const apple = /Mac|iPhone|iPad|iPod/.test(`${nav?.platform ?? ''} ${nav?.userAgent ?? ''}`);
  return apple ? event.metaKey : event.ctrlKey;
}

function linkFields(href: string): { scheme: string; host?: string } {
  try {
    const url = new URL(href);
    return { scheme: url.protocol.replace(/:$/, ''), host: url.hostname };
  } catch {
    return { scheme: href.split(':', 1)[0]!.slice(0, 16) };
  }
}

export async function openLink(text: string): Promise<OpenOutcome> {
  const check = checkExternalLink(text, (host) => isBlockedHost(host));
  if (!check.ok) {
    showError(REFUSAL_TEXTS[check.reason]);
    debugLog('editor.link_blocked', { reason: check.reason });
    return { outcome: 'blocked', reason: check.reason };
  }
  try {
    await invokeCommand('open_external_link', { href: check.href });
    debugLog('editor.link_open', linkFields(check.href));
    return { outcome: 'opened', href: check.href };
  } catch (error) {
    showError(OPEN_FAILED_TEXT);
    debugLog('editor.link_open_failed', { ...linkFields(check.href), error: errorText(error) });
    return { outcome: 'open_failed', href: check.href };
  }
}
