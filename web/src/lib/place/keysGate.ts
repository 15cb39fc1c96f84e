// The window holds the keys typed while this page starts (also when it starts again after its
// process ended) and hands them over once the page says it can take them: once it has shown the
// place it restores and given the keys back to what had them, the text with its caret where it was.
// Keys handed over sooner would reach a page that is not drawn yet, and be lost.

let markReady: () => void = () => {};
const ready = new Promise<void>((resolve) => {
  markReady = resolve;
});

/** Gives the window the function it asks, once the page has loaded, before it hands over the keys. */
export function installKeysGate(): void {
  if (typeof window === 'undefined') return;
  Object.defineProperty(window, '__quillstowKeysWhenReady', { value: () => ready, configurable: true });
}

/** The page can take keys now: the window hands over the ones it held. */
export function pageTakesKeys(): void {
  markReady();
}
