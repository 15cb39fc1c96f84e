// Number formats shared by number atoms in text, table cells and form fields: a format record made
// valid from whatever was stored, numbers read from text typed in a locale, and the display text.

export type NumberStyle = 'decimal' | 'currency' | 'percent';

export interface NumberFormat {
  style: NumberStyle;
  locale: string;
  currency?: string;
  currencyDisplay?: 'symbol' | 'code';
  minimumFractionDigits?: number;
  maximumFractionDigits?: number;
  useGrouping?: boolean;
  negativeStyle?: 'minus' | 'parens';
}

export const DEFAULT_LOCALE = 'en-US';
export const NUMBER_TEXT_MAX = 64;
const LOCALE_MAX = 35;
const FRACTION_MAX = 20;

function acceptedLocale(value: unknown): string {
  if (typeof value !== 'string' || value.length < 1 || value.length > LOCALE_MAX) return DEFAULT_LOCALE;
  try {
    return Intl.NumberFormat.supportedLocalesOf([value]).length > 0 ? value : DEFAULT_LOCALE;
  } catch {
    return DEFAULT_LOCALE;
  }
}

const fractionDigits = (value: unknown): number | undefined =>
  typeof value === 'number' && Number.isInteger(value) && value >= 0 && value <= FRACTION_MAX ? value : undefined;

/** Any value as a valid format record; what cannot be used is left out or falls back. */
export function sanitizeNumberFormat(value: unknown): NumberFormat {
  const v =
    value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  let style: NumberStyle = v.style === 'currency' || v.style === 'percent' ? v.style : 'decimal';
  const out: NumberFormat = { style, locale: acceptedLocale(v.locale) };
  if (style === 'currency') {
    if (typeof v.currency === 'string' && /^[A-Za-z]{3}$/.test(v.currency)) out.currency = v.currency.toUpperCase();
    else style = out.style = 'decimal';
  }
  if (v.currencyDisplay === 'symbol' || v.currencyDisplay === 'code') out.currencyDisplay = v.currencyDisplay;
  const min = fractionDigits(v.minimumFractionDigits);
  let max = fractionDigits(v.maximumFractionDigits);
  if (min !== undefined) out.minimumFractionDigits = min;
  if (max !== undefined) {
    if (min !== undefined && max < min) max = min;
    out.maximumFractionDigits = max;
  }
  if (typeof v.useGrouping === 'boolean') out.useGrouping = v.useGrouping;
  if (v.negativeStyle === 'minus' || v.negativeStyle === 'parens') out.negativeStyle = v.negativeStyle;
  return out;
}

interface LocaleSymbols {
  group: string;
  decimal: string;
  percent: string;
  digits: string[];
}
const symbolsCache = new Map<string, LocaleSymbols>();

function symbolsOf(locale: string): LocaleSymbols {
  const cached = symbolsCache.get(locale);
  if (cached) return cached;
  const parts = new Intl.NumberFormat(locale, { useGrouping: true }).formatToParts(1234567.5);
  const percent =
    new Intl.NumberFormat(locale, { style: 'percent' }).formatToParts(0.5).find((p) => p.type === 'percentSign')
      ?.value ?? '%';
  const digitFormat = new Intl.NumberFormat(locale, { useGrouping: false });
  const symbols: LocaleSymbols = {
    group: parts.find((p) => p.type === 'group')?.value ?? ',',
    decimal: parts.find((p) => p.type === 'decimal')?.value ?? '.',
    percent,
    digits: Array.from({ length: 10 }, (_, d) => digitFormat.format(d)),
  };
  symbolsCache.set(locale, symbols);
  return symbols;
}

/** The number a text says in `locale`, or null. */
export function parseNumber(text: string, locale: string = DEFAULT_LOCALE): number | null {
  if (typeof text !== 'string' || text.length > NUMBER_TEXT_MAX) return null;
  const symbols = symbolsOf(acceptedLocale(locale));
  let t = text.trim();
  symbols.digits.forEach((glyph, d) => {
    if (glyph !== String(d)) t = t.split(glyph).join(String(d));
  });
  let negative = false;
  if (/^\(.*\)$/s.test(t)) {
    negative = true;
    t = t.slice(1, -1);
  }
  // Currency signs, percent signs, spaces (no-break ones too) and apostrophes carry no value.
  t = t.replace(/[\p{Sc}%\u066a\u2030\s'\u2019]/gu, '');
  if (/^[-\u2212\u2013\u2014]/.test(t)) {
    negative = !negative;
    t = t.slice(1);
  }
  const group = symbols.group.replace(/\s/gu, '');
  if (group !== '' && group !== symbols.decimal) t = t.split(group).join('');
  if (symbols.decimal !== '.') t = t.split(symbols.decimal).join('.');
  if (!/^(\d+\.?\d*|\.\d+)$/.test(t)) return null;
  const n = Number(t);
  if (!Number.isFinite(n)) return null;
  return negative ? -n : n;
}

/** The display text of a typed number under a format; text that is no number is shown as it is. */
export function formatNumber(raw: string, format: unknown): string {
  const f = sanitizeNumberFormat(format);
  const value = parseNumber(raw, f.locale);
  if (value === null) return raw;
  const options: Intl.NumberFormatOptions = {
    style: f.style === 'currency' ? 'currency' : 'decimal',
    currency: f.currency,
    currencyDisplay: f.currencyDisplay,
    minimumFractionDigits: f.minimumFractionDigits,
    maximumFractionDigits: f.maximumFractionDigits,
    useGrouping: f.useGrouping,
  };
  let text: string;
  try {
    text = new Intl.NumberFormat(f.locale, options).format(Math.abs(value));
  } catch {
    text = String(Math.abs(value));
  }
  if (f.style === 'percent') text += symbolsOf(f.locale).percent;
  if (value < 0) return f.negativeStyle === 'parens' ? `(${text})` : `-${text}`;
  return text;
}
