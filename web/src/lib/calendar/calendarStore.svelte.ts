// The page's one holder of calendar events and its only caller of the calendar commands: the events
// of each calendar canvas (newest load wins), imports of dropped and picked iCalendar files as new
// calendar canvases, and one event's detail.
import { instanceRecords } from '../canvas/instanceRecords.svelte';
import { importWithDropRetry } from '../ipc/dropImport';
import type { CanvasPlacementRequest } from '../ipc/commands';
import { errorText, invokeCommand } from '../ipc/invoke';
import type { InstanceDto } from '../ipc/commands.gen';
import type { CalendarEventDto } from '../ipc/commands.gen';
import type { CalendarEventDetailDto, IcsImportReply } from '../ipc/commands.gen';

export const CALENDAR_MAX_WIDTH = 360;
export const CALENDAR_HEIGHT = 520;

export interface CalendarPlacement {
  x: number;
  y: number;
  /** The width available on the page; 0 or less when unknown. */
  maxWidth: number;
  zIndex?: number;
}

export type IngestOutcome = { ok: true; dto: IcsImportReply } | { ok: false; reason: string };
export type PickOutcome = { ok: true; cancelled: true } | IngestOutcome;

/** What the store needs of the canvas instances store. */
export interface InstanceReloader {
  loadByPage(page: string): Promise<unknown>;
  nextZIndex(page: string): number;
}

const EMPTY: readonly CalendarEventDto[] = Object.freeze([]);

export class CalendarStore {
  events = $state.raw<ReadonlyMap<string, CalendarEventDto[]>>(new Map());
  loaded = $state.raw<ReadonlyMap<string, true>>(new Map());
  lastError = $state<string | null>(null);
  #generations = new Map<string, number>();
  #instances: InstanceReloader;

  constructor(instances: InstanceReloader = instanceRecords) {
    this.#instances = instances;
  }

  eventsForInstance(id: string): readonly CalendarEventDto[] {
    return this.events.get(id) ?? EMPTY;
  }

  isLoaded(id: string): boolean {
    return this.loaded.get(id) === true;
  }

  async loadEvents(id: string): Promise<readonly CalendarEventDto[]> {
    const gen = (this.#generations.get(id) ?? 0) + 1;
    this.#generations.set(id, gen);
    try {
      const list = await invokeCommand('list_calendar_events', { req: { instance_id: id } });
      if (this.#generations.get(id) !== gen) return this.eventsForInstance(id);
      const events = Array.isArray(list) ? list : [];
      this.events = new Map(this.events).set(id, events);
      if (!this.isLoaded(id)) this.loaded = new Map(this.loaded).set(id, true);
      this.lastError = null;
      return events;
    } catch (e) {
      if (this.#generations.get(id) !== gen) return EMPTY;
      this.lastError = 'loadEvents: ' + errorText(e);
      return EMPTY;
    }
  }

  async loadEventDetail(eventId: string): Promise<CalendarEventDetailDto | null> {
    try {
      const detail = await invokeCommand('get_calendar_event_detail', { req: { event_id: eventId } });
      this.lastError = null;
      return detail ?? null;
    } catch (e) {
      this.lastError = 'loadEventDetail: ' + errorText(e);
      return null;
    }
  }

  /** The new canvas's rectangle and the rest of an import request. */
  newCanvasRequest(page: string, placement: CalendarPlacement): CanvasPlacementRequest {
    const width =
      placement.maxWidth > 0 && placement.maxWidth < CALENDAR_MAX_WIDTH ? placement.maxWidth : CALENDAR_MAX_WIDTH;
    return {
      page_id: page,
      x: Math.round(placement.x),
      y: Math.round(placement.y),
      width: Math.round(width),
      height: CALENDAR_HEIGHT,
      z_index: placement.zIndex ?? this.#instances.nextZIndex(page),
      settings: '{}',
    };
  }

  async ingestIcs(path: string, page: string, placement: CalendarPlacement): Promise<IngestOutcome> {
    const req = { path, ...this.newCanvasRequest(page, placement) };
    const outcome = await importWithDropRetry(() => invokeCommand('add_ics', { req }));
    return this.#finish('ingestIcs', page, outcome);
  }

  async pickIcs(page: string, placement: CalendarPlacement): Promise<PickOutcome> {
    let reply: IcsImportReply | null;
    try {
      reply = await invokeCommand('pick_ics', { req: this.newCanvasRequest(page, placement) });
    } catch (e) {
      return this.#finish('pickIcs', page, { ok: false, reason: errorText(e) });
    }
    if (reply === null || reply === undefined) return { ok: true, cancelled: true };
    return this.#finish('pickIcs', page, { ok: true, dto: reply });
  }

  async #finish(op: string, page: string, outcome: IngestOutcome): Promise<IngestOutcome> {
    if (!outcome.ok) {
      this.lastError = `${op}: ${outcome.reason}`;
      return outcome;
    }
    // The reload reports its own failures in the instances store; it never fails the import.
    try {
      await this.#instances.loadByPage(page);
    } catch {
      /* reported there */
    }
    await this.loadEvents(outcome.dto.instance.id);
    this.lastError = null;
    return outcome;
  }

  /** Drops a deleted canvas's events and loaded flag. */
  forget(id: string): void {
    const events = new Map(this.events);
    events.delete(id);
    this.events = events;
    const loaded = new Map(this.loaded);
    loaded.delete(id);
    this.loaded = loaded;
    // A load still on its way for the canvas must not bring its events back.
    this.#generations.set(id, (this.#generations.get(id) ?? 0) + 1);
  }
}

export const calendarStore = new CalendarStore();
