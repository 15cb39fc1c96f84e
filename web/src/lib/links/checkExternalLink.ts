// The vetting of a link before it may leave the page for the desktop's handler.
import { safeLinkHref } from './safeLinkHref';

export type RefusalReason =
  'unsafe_scheme' | 'not_openable' | 'exec_extension' | 'homograph' | 'userinfo' | 'suspicious_host' | 'blocklist';

export type LinkCheck = { ok: true; href: string } | { ok: false; reason: RefusalReason };

export const EXECUTABLE_EXTENSIONS: ReadonlySet<string> = new Set([
  'exe',
  'bat',
  'cmd',
  'com',
  'scr',
  'dll',
  'lnk',
  'vbs',
  'vbe',
  'ps1',
  'ps2',
  'msi',
  'msp',
  'reg',
  'jar',
  'pif',
  'cpl',
  'gadget',
  'msc',
  'hta',
  'wsh',
  'wsf',
  'ws',
  'scf',
  'inf',
  'application',
  'appref-ms',
  'app',
  'command',
  'scpt',
  'applescript',
  'pkg',
  'dmg',
  'terminal',
  'workflow',
]);
const SUSPICIOUS_TLDS: ReadonlySet<string> = new Set(['zip', 'mov']);
export const HOST_LABELS_MAX = 5;

function fileExtension(link: string): string | null {
  const path = link.replace(/^file:\/\//i, '').split(/[?#]/, 1)[0] ?? '';
  const name = path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
  const dot = name.lastIndexOf('.');
  return dot > 0 && dot < name.length - 1 ? name.slice(dot + 1).toLowerCase() : null;
}

/** The host as the link text writes it: after the scheme and its slashes, the user part and the port dropped. */
function writtenHost(link: string): string {
  const afterScheme = link.slice(link.indexOf(':') + 1).replace(/^[/\\]+/, '');
  const authority = afterScheme.split(/[/?#]/, 1)[0] ?? '';
  const hostPort = authority.slice(authority.lastIndexOf('@') + 1);
  return hostPort.split(':', 1)[0] ?? '';
}

function mixesScripts(label: string): boolean {
  return (
    /[A-Za-z]/.test(label) && /[^\u0000-\u007f]/u.test(label) && /\p{L}/u.test(label.replace(/[\u0000-\u007f]/g, ''))
  );
}

export function checkExternalLink(text: unknown, isBlocked: (host: string) => boolean): LinkCheck {
  if (typeof text !== 'string' || text.trim().startsWith('-')) return { ok: false, reason: 'unsafe_scheme' };
  const link = safeLinkHref(text);
  if (link === null) return { ok: false, reason: 'unsafe_scheme' };
  const lower = link.toLowerCase();
  const isFile = lower.startsWith('file:') || link.startsWith('\\\\');
  const isWeb = lower.startsWith('http:') || lower.startsWith('https:');
  if (!isFile && !isWeb && !lower.startsWith('mailto:')) return { ok: false, reason: 'not_openable' };

  if (isFile) {
    const extension = fileExtension(link);
    if (extension !== null && EXECUTABLE_EXTENSIONS.has(extension)) return { ok: false, reason: 'exec_extension' };
  }
  if (isWeb) {
    let url: URL;
    try {
      url = new URL(link);
    } catch {
      return { ok: false, reason: 'suspicious_host' };
    }
    if (url.username !== '' || url.password !== '') return { ok: false, reason: 'userinfo' };
    const host = url.hostname.toLowerCase();
    if (host.split('.').some((label) => label.startsWith('xn--')) || writtenHost(link).split('.').some(mixesScripts)) {
      return { ok: false, reason: 'homograph' };
    }
    const labels = host.split('.').filter((label) => label !== '');
    if (labels.length > HOST_LABELS_MAX || SUSPICIOUS_TLDS.has(labels[labels.length - 1] ?? '')) {
      return { ok: false, reason: 'suspicious_host' };
    }
    if (isBlocked(host)) return { ok: false, reason: 'blocklist' };
  }
  return { ok: true, href: link };
}
