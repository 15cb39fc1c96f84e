// What the calendar browser tests share: iCalendar files written for a test, calendars placed on
// the page through the native picker's seam, the stored settings and events read with sqlite3, and
// the session's browser context with a fixed time zone and locale.
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Locator } from 'playwright-core';
import { BRIDGE, bridgeCall, sqliteJson, start, type Session } from './harness';
import { call, contentBox } from './canvasSupport';

export interface IcsEvent {
  summary: string;
  /** YYYYMMDDTHHMMSS (a floating time, stored as UTC) or YYYYMMDD for an all-day event. */
  start: string;
  end: string;
  tzid?: string;
  location?: string;
}

let uid = 0;

/** Writes an iCalendar file with the events and answers its path. */
export function writeIcs(folder: string, name: string, events: IcsEvent[]): string {
  const stamp = (prop: string, value: string, tzid?: string) =>
    value.length === 8 ? `${prop};VALUE=DATE:${value}` : tzid ? `${prop};TZID=${tzid}:${value}` : `${prop}:${value}`;
  const lines = ['BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//Quillstow tests//EN'];
  for (const e of events) {
    lines.push(
      'BEGIN:VEVENT',
      `UID:test-${++uid}@quillstow.invalid`,
      'DTSTAMP:20260101T000000Z',
      stamp('DTSTART', e.start, e.tzid),
      stamp('DTEND', e.end, e.tzid),
      `SUMMARY:${e.summary}`,
    );
    if (e.location) lines.push(`LOCATION:${e.location}`);
    lines.push('END:VEVENT');
  }
  lines.push('END:VCALENDAR');
  const path = join(folder, name);
  writeFileSync(path, lines.join('\r\n') + '\r\n');
  return path;
}

/** Places a calendar from the file through `pick_ics` with the dialog's answer set beforehand. */
export async function seedCalendar(
  s: Session,
  pageId: string,
  path: string,
  at: { x: number; y: number; width?: number; height?: number; settings?: string },
): Promise<string> {
  await bridgeCall(s, BRIDGE.dialog, { answer: path });
  const reply = (await call(s, 'pick_ics', {
    page_id: pageId,
    x: at.x,
    y: at.y,
    width: at.width ?? 360,
    height: at.height ?? 520,
    z_index: 0,
    settings: at.settings ?? '{}',
  })) as { instance: { id: string } };
  return reply.instance.id;
}

export async function calendarSession(context: { timezoneId?: string; hasTouch?: boolean } = {}): Promise<Session> {
  return start({
    server: 'bridge',
    context: { locale: 'en-US', timezoneId: context.timezoneId ?? 'UTC', hasTouch: context.hasTouch ?? false },
  });
}

/** A stored settings key of a canvas, as sqlite3 reads it. */
export function storedSetting(db: string, id: string, key: string): unknown {
  const rows = sqliteJson(db, `SELECT settings ->> '$.${key}' AS v FROM canvas_instances WHERE id = '${id}'`) as {
    v: unknown;
  }[];
  return rows[0]?.v;
}

export function eventCount(db: string, id: string): number {
  return (
    sqliteJson(db, `SELECT count(*) AS n FROM calendar_events WHERE instance_id = '${id}'`) as { n: number }[]
  )[0]!.n;
}

export function calendarIds(db: string, pageId: string): string[] {
  return (
    sqliteJson(
      db,
      `SELECT id FROM canvas_instances WHERE page_id = '${pageId}' AND kind = 'calendar' ORDER BY created_at, rowid`,
    ) as { id: string }[]
  ).map((r) => r.id);
}

export const scrollArea = (cal: Locator): Locator => cal.locator('.cal-scroll');

/** Clicks the canvas near its top left corner (the hour gutter or a heading), away from any event. */
export async function selectCalendar(cal: Locator, modifiers: ('Shift' | 'Control')[] = []): Promise<void> {
  // The locator's own click scrolls the point into the page pane and checks that the calendar is
  // what it hits: the toolbar above the pane grows with the page's buttons and can hide its top.
  await cal.click({ position: { x: 14, y: 40 }, modifiers });
}

/** n half-hour meetings on the day (YYYYMMDD), one an hour from 9:00. */
export const meetings = (n: number, day: string): IcsEvent[] =>
  Array.from({ length: n }, (_, i) => ({
    summary: `Meeting ${i + 1}`,
    start: `${day}T${String(9 + i).padStart(2, '0')}0000`,
    end: `${day}T${String(9 + i).padStart(2, '0')}3000`,
  }));

/** How many events the file holds, as grep counts them. */
export const vevents = (path: string) =>
  Number(execFileSync('grep', ['-c', 'BEGIN:VEVENT', path], { encoding: 'utf8' }).trim());

/** Drops the paths at (100, 80) page pixels of the page content; answers the content's width in page pixels. */
export async function dropOnContent(s: Session, paths: string[], record = true): Promise<number> {
  // The page content is zoomed: (100, 80) page pixels lie that many times its zoom from its corner.
  const rect = await contentBox(s.page);
  const ratio = await s.page.evaluate(() => window.devicePixelRatio);
  await bridgeCall(s, BRIDGE.drop, {
    paths,
    x: (rect.x + 100 * rect.zoom) * ratio,
    y: (rect.y + 80 * rect.zoom) * ratio,
    ...(record ? {} : { record: false }),
  });
  return rect.width / rect.zoom;
}
