// The calendar canvas's pure side: the day a calendar shows by default and the layout of the day,
// week, month and list views.
// Every time is Unix seconds; "local" is the page's time zone as the platform's Date object knows it.
import type { CalendarEventDto } from '../ipc/commands.gen';
import { type CalendarSettings, MINUTES_PER_DAY, calendarScaleKind } from './calendarSettings';
import {
  dateAt,
  epochSeconds,
  startOfLocalDay,
  addLocalDays,
  localDateKey,
  utcDateKey,
  startOfWeek,
  startOfMonth,
  daysInMonth,
  addMonthsClamped,
  type Locale,
  timeLabel,
  longDate,
  monthLabel,
  weekLabel,
  timeZoneLabel,
} from './localDates';

// ── Constants ────────────────────────────────────────────────────────────────────────────────

export const PX_PER_MINUTE = 0.7;
export const GRID_HEIGHT_PX = 24 * 60 * PX_PER_MINUTE;
export const SHORTEST_EVENT_MINUTES = 20;
export const LAYERED_OFFSET_PX = 14;
export const MONTH_CHIPS = 3;

// ── Event functions ──────────────────────────────────────────────────────────────────────────

function earliestStart(events: readonly CalendarEventDto[]): number | null {
  return events.length === 0 ? null : Math.min(...events.map((e) => e.start_utc));
}

export function earliestEventDay(events: readonly CalendarEventDto[]): number | null {
  const first = earliestStart(events);
  return first === null ? null : startOfLocalDay(first);
}

export function earliestEventMinute(events: readonly CalendarEventDto[]): number | null {
  const first = earliestStart(events);
  return first === null ? null : (first - startOfLocalDay(first)) / 60;
}

export function defaultShownDay(loaded: boolean, events: readonly CalendarEventDto[], today: number): number | null {
  if (!loaded) return null;
  return earliestEventDay(events) ?? today;
}

export function scrollTopForMinute(minute: number | null | undefined, lead: number, maximum: number): number {
  if (typeof minute !== 'number' || !Number.isFinite(minute)) return 0;
  return Math.min(Math.max(0, maximum), Math.max(0, (minute - lead) * PX_PER_MINUTE));
}

export function minuteForScrollOffset(offset: number): number {
  if (!Number.isFinite(offset)) return 0;
  return Math.min(MINUTES_PER_DAY - 1, Math.max(0, Math.round(offset / PX_PER_MINUTE)));
}

// ── The current state ────────────────────────────────────────────────────────────────────────

export interface Chosen {
  day?: number;
  scale?: string;
  layoutMode?: string;
  eventId?: string;
}

export interface CurrentState {
  scale: string;
  layoutMode: string;
  shownDay: number | null;
  currentEventId: string | null;
}

export function currentState(
  chosen: Chosen,
  settings: CalendarSettings,
  loaded: boolean,
  events: readonly CalendarEventDto[],
  today: number,
): CurrentState {
  return {
    scale: chosen.scale ?? settings.scale,
    layoutMode: chosen.layoutMode ?? settings.layoutMode,
    shownDay: chosen.day ?? settings.displayDayEpoch ?? defaultShownDay(loaded, events, today),
    currentEventId: chosen.eventId ?? settings.displayEventId,
  };
}

// ── Layouts ──────────────────────────────────────────────────────────────────────────────────

function timedOnDay(e: CalendarEventDto, start: number, end: number): boolean {
  if (e.all_day) return false;
  if (e.start_utc < end && e.end_utc > start) return true;
  return e.start_utc === e.end_utc && start <= e.start_utc && e.start_utc < end;
}

function allDayOn(e: CalendarEventDto, key: string): boolean {
  return e.all_day && utcDateKey(e.start_utc) === key;
}

export interface StandardBox extends CalendarEventDto {
  topPx: number;
  heightPx: number;
  column: number;
  columnCount: number;
  leftPct: number;
  widthPct: number;
}

export interface LayeredBox extends CalendarEventDto {
  topPx: number;
  heightPx: number;
  stackIndex: number;
  stackCount: number;
  zIndex: number;
  offsetPx: number;
}

export interface DayLayout<B> {
  allDay: CalendarEventDto[];
  timed: B[];
  pxPerMinute: number;
}

interface Clamped {
  event: CalendarEventDto;
  start: number;
  end: number;
  topPx: number;
  heightPx: number;
}

/** The day's timed events clamped to it, sorted and cut into clusters of overlapping events. */
function clusters(
  events: readonly CalendarEventDto[],
  day: number,
  ppm: number,
  shortest: number,
  byId: boolean,
): { allDay: CalendarEventDto[]; clusters: Clamped[][] } {
  const end = addLocalDays(day, 1);
  const key = localDateKey(day);
  const clamped: Clamped[] = events
    .filter((e) => timedOnDay(e, day, end))
    .map((event) => {
      const start = Math.max(event.start_utc, day);
      const stop = Math.min(Math.max(event.end_utc, event.start_utc), end);
      return {
        event,
        start,
        end: stop,
        topPx: ((start - day) / 60) * ppm,
        heightPx: Math.max((stop - start) / 60, shortest) * ppm,
      };
    });
  clamped.sort(
    (a, b) =>
      a.start - b.start ||
      a.end - b.end ||
      (byId ? (a.event.id < b.event.id ? -1 : a.event.id > b.event.id ? 1 : 0) : 0),
  );
  const out: Clamped[][] = [];
  let reach = -Infinity;
  for (const c of clamped) {
    if (out.length === 0 || c.start >= reach) {
      out.push([c]);
      reach = c.end;
    } else {
      out.at(-1)!.push(c);
      reach = Math.max(reach, c.end);
    }
  }
  return { allDay: events.filter((e) => allDayOn(e, key)), clusters: out };
}

export function layoutDayStandard(
  events: readonly CalendarEventDto[],
  day: number,
  ppm = PX_PER_MINUTE,
  shortest = SHORTEST_EVENT_MINUTES,
): DayLayout<StandardBox> {
  const cut = clusters(events, day, ppm, shortest, false);
  const timed: StandardBox[] = [];
  for (const cluster of cut.clusters) {
    const columnEnds: number[] = [];
    const placed = cluster.map((c) => {
      let column = columnEnds.findIndex((last) => last <= c.start);
      if (column < 0) column = columnEnds.push(c.end) - 1;
      else columnEnds[column] = c.end;
      return { c, column };
    });
    const columnCount = columnEnds.length;
    for (const { c, column } of placed) {
      timed.push({
        ...c.event,
        topPx: c.topPx,
        heightPx: c.heightPx,
        column,
        columnCount,
        leftPct: (column / columnCount) * 100,
        widthPct: 100 / columnCount,
      });
    }
  }
  return { allDay: cut.allDay, timed, pxPerMinute: ppm };
}

export function layoutDayLayered(
  events: readonly CalendarEventDto[],
  day: number,
  ppm = PX_PER_MINUTE,
  shortest = SHORTEST_EVENT_MINUTES,
): DayLayout<LayeredBox> {
  const cut = clusters(events, day, ppm, shortest, true);
  const timed: LayeredBox[] = [];
  for (const cluster of cut.clusters) {
    cluster.forEach((c, i) => {
      timed.push({
        ...c.event,
        topPx: c.topPx,
        heightPx: c.heightPx,
        stackIndex: i,
        stackCount: cluster.length,
        zIndex: i,
        offsetPx: LAYERED_OFFSET_PX * i,
      });
    });
  }
  return { allDay: cut.allDay, timed, pxPerMinute: ppm };
}

export interface WeekDay {
  dayStartEpoch: number;
  dateKey: string;
  layout: DayLayout<StandardBox> | DayLayout<LayeredBox>;
}

export function layoutWeek(
  events: readonly CalendarEventDto[],
  shownDay: number,
  mode: string,
): { startEpoch: number; days: WeekDay[]; pxPerMinute: number } {
  const startEpoch = startOfWeek(shownDay);
  const days = Array.from({ length: 7 }, (_, i) => {
    const dayStartEpoch = addLocalDays(startEpoch, i);
    return {
      dayStartEpoch,
      dateKey: localDateKey(dayStartEpoch),
      layout: mode === 'layered' ? layoutDayLayered(events, dayStartEpoch) : layoutDayStandard(events, dayStartEpoch),
    };
  });
  return { startEpoch, days, pxPerMinute: PX_PER_MINUTE };
}

export interface MonthChip {
  id: string;
  summary: string;
  all_day: boolean;
}

export interface MonthDay {
  dayStartEpoch: number;
  dateKey: string;
  dayOfMonth: number;
  inMonth: boolean;
  chips: MonthChip[];
  overflowCount: number;
  totalCount: number;
}

const byText = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

export function layoutMonth(
  events: readonly CalendarEventDto[],
  shownDay: number,
  maxChips = MONTH_CHIPS,
): { weeks: MonthDay[][] } {
  const first = startOfMonth(shownDay);
  const shown = dateAt(first);
  const lastDay = epochSeconds(
    new Date(shown.getFullYear(), shown.getMonth(), daysInMonth(shown.getFullYear(), shown.getMonth())),
  );
  const gridEnd = addLocalDays(startOfWeek(lastDay), 7);
  const days: MonthDay[] = [];
  for (let day = startOfWeek(first); day < gridEnd; day = addLocalDays(day, 1)) {
    const next = addLocalDays(day, 1);
    const key = localDateKey(day);
    const mine = events
      .filter((e) => allDayOn(e, key) || timedOnDay(e, day, next))
      .sort((a, b) => Number(b.all_day) - Number(a.all_day) || a.start_utc - b.start_utc || byText(a.id, b.id));
    const d = dateAt(day);
    days.push({
      dayStartEpoch: day,
      dateKey: key,
      dayOfMonth: d.getDate(),
      inMonth: d.getFullYear() === shown.getFullYear() && d.getMonth() === shown.getMonth(),
      chips: mine.slice(0, maxChips).map((e) => ({ id: e.id, summary: e.summary, all_day: e.all_day })),
      overflowCount: Math.max(0, mine.length - maxChips),
      totalCount: mine.length,
    });
  }
  const weeks: MonthDay[][] = [];
  for (let i = 0; i < days.length; i += 7) weeks.push(days.slice(i, i + 7));
  return { weeks };
}

// ── The list ("event" scale) ─────────────────────────────────────────────────────────────────

export function listOrder(events: readonly CalendarEventDto[]): CalendarEventDto[] {
  return [...events].sort((a, b) => a.start_utc - b.start_utc);
}

export function listIndex(ordered: readonly CalendarEventDto[], currentEventId: string | null): number {
  if (currentEventId === null) return 0;
  const i = ordered.findIndex((e) => e.id === currentEventId);
  return i < 0 ? 0 : i;
}

export function listLabel(ordered: readonly CalendarEventDto[], index: number): string {
  return ordered.length === 0 ? 'No appointments' : `Appointment ${index + 1} of ${ordered.length}`;
}

// ── Heading and the view drawn ───────────────────────────────────────────────────────────────

export function headingText(state: CurrentState, events: readonly CalendarEventDto[], locale?: Locale): string {
  const day = state.shownDay;
  if (day === null) return 'Loading…';
  switch (state.scale) {
    case 'week':
      return weekLabel(startOfWeek(day), locale);
    case 'month':
      return monthLabel(day, locale);
    case 'event': {
      const ordered = listOrder(events);
      return listLabel(ordered, listIndex(ordered, state.currentEventId));
    }
    case 'day':
      return longDate(day, locale);
    default:
      return state.scale;
  }
}

export type CalendarViewKind =
  'placeholder' | 'loading' | 'day-layered' | 'week-layered' | 'day' | 'week' | 'month' | 'list';

export function chooseView(placeholder: boolean, state: CurrentState): CalendarViewKind {
  if (placeholder) return 'placeholder';
  if (state.shownDay === null) return 'loading';
  const layered = state.layoutMode === 'layered';
  if (state.scale === 'day' && layered) return 'day-layered';
  if (state.scale === 'week' && layered) return 'week-layered';
  if (state.scale === 'day' && state.layoutMode === 'standard') return 'day';
  if (state.scale === 'week' && state.layoutMode === 'standard') return 'week';
  if (state.scale === 'month') return 'month';
  if (calendarScaleKind(state.scale) === 'sequence') return 'list';
  return 'loading';
}

/** The day a step of n periods leads to, or null when nothing is shown yet. */
export function steppedDay(scale: string, shownDay: number | null, n: number): number | null {
  if (shownDay === null) return null;
  if (scale === 'week') return addLocalDays(shownDay, 7 * n);
  if (scale === 'month') return addMonthsClamped(shownDay, n);
  return addLocalDays(shownDay, n);
}

/** The dialog's time label of an event. */
export function eventTimeLabel(e: Pick<CalendarEventDto, 'all_day' | 'start_utc' | 'tzid'>, locale?: Locale): string {
  if (e.all_day) return 'All day';
  if (typeof e.start_utc !== 'number') return '';
  const zone = timeZoneLabel(e.tzid);
  return zone === '' ? timeLabel(e.start_utc, locale) : `${timeLabel(e.start_utc, locale)} · ${zone}`;
}
