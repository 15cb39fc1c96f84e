// Which texts the page accepts as links at all, and in which normalised form.
import { debugLog } from '../log';

function refuse(reason: string, extra: Record<string, unknown> = {}): null {
  debugLog('editor.link_blocked', { reason, ...extra });
  return null;
}

// Codes 0 to 31 and 127 to 159.
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;
const WHITESPACE = /\s/;
const BARE_HOST = /^[A-Za-z0-9][A-Za-z0-9.-]*$/;

/** The normalised link, or null when the text is not an acceptable link. */
export function safeLinkHref(input: unknown): string | null {
  if (typeof input !== 'string') return null;
  let text = input;
  const colon = text.indexOf(':');
  // A scheme broken by line breaks or blanks ("java\nscript:") is joined before it is judged.
  if (colon >= 0) text = text.slice(0, colon).replace(/\s+/g, '') + text.slice(colon);
  text = text.trim();
  if (text === '') return null;
  if (CONTROL.test(text)) return refuse('control_char');

  if (text.startsWith('\\\\')) {
    const rest = text.slice(2);
    if (!rest.includes('\\') || rest.startsWith('\\')) return refuse('unc_empty_or_incomplete');
    return text;
  }

  const schemeEnd = text.indexOf(':');
  if (schemeEnd > 0) {
    const scheme = text.slice(0, schemeEnd).toLowerCase();
    switch (scheme) {
      case 'javascript':
      case 'data':
      case 'vbscript':
      case 'blob':
        return refuse('unsafe_scheme', { scheme });
      case 'file': {
        const rest = text.slice('file:'.length);
        if (!rest.startsWith('//')) return refuse('file_url_malformed');
        if (rest.length <= 2) return refuse('file_url_empty_path');
        return text;
      }
      case 'http':
      case 'https':
      case 'mailto':
        return text;
      default:
        return refuse('unknown_scheme', { scheme });
    }
  }

  if (text.startsWith('/') || text.startsWith('#')) return text;
  if (WHITESPACE.test(text)) return refuse('whitespace_in_url');
  if (!text.includes('.')) return refuse('no_dot');
  if (!/^[A-Za-z0-9]/.test(text)) return refuse('bad_first_char');
  const host = text.split(/[/?#]/, 1)[0] ?? '';
  if (!BARE_HOST.test(host) || !host.includes('.')) return refuse('bogus_bare_domain');
  return 'https://' + text;
}

// Full stop, comma, semicolon, colon, ! ? ) ] } > " ' » and …
const TRAILING_PUNCTUATION = /[.,;:!?)\]}>"'\u00bb\u2026]+$/;
const LINK_LIKE = [
  /^(?:https?|mailto):/i,
  /^www\.[A-Za-z0-9-]/i,
  /^[A-Za-z0-9][A-Za-z0-9.-]*\.[A-Za-z]{2,}(?:[/?#].*)?$/s,
];

/** A link found in plain text (automatic link detection, table cells), or null. */
export function hrefFromText(input: string): string | null {
  const text = input.replace(TRAILING_PUNCTUATION, '');
  if (text === '') return null;
  if (WHITESPACE.test(text) || !LINK_LIKE.some((pattern) => pattern.test(text))) return null;
  return safeLinkHref(text);
}
