// A calendar canvas's settings record: its fields, read from the stored text with defaults and
// merged with changes, and the kind of view each scale shows.
// ── Settings ─────────────────────────────────────────────────────────────────────────────────

export type CalendarScale = 'day' | 'week' | 'month' | 'event';
export type CalendarLayoutMode = 'standard' | 'layered';

export interface CalendarSettings {
  displayDayEpoch: number | null;
  scale: CalendarScale;
  layoutMode: CalendarLayoutMode;
  placeholder: boolean;
  displayMinuteOfDay: number | null;
  displayEventId: string | null;
  /** Keys of other features, in the order the text had them. */
  other: [string, unknown][];
}

/** The six keys this canvas owns, in the order they are written. */
export const CALENDAR_KEYS = [
  'displayDayEpoch',
  'scale',
  'layoutMode',
  'placeholder',
  'displayMinuteOfDay',
  'displayEventId',
] as const;
export type CalendarKey = (typeof CALENDAR_KEYS)[number];
export type CalendarChanges = Partial<Record<CalendarKey, unknown>>;

const SCALES: readonly string[] = ['day', 'week', 'month', 'event'];
export const MINUTES_PER_DAY = 1440;

/** Nearest integer, halves towards positive infinity; never -0. */
function roundHalfUp(n: number): number {
  return Math.round(n) + 0;
}

function parseObject(text: string | null | undefined): Record<string, unknown> {
  if (typeof text !== 'string') return {};
  try {
    const value: unknown = JSON.parse(text);
    return value !== null && typeof value === 'object' && !Array.isArray(value)
      ? (value as Record<string, unknown>)
      : {};
  } catch {
    return {};
  }
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

export function parseCalendarSettings(text: string | null | undefined): CalendarSettings {
  const o = parseObject(text);
  const minute = o.displayMinuteOfDay;
  return {
    displayDayEpoch: finite(o.displayDayEpoch) ? roundHalfUp(o.displayDayEpoch) : null,
    scale: typeof o.scale === 'string' && SCALES.includes(o.scale) ? (o.scale as CalendarScale) : 'day',
    layoutMode: o.layoutMode === 'layered' ? 'layered' : 'standard',
    placeholder: o.placeholder === true,
    displayMinuteOfDay: finite(minute) && minute >= 0 && minute < MINUTES_PER_DAY ? roundHalfUp(minute) : null,
    displayEventId: typeof o.displayEventId === 'string' && o.displayEventId !== '' ? o.displayEventId : null,
    other: Object.entries(o).filter(([key]) => !(CALENDAR_KEYS as readonly string[]).includes(key)),
  };
}

/** The settings text with the changed keys: other keys first, then the six in their fixed order. */
export function mergeCalendarSettings(text: string | null | undefined, changes: CalendarChanges): string {
  const parsed = parseCalendarSettings(text);
  const value = (key: CalendarKey): unknown => {
    if (!Object.prototype.hasOwnProperty.call(changes, key)) return parsed[key];
    const changed = changes[key];
    if ((key === 'displayMinuteOfDay' || key === 'displayDayEpoch') && typeof changed === 'number')
      return roundHalfUp(changed);
    return changed === undefined ? null : changed;
  };
  const pairs: [string, unknown][] = [
    ...parsed.other,
    ...CALENDAR_KEYS.map((key): [string, unknown] => [key, value(key)]),
  ];
  // Written by hand so that the order is exactly this one (an object would move numeric keys first).
  return `{${pairs.map(([k, v]) => `${JSON.stringify(k)}:${JSON.stringify(v) ?? 'null'}`).join(',')}}`;
}

export type ScaleKind = 'time-grid' | 'date-grid' | 'sequence' | string;

export function calendarScaleKind(scale: string): ScaleKind {
  if (scale === 'day' || scale === 'week') return 'time-grid';
  if (scale === 'month') return 'date-grid';
  if (scale === 'event') return 'sequence';
  return scale;
}
