// The calendar's pure functions, run in three time zones: the layout cases as one table, the
// settings record, labels in en-US, and the local day arithmetic for every day of 2024 to 2027
// judged by Python's zoneinfo.
import { execFileSync } from 'node:child_process';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  addLocalDays,
  addMonthsClamped,
  localDateKey,
  startOfLocalDay,
  startOfWeek,
  utcDateKey,
  weekLabel,
} from '../../src/lib/calendar/localDates';
import {
  chooseView,
  currentState,
  defaultShownDay,
  earliestEventDay,
  earliestEventMinute,
  eventTimeLabel,
  headingText,
  layoutDayLayered,
  layoutDayStandard,
  layoutMonth,
  layoutWeek,
  listIndex,
  listLabel,
  listOrder,
  minuteForScrollOffset,
  scrollTopForMinute,
  steppedDay,
} from '../../src/lib/calendar/layout';
import { mergeCalendarSettings, parseCalendarSettings } from '../../src/lib/calendar/calendarSettings';
import type { CalendarEventDto } from '../../src/lib/ipc/commands.gen';

const ZONES = ['America/New_York', 'Europe/Berlin', 'Pacific/Auckland'] as const;

/** Local wall-clock time in the zone under test, as Unix seconds. */
const local = (y: number, mo: number, d: number, h = 0, mi = 0) => new Date(y, mo - 1, d, h, mi).getTime() / 1000;

let n = 0;
function ev(start: number, end: number, extra: Partial<CalendarEventDto> = {}): CalendarEventDto {
  n++;
  return {
    id: `e${String(n).padStart(3, '0')}`,
    instance_id: 'c',
    uid: null,
    summary: `Event ${n}`,
    location: '',
    description: '',
    start_utc: start,
    end_utc: end,
    all_day: false,
    tzid: null,
    created_at: 0,
    updated_at: 0,
    ...extra,
  };
}

// Python's zoneinfo: for every day, its local midnight, its local noon and the midnight of its Sunday.
const JUDGE = `
import json, sys
from datetime import date, datetime, timedelta
from zoneinfo import ZoneInfo
out = {}
for z in sys.argv[1:]:
    tz = ZoneInfo(z)
    rows = []
    d = date(2024, 1, 1)
    while d <= date(2028, 1, 1):
        ts = lambda x, h=0: int(datetime(x.year, x.month, x.day, h, tzinfo=tz).timestamp())
        sunday = d - timedelta(days=(d.weekday() + 1) % 7)
        rows.append([d.isoformat(), ts(d), ts(d, 12), ts(sunday)])
        d += timedelta(days=1)
    out[z] = rows
print(json.dumps(out))
`;
const judged = JSON.parse(execFileSync('python3', ['-c', JUDGE, ...ZONES], { encoding: 'utf8' })) as Record<
  string,
  [string, number, number, number][]
>;

const savedTz = process.env.TZ;
afterAll(() => {
  if (savedTz === undefined) delete process.env.TZ;
  else process.env.TZ = savedTz;
});

describe.each(ZONES)('in %s', (zone) => {
  beforeAll(() => {
    process.env.TZ = zone;
  });

  it('runs in the zone', () => {
    expect(Intl.DateTimeFormat().resolvedOptions().timeZone).toBe(zone);
  });

  it('startOfLocalDay, addLocalDays and startOfWeek agree with zoneinfo on every day of 2024 to 2027', () => {
    const rows = judged[zone]!;
    const wrong: string[] = [];
    for (let i = 0; i + 1 < rows.length; i++) {
      const [key, midnight, noon, sunday] = rows[i]!;
      const [, nextMidnight, nextNoon] = rows[i + 1]!;
      const checks: [string, number, number][] = [
        ['startOfLocalDay(midnight)', startOfLocalDay(midnight), midnight],
        ['startOfLocalDay(noon)', startOfLocalDay(noon), midnight],
        ['startOfLocalDay(last second)', startOfLocalDay(nextMidnight - 1), midnight],
        ['addLocalDays(midnight, 1)', addLocalDays(midnight, 1), nextMidnight],
        ['addLocalDays(noon, 1)', addLocalDays(noon, 1), nextNoon],
        ['addLocalDays(next midnight, -1)', addLocalDays(nextMidnight, -1), midnight],
        ['startOfWeek(noon)', startOfWeek(noon), sunday],
      ];
      if (i + 7 < rows.length) checks.push(['addLocalDays(midnight, 7)', addLocalDays(midnight, 7), rows[i + 7]![1]]);
      for (const [what, got, want] of checks) if (got !== want) wrong.push(`${key} ${what}: ${got} != ${want}`);
      if (localDateKey(noon) !== key) wrong.push(`${key} localDateKey: ${localDateKey(noon)}`);
    }
    expect(wrong.slice(0, 10)).toEqual([]);
  });

  it('lays out the cases of a day, a week and a month', () => {
    const day = local(2026, 3, 10);
    const next = addLocalDays(day, 1);

    // Two overlapping events share a cluster in two columns; a third starts a new full-width one.
    const a = ev(local(2026, 3, 10, 9), local(2026, 3, 10, 10));
    const b = ev(local(2026, 3, 10, 9, 30), local(2026, 3, 10, 10, 30));
    const c = ev(local(2026, 3, 10, 10, 30), local(2026, 3, 10, 11));
    const std = layoutDayStandard([c, b, a], day).timed;
    expect(std.map((e) => [e.id, e.topPx, e.column, e.columnCount, e.leftPct, e.widthPct])).toEqual([
      [a.id, 540 * 0.7, 0, 2, 0, 50],
      [b.id, 570 * 0.7, 1, 2, 50, 50],
      [c.id, 630 * 0.7, 0, 1, 0, 100],
    ]);

    // Five minutes are drawn twenty high but cluster as five.
    const short = ev(local(2026, 3, 10, 9), local(2026, 3, 10, 9, 5));
    const after = ev(local(2026, 3, 10, 9, 10), local(2026, 3, 10, 9, 40));
    const shortDay = layoutDayStandard([short, after], day).timed;
    expect(shortDay.map((e) => [e.heightPx, e.columnCount])).toEqual([
      [20 * 0.7, 1],
      [30 * 0.7, 1],
    ]);

    // 22:00 to 02:00 shows on both days, cut at midnight.
    const late = ev(local(2026, 3, 10, 22), local(2026, 3, 11, 2));
    const first = layoutDayStandard([late], day).timed;
    const second = layoutDayStandard([late], next).timed;
    expect(first.map((e) => [e.topPx, e.heightPx])).toEqual([
      [22 * 60 * 0.7, ((next - local(2026, 3, 10, 22)) / 60) * 0.7],
    ]);
    expect(second.map((e) => [e.topPx, e.heightPx])).toEqual([[0, ((local(2026, 3, 11, 2) - next) / 60) * 0.7]]);

    // A zero-length event is a 20-minute box; one exactly at the day's end belongs to the next day.
    const noon = ev(local(2026, 3, 10, 12), local(2026, 3, 10, 12));
    const atEnd = ev(next, next);
    expect(layoutDayStandard([noon, atEnd], day).timed.map((e) => [e.id, e.topPx, e.heightPx])).toEqual([
      [noon.id, 720 * 0.7, 14],
    ]);
    expect(layoutDayStandard([noon, atEnd], next).timed.map((e) => [e.id, e.topPx])).toEqual([[atEnd.id, 0]]);

    // Layered: the stack follows start, end and then id.
    const l1 = ev(local(2026, 3, 10, 9), local(2026, 3, 10, 10), { id: 'zz' });
    const l2 = ev(local(2026, 3, 10, 9), local(2026, 3, 10, 10), { id: 'aa' });
    const layered = layoutDayLayered([l1, l2], day).timed;
    expect(layered.map((e) => [e.id, e.stackIndex, e.stackCount, e.zIndex, e.offsetPx])).toEqual([
      ['aa', 0, 2, 0, 0],
      ['zz', 1, 2, 1, 14],
    ]);

    // An all-day event starting 00:00 UTC on 5 March is on 5 March only, however late it ends.
    const allDay = ev(Date.UTC(2026, 2, 5) / 1000, Date.UTC(2026, 2, 20) / 1000, { all_day: true });
    for (const [d, count] of [
      [4, 0],
      [5, 1],
      [6, 0],
    ] as const)
      expect(layoutDayStandard([allDay], local(2026, 3, d)).allDay).toHaveLength(count);
    const week = layoutWeek([allDay], local(2026, 3, 5, 15), 'standard');
    expect(localDateKey(week.startEpoch)).toBe('2026-03-01');
    expect(week.days.filter((d) => d.layout.allDay.length > 0).map((d) => d.dateKey)).toEqual(['2026-03-05']);
    const march = layoutMonth([allDay], local(2026, 3, 17));
    expect(
      march.weeks
        .flat()
        .filter((d) => d.totalCount > 0)
        .map((d) => d.dateKey),
    ).toEqual(['2026-03-05']);

    // February 2026 starts on a Sunday and fills exactly four rows; August 2026 needs six.
    const feb = layoutMonth([], local(2026, 2, 14));
    expect(feb.weeks).toHaveLength(4);
    expect(feb.weeks[0]![0]!.dateKey).toBe('2026-02-01');
    expect(feb.weeks.flat().every((d) => d.inMonth)).toBe(true);
    const aug = layoutMonth([], local(2026, 8, 14));
    expect(aug.weeks).toHaveLength(6);
    expect([aug.weeks[0]![0]!.dateKey, aug.weeks[0]![0]!.inMonth, aug.weeks[5]![6]!.dateKey]).toEqual([
      '2026-07-26',
      false,
      '2026-09-05',
    ]);

    // Five events on one day: three chips (the all-day one first) and two more.
    const five = [
      ev(local(2026, 8, 12, 8), local(2026, 8, 12, 9)),
      ev(local(2026, 8, 12, 7), local(2026, 8, 12, 8)),
      ev(local(2026, 8, 12, 10), local(2026, 8, 12, 11)),
      ev(local(2026, 8, 12, 11), local(2026, 8, 12, 12)),
      ev(Date.UTC(2026, 7, 12) / 1000, Date.UTC(2026, 7, 13) / 1000, { all_day: true }),
    ];
    const cell = aug.weeks.flat().find((d) => d.dateKey === '2026-08-12')!;
    expect(cell).toMatchObject({ dayOfMonth: 12, inMonth: true });
    const busy = layoutMonth(five, local(2026, 8, 1))
      .weeks.flat()
      .find((d) => d.dateKey === '2026-08-12')!;
    expect(busy.chips.map((c) => c.id)).toEqual([five[4]!.id, five[1]!.id, five[0]!.id]);
    expect([busy.overflowCount, busy.totalCount]).toEqual([2, 5]);
  });

  it('steps months clamped, weeks by seven days and finds the earliest event', () => {
    for (const year of [2026, 2028]) {
      const jan31 = local(year, 1, 31, 9, 15);
      const feb = addMonthsClamped(jan31, 1);
      const lastFeb = year === 2028 ? 29 : 28;
      expect([localDateKey(feb), new Date(feb * 1000).getHours(), new Date(feb * 1000).getMinutes()]).toEqual([
        `${year}-02-${lastFeb}`,
        9,
        15,
      ]);
      expect(localDateKey(addMonthsClamped(feb, 1))).toBe(`${year}-03-${lastFeb}`);
      expect(localDateKey(steppedDay('month', jan31, 1)!)).toBe(`${year}-02-${lastFeb}`);
      expect(localDateKey(addMonthsClamped(jan31, -2))).toBe(`${year - 1}-11-30`);
    }
    const weekStep = steppedDay('week', local(2026, 3, 22), 1)!;
    expect(weekStep).toBe(local(2026, 3, 29));
    expect(steppedDay('day', null, 1)).toBeNull();

    const events = [ev(local(2026, 5, 3, 8, 10), local(2026, 5, 3, 9)), ev(local(2026, 5, 4, 7), local(2026, 5, 4, 8))];
    expect(earliestEventDay(events)).toBe(local(2026, 5, 3));
    expect(earliestEventMinute(events)).toBe(490);
    expect([earliestEventDay([]), earliestEventMinute([])]).toEqual([null, null]);
    expect([
      defaultShownDay(false, events, 1),
      defaultShownDay(true, events, 1),
      defaultShownDay(true, [], 77),
    ]).toEqual([null, local(2026, 5, 3), 77]);
  });

  it('labels weeks, times and events in en-US', () => {
    expect(weekLabel(startOfWeek(local(2026, 1, 31, 12)), 'en-US')).toBe('Jan 25 \u2013 31, 2026');
    expect(weekLabel(local(2025, 12, 28), 'en-US')).toBe('Dec 28, 2025 \u2013 Jan 3, 2026');
    expect(weekLabel(local(2026, 3, 29), 'en-US')).toBe('Mar 29 \u2013 Apr 4, 2026');
    const timed = { all_day: false, start_utc: local(2026, 3, 10, 14, 5), tzid: 'Europe/Paris' };
    expect(eventTimeLabel(timed, 'en-US')).toMatch(/^2:05\sPM · Europe\/Paris$/);
    expect(eventTimeLabel({ ...timed, tzid: null }, 'en-US').endsWith('PM')).toBe(true);
    expect(eventTimeLabel({ ...timed, all_day: true }, 'en-US')).toBe('All day');
    expect(utcDateKey(Date.UTC(2026, 2, 5) / 1000)).toBe('2026-03-05');
  });
});

describe('settings, scroll positions, the list and the chosen view', () => {
  it.each([
    ['[1,2]', {}],
    ['null', {}],
    ['not json', {}],
    ['{"scale":"year","displayMinuteOfDay":1440}', {}],
    ['{"displayMinuteOfDay":-1}', {}],
    [
      '{"displayMinuteOfDay":1439.4,"displayDayEpoch":100.5,"placeholder":true}',
      { displayMinuteOfDay: 1439, displayDayEpoch: 101, placeholder: true },
    ],
    [
      '{"displayDayEpoch":-100.5,"scale":"month","layoutMode":"layered","displayEventId":"x"}',
      { displayDayEpoch: -100, scale: 'month', layoutMode: 'layered', displayEventId: 'x' },
    ],
    ['{"displayEventId":"","placeholder":"yes","layoutMode":"stacked"}', {}],
  ])('parses %s', (text, differences) => {
    const defaults = {
      displayDayEpoch: null,
      scale: 'day',
      layoutMode: 'standard',
      placeholder: false,
      displayMinuteOfDay: null,
      displayEventId: null,
      other: [],
    };
    expect(parseCalendarSettings(text)).toEqual({ ...defaults, ...differences });
  });

  it.each([
    [
      '{"hidden":true,"scale":"week"}',
      { scale: 'month' },
      '{"hidden":true,"displayDayEpoch":null,"scale":"month","layoutMode":"standard","placeholder":false,"displayMinuteOfDay":null,"displayEventId":null}',
    ],
    [
      '{"displayMinuteOfDay":30,"a":1,"b":{"c":[2]}}',
      { displayMinuteOfDay: 600.5, displayDayEpoch: null },
      '{"a":1,"b":{"c":[2]},"displayDayEpoch":null,"scale":"day","layoutMode":"standard","placeholder":false,"displayMinuteOfDay":601,"displayEventId":null}',
    ],
    [
      '[]',
      { displayEventId: 'e1' },
      '{"displayDayEpoch":null,"scale":"day","layoutMode":"standard","placeholder":false,"displayMinuteOfDay":null,"displayEventId":"e1"}',
    ],
    // Changed values are not validated.
    [
      '{}',
      { scale: 'year' },
      '{"displayDayEpoch":null,"scale":"year","layoutMode":"standard","placeholder":false,"displayMinuteOfDay":null,"displayEventId":null}',
    ],
  ])('merges %s with %j', (text, changes, want) => {
    expect(mergeCalendarSettings(text, changes)).toBe(want);
  });

  it('turns minutes into scroll offsets and back', () => {
    expect(scrollTopForMinute(490, 30, 10_000)).toBeCloseTo(322, 9);
    expect(scrollTopForMinute(490, 30, 200)).toBe(200);
    expect(scrollTopForMinute(540, 0, 10_000)).toBeCloseTo(378, 9);
    expect([
      scrollTopForMinute(null, 0, 100),
      scrollTopForMinute(NaN, 0, 100),
      scrollTopForMinute(10, 30, 100),
      scrollTopForMinute(10, 0, -5),
    ]).toEqual([0, 0, 0, 0]);
    expect([
      minuteForScrollOffset(420),
      minuteForScrollOffset(378),
      minuteForScrollOffset(5000),
      minuteForScrollOffset(-3),
      minuteForScrollOffset(NaN),
    ]).toEqual([600, 540, 1439, 0, 0]);
  });

  it('orders the list, finds its current card and draws the chosen view', () => {
    const a = ev(300, 400);
    const b = ev(100, 200);
    const c = ev(300, 350);
    const ordered = listOrder([a, b, c]);
    expect(ordered.map((e) => e.id)).toEqual([b.id, a.id, c.id]);
    expect([listIndex(ordered, a.id), listIndex(ordered, 'gone'), listIndex(ordered, null)]).toEqual([1, 0, 0]);
    expect([listLabel(ordered, 1), listLabel([], 0)]).toEqual(['Appointment 2 of 3', 'No appointments']);

    const settings = parseCalendarSettings('{"scale":"week"}');
    const loading = currentState({}, settings, false, [], 1000);
    expect([chooseView(false, loading), headingText(loading, [])]).toEqual(['loading', 'Loading…']);
    const chosen = currentState({ scale: 'event', eventId: c.id }, settings, true, [a, b, c], 1000);
    expect([chooseView(false, chosen), headingText(chosen, [a, b, c]), chooseView(true, chosen)]).toEqual([
      'list',
      'Appointment 3 of 3',
      'placeholder',
    ]);
    expect(chooseView(false, { ...chosen, scale: 'week', layoutMode: 'layered' })).toBe('week-layered');
    expect(chooseView(false, { ...chosen, scale: 'month' })).toBe('month');
    expect(chooseView(false, { ...chosen, scale: 'year' })).toBe('loading');
  });
});
