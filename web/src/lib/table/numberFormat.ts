// Number formats of table columns and cells: normalised on every read, numbers read back from cell
// texts by the format's locale, and formatting through the platform's number formatter with its
// fallbacks when the platform refuses the options.

// The record is the one number atoms in text use; a table reads it by its own, stricter rules
// (digits clamped rather than dropped, the display kept only with a valid currency) and formats
// with the platform's fallbacks.
import { DEFAULT_LOCALE, type NumberFormat, type NumberStyle } from '../format/numberFormat';

function localeAccepted(tag: string): boolean {
  try {
    new Intl.NumberFormat(tag);
    return true;
  } catch {
    return false;
  }
}

const digits = (v: unknown): number | undefined =>
  typeof v === 'number' && Number.isFinite(v) ? Math.min(20, Math.max(0, Math.trunc(v))) : undefined;

/** The format a stored value reads as, or null when the value is not an object. */
export function normaliseNumberFormat(raw: unknown): NumberFormat | null {
  if (raw === null || typeof raw !== 'object' || Array.isArray(raw)) return null;
  const r = raw as Record<string, unknown>;
  let style: NumberStyle = r.style === 'currency' || r.style === 'percent' ? r.style : 'decimal';
  const locale =
    typeof r.locale === 'string' && r.locale.length >= 1 && r.locale.length <= 35 && localeAccepted(r.locale)
      ? r.locale
      : DEFAULT_LOCALE;
  const out: NumberFormat = { style, locale };
  if (style === 'currency') {
    const code = typeof r.currency === 'string' && /^[A-Za-z]{3}$/.test(r.currency) ? r.currency.toUpperCase() : null;
    if (code === null) {
      style = 'decimal';
      out.style = style;
    } else {
      out.currency = code;
      if (r.currencyDisplay === 'symbol' || r.currencyDisplay === 'code') out.currencyDisplay = r.currencyDisplay;
    }
  }
  const min = digits(r.minimumFractionDigits);
  let max = digits(r.maximumFractionDigits);
  if (min !== undefined && max !== undefined && min > max) max = min;
  if (min !== undefined) out.minimumFractionDigits = min;
  if (max !== undefined) out.maximumFractionDigits = max;
  if (typeof r.useGrouping === 'boolean') out.useGrouping = r.useGrouping;
  if (r.negativeStyle === 'minus' || r.negativeStyle === 'parens') out.negativeStyle = r.negativeStyle;
  return out;
}

/** Whether two formats are the same in every field. */
export function sameFormat(a: NumberFormat, b: NumberFormat): boolean {
  const fields: (keyof NumberFormat)[] = [
    'style',
    'locale',
    'currency',
    'currencyDisplay',
    'minimumFractionDigits',
    'maximumFractionDigits',
    'useGrouping',
    'negativeStyle',
  ];
  return fields.every((f) => a[f] === b[f]);
}

interface LocaleMarks {
  group: string;
  decimal: string;
  percent: string;
  digits: string[];
}

const marksCache = new Map<string, LocaleMarks>();

function localeMarks(locale: string): LocaleMarks {
  const cached = marksCache.get(locale);
  if (cached) return cached;
  let parts: Intl.NumberFormatPart[] = [];
  let percent = '%';
  let digitList = '0123456789'.split('');
  try {
    const f = new Intl.NumberFormat(locale);
    parts = f.formatToParts(12345.6);
    percent =
      new Intl.NumberFormat(locale, { style: 'percent' }).formatToParts(1).find((p) => p.type === 'percentSign')
        ?.value ?? '%';
    digitList = [...Array(10).keys()].map((d) => f.format(d));
  } catch {
    /* the ASCII defaults */
  }
  const marks = {
    group: parts.find((p) => p.type === 'group')?.value ?? ',',
    decimal: parts.find((p) => p.type === 'decimal')?.value ?? '.',
    percent,
    digits: digitList,
  };
  marksCache.set(locale, marks);
  return marks;
}

const MAX_NUMBER_TEXT = 64;

/** The number a cell text reads as under a format's locale, or null when it is not a number. */
export function numberFromText(text: string, locale: string = DEFAULT_LOCALE): number | null {
  let t = text.trim();
  if (t.length > MAX_NUMBER_TEXT) return null;
  const marks = localeMarks(locale);
  marks.digits.forEach((d, i) => {
    if (d !== String(i)) t = t.split(d).join(String(i));
  });
  let negative = false;
  if (t.startsWith('(') && t.endsWith(')')) {
    negative = true;
    t = t.slice(1, -1);
  }
  if (/[−–-]/.test(t)) negative = true;
  t = t.replace(/[\s\u00a0\u202f$€£¥₹₩¢₽₪%٪+−–\-'’]/g, '');
  if (marks.group) t = t.split(marks.group).join('');
  if (marks.decimal !== '.') t = t.split(marks.decimal).join('.');
  if (!/^(\d+\.?\d*|\.\d+)$/.test(t)) return null;
  const n = Number(t);
  if (!Number.isFinite(n)) return null;
  return negative ? -n : n;
}

function tryFormat(locale: string, options: Intl.NumberFormatOptions, value: number): string | null {
  try {
    return new Intl.NumberFormat(locale, options).format(value);
  } catch {
    return null;
  }
}

/** The absolute value formatted, trying the platform's fallbacks in turn. */
function formatAbsolute(format: NumberFormat, value: number): string {
  const fraction: Intl.NumberFormatOptions = {};
  if (format.minimumFractionDigits !== undefined) fraction.minimumFractionDigits = format.minimumFractionDigits;
  if (format.maximumFractionDigits !== undefined) fraction.maximumFractionDigits = format.maximumFractionDigits;
  const options: Intl.NumberFormatOptions = { ...fraction };
  if (format.useGrouping !== undefined) options.useGrouping = format.useGrouping;
  if (format.style === 'currency') {
    options.style = 'currency';
    options.currency = format.currency;
    if (format.currencyDisplay) options.currencyDisplay = format.currencyDisplay;
  }
  const attempt = (locale: string, opts: Intl.NumberFormatOptions): string | null => {
    const text = tryFormat(locale, opts, value);
    if (text === null || format.style !== 'percent') return text;
    return text + localeMarks(locale).percent;
  };
  return (
    attempt(format.locale, options) ??
    attempt(DEFAULT_LOCALE, options) ??
    attempt(DEFAULT_LOCALE, fraction) ??
    attempt(DEFAULT_LOCALE, {}) ??
    String(value)
  );
}

export function formatNumber(format: NumberFormat, value: number): string {
  const text = formatAbsolute(format, Math.abs(value));
  if (value < 0) return format.negativeStyle === 'parens' ? `(${text})` : `-${text}`;
  return text;
}

export const CELL_TEXT_LIMIT = 200;

/** A text cut to 200 code points, with "…" when it was longer. */
export function cutText(text: string): string {
  const points = Array.from(text);
  return points.length > CELL_TEXT_LIMIT ? points.slice(0, CELL_TEXT_LIMIT).join('') + '…' : text;
}

/** A cell's value as plain text, without a format and without cutting. */
export function rawCellText(value: unknown): string {
  if (value === undefined || value === null) return '';
  if (typeof value === 'string') return value;
  if (typeof value === 'number' || typeof value === 'boolean') return String(value);
  return JSON.stringify(value);
}

/** What the grid shows for a cell value, formatted when a format applies. */
export function cellDisplayText(value: unknown, format: NumberFormat | null | undefined): string {
  if (value === undefined || value === null) return '';
  if (format) {
    const n =
      typeof value === 'number' ? value : typeof value === 'string' ? numberFromText(value, format.locale) : null;
    if (n !== null && Number.isFinite(n)) return formatNumber(format, n);
  }
  return cutText(rawCellText(value));
}
