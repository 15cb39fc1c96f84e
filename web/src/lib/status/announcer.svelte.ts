// The page's live announcer: one polite and one assertive region, each holding one message that is
// cleared 150 ms after it was set, so that the same text set again is announced again.

import { tick } from 'svelte';

export const ANNOUNCE_CLEAR_MS = 150;

export type Politeness = 'polite' | 'assertive';

class LiveRegions {
  polite = $state('');
  assertive = $state('');
  #timers: Record<Politeness, ReturnType<typeof setTimeout> | undefined> = { polite: undefined, assertive: undefined };
  #sets: Record<Politeness, number> = { polite: 0, assertive: 0 };
  // What each region holds, kept apart from the reactive fields: `set` is called from effects, and
  // reading a region there would make the effect run again whenever the region changes.
  #shown: Record<Politeness, string> = { polite: '', assertive: '' };

  set(region: Politeness, text: string): void {
    clearTimeout(this.#timers[region]);
    const set = ++this.#sets[region];
    if (text !== '' && this.#shown[region] === text) {
      // The same text still shown would leave the region unchanged and go unannounced: the region
      // is emptied first and takes the text again once the page has drawn it empty.
      this.#write(region, '');
      void tick().then(() => {
        if (this.#sets[region] === set) this.#show(region, text);
      });
      return;
    }
    this.#show(region, text);
  }

  #show(region: Politeness, text: string): void {
    this.#write(region, text);
    this.#timers[region] = setTimeout(() => {
      this.#write(region, '');
      this.#timers[region] = undefined;
    }, ANNOUNCE_CLEAR_MS);
  }

  #write(region: Politeness, text: string): void {
    this.#shown[region] = text;
    this[region] = text;
  }
}

export const liveRegions = new LiveRegions();

/** `polite` writes the polite region; any other politeness the assertive one. */
export function announce(text: string, politeness: string = 'polite'): void {
  liveRegions.set(politeness === 'polite' ? 'polite' : 'assertive', text);
}
