// Local date arithmetic and the date and time labels of the calendar views. Every time is Unix
// seconds; "local" is the page's time zone as the platform's Date object knows it.
// ── Local date arithmetic ────────────────────────────────────────────────────────────────────

export const dateAt = (t: number) => new Date(t * 1000);
export const epochSeconds = (d: Date) => Math.floor(d.getTime() / 1000);

export function startOfLocalDay(t: number): number {
  const d = dateAt(t);
  d.setHours(0, 0, 0, 0);
  return epochSeconds(d);
}

/** The same local wall-clock time n calendar days later (n may be negative). */
export function addLocalDays(t: number, n: number): number {
  const d = dateAt(t);
  d.setDate(d.getDate() + n);
  return epochSeconds(d);
}

const pad2 = (n: number) => String(n).padStart(2, '0');

export function localDateKey(t: number): string {
  const d = dateAt(t);
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
}

export function utcDateKey(t: number): string {
  const d = dateAt(t);
  return `${d.getUTCFullYear()}-${pad2(d.getUTCMonth() + 1)}-${pad2(d.getUTCDate())}`;
}

/** Local midnight of the Sunday that starts t's week. */
export function startOfWeek(t: number): number {
  const midnight = startOfLocalDay(t);
  return addLocalDays(midnight, -dateAt(midnight).getDay());
}

export function startOfMonth(t: number): number {
  const d = dateAt(t);
  return epochSeconds(new Date(d.getFullYear(), d.getMonth(), 1));
}

export const daysInMonth = (year: number, month: number) => new Date(year, month + 1, 0).getDate();

/** n months on, keeping the day of month where the target month has it, else its last day. */
export function addMonthsClamped(t: number, n: number): number {
  const d = dateAt(t);
  const day = d.getDate();
  d.setDate(1);
  d.setMonth(d.getMonth() + n);
  d.setDate(Math.min(day, daysInMonth(d.getFullYear(), d.getMonth())));
  return epochSeconds(d);
}

// ── Labels ───────────────────────────────────────────────────────────────────────────────────

/** `locale` undefined is the user's default locale. */
export type Locale = string | undefined;

const fmt = (locale: Locale, options: Intl.DateTimeFormatOptions) => new Intl.DateTimeFormat(locale, options);

export function timeLabel(t: number, locale?: Locale): string {
  return fmt(locale, { hour: 'numeric', minute: '2-digit' }).format(dateAt(t));
}

export function longDate(t: number, locale?: Locale): string {
  return fmt(locale, { weekday: 'long', year: 'numeric', month: 'long', day: 'numeric' }).format(dateAt(t));
}

export function monthLabel(t: number, locale?: Locale): string {
  return fmt(locale, { month: 'long', year: 'numeric' }).format(dateAt(t));
}

export const WEEK_SEPARATOR = ' \u2013 ';

export function weekLabel(weekStart: number, locale?: Locale): string {
  const s = dateAt(weekStart);
  const e = dateAt(addLocalDays(weekStart, 6));
  const month = fmt(locale, { month: 'short' });
  const ms = month.format(s);
  const me = month.format(e);
  if (s.getFullYear() === e.getFullYear() && s.getMonth() === e.getMonth()) {
    return `${ms} ${s.getDate()}${WEEK_SEPARATOR}${e.getDate()}, ${e.getFullYear()}`;
  }
  if (s.getFullYear() === e.getFullYear()) {
    return `${ms} ${s.getDate()}${WEEK_SEPARATOR}${me} ${e.getDate()}, ${e.getFullYear()}`;
  }
  return `${ms} ${s.getDate()}, ${s.getFullYear()}${WEEK_SEPARATOR}${me} ${e.getDate()}, ${e.getFullYear()}`;
}

export function weekColumnHead(t: number, locale?: Locale): string {
  return fmt(locale, { weekday: 'short', day: 'numeric' }).format(dateAt(t));
}

/** Short weekday names from Sunday to Saturday (those of 1 to 7 January 2023). */
export function weekdayNames(locale?: Locale): string[] {
  const f = fmt(locale, { weekday: 'short' });
  return Array.from({ length: 7 }, (_, i) => f.format(new Date(2023, 0, 1 + i)));
}

export function timeZoneLabel(tzid: string | null | undefined): string {
  return tzid ?? '';
}
