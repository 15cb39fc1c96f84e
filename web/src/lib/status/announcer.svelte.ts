// The page's live announcer: one polite and one assertive region, each holding one message that is
// cleared 150 ms after it was set, so that the same text set again is announced again.

export const ANNOUNCE_CLEAR_MS = 150;

export type Politeness = 'polite' | 'assertive';

class LiveRegions {
  polite = $state('');
  assertive = $state('');
  #timers: Record<Politeness, ReturnType<typeof setTimeout> | undefined> = { polite: undefined, assertive: undefined };

  set(region: Politeness, text: string): void {
    clearTimeout(this.#timers[region]);
    this[region] = text;
    this.#timers[region] = setTimeout(() => {
      this[region] = '';
      this.#timers[region] = undefined;
    }, ANNOUNCE_CLEAR_MS);
  }
}

export const liveRegions = new LiveRegions();

/** `polite` writes the polite region; any other politeness the assertive one. */
export function announce(text: string, politeness: string = 'polite'): void {
  liveRegions.set(politeness === 'polite' ? 'polite' : 'assertive', text);
}
