// The page-wide notice queue: at most eight notices, the first one shown, repeats counted, one ask
// notice at a time, and the shown notice dismissed after the `notice_duration` setting's time.
import { announce } from './announcer.svelte';

export type NoticeTone = 'error' | 'ask';

export interface Notice {
  id: number;
  text: string;
  tone: NoticeTone;
  count: number;
  key?: string;
}

export const NOTICE_QUEUE_MAX = 8;
export const NOTICE_DEFAULT_MS = 8000;

/** Shown time for a `notice_duration` value; null means until dismissed. */
export function noticeDurationMs(setting: unknown): number | null {
  switch (setting) {
    case 'short':
      return 4000;
    case 'long':
      return 15000;
    case 'until_dismissed':
      return null;
    default:
      return NOTICE_DEFAULT_MS;
  }
}

function afterNextFrame(run: () => void): void {
  // The timer starts once the notice has been drawn: after the next frame and a zero delay.
  const frame =
    typeof requestAnimationFrame === 'function' ? requestAnimationFrame : (f: () => void) => setTimeout(f, 16);
  frame(() => setTimeout(run, 0));
}

class NoticeQueue {
  items = $state<Notice[]>([]);
  /** The duration source; AppRoot connects it to the `notice_duration` setting. */
  #duration: () => number | null = () => NOTICE_DEFAULT_MS;
  #nextId = 1;
  #shownTicket = 0;

  get shown(): Notice | null {
    return this.items[0] ?? null;
  }

  get waiting(): number {
    return Math.max(0, this.items.length - 1);
  }

  connectDuration(source: () => number | null): void {
    this.#duration = source;
  }

  push(rawText: string, tone: NoticeTone = 'error', key?: string): void {
    const text = rawText.trim();
    if (text === '') {
      this.dismiss();
      return;
    }
    if (tone === 'ask') {
      this.items = this.#trimmed([
        { id: this.#nextId++, text, tone, count: 1, key },
        ...this.items.filter((n) => n.tone !== 'ask'),
      ]);
      this.#restartTimer();
      return;
    }
    const same =
      key !== undefined
        ? this.items.findIndex((n) => n.key === key)
        : this.items.findIndex((n) => n.key === undefined && n.tone === tone && n.text === text);
    if (same >= 0) {
      const old = this.items[same]!;
      const updated = key !== undefined ? { ...old, text } : { ...old, count: old.count + 1 };
      this.items = this.items.map((n, i) => (i === same ? updated : n));
      if (same === 0) this.#restartTimer();
      return;
    }
    const next = this.#trimmed([...this.items, { id: this.#nextId++, text, tone, count: 1, key }]);
    this.items = next;
    if (next.length === 1) this.#restartTimer();
  }

  dismiss(): void {
    if (this.items.length === 0) return;
    this.items = this.items.slice(1);
    if (this.items.length > 0) this.#restartTimer();
    else this.#shownTicket++;
  }

  has(key: string): boolean {
    return this.items.some((n) => n.key === key);
  }

  clearAsks(): void {
    const head = this.items[0];
    this.items = this.items.filter((n) => n.tone !== 'ask');
    if (head && head.tone === 'ask' && this.items.length > 0) this.#restartTimer();
  }

  /** Over the limit, the oldest waiting notice goes; never the shown one, never an ask. */
  #trimmed(list: Notice[]): Notice[] {
    if (list.length <= NOTICE_QUEUE_MAX) return list;
    const oldest = list.findIndex((n, i) => i > 0 && n.tone !== 'ask');
    return oldest > 0 ? list.filter((_, i) => i !== oldest) : list;
  }

  #restartTimer(): void {
    const ticket = ++this.#shownTicket;
    const ms = this.#duration();
    if (ms === null) return;
    afterNextFrame(() => {
      if (ticket !== this.#shownTicket) return;
      setTimeout(() => {
        // A timer of an earlier shown notice does nothing.
        if (ticket === this.#shownTicket) this.dismiss();
      }, ms);
    });
  }
}

export const notices = new NoticeQueue();

export function pushNotice(text: string, tone: NoticeTone = 'error', key?: string): void {
  notices.push(text, tone, key);
}

/** The page's error notice: announced assertively, then queued. */
export function showError(text: string, key?: string): void {
  announce(text, 'assertive');
  notices.push(text, 'error', key);
}

/** A question or a call to action: announced assertively, then shown at once. */
export function showAsk(text: string): void {
  announce(text, 'assertive');
  notices.push(text, 'ask');
}

export function dismissNotice(): void {
  notices.dismiss();
}

export function hasNotice(key: string): boolean {
  return notices.has(key);
}

export function clearAskNotices(): void {
  notices.clearAsks();
}
