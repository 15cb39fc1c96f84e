// The window holds the keys typed while this page starts (also when it starts again after its
// process ended) and hands them over once the page says it can take them: once it has shown the
// place it restores and given the keys back to what had them, the text with its caret where it was,
// and its quit flow listens. Keys handed over sooner would reach a page that is not drawn yet, and
// be lost.

let markReady: () => void = () => {};
const ready = new Promise<void>((resolve) => {
  markReady = resolve;
});

/** Gives the window the function it asks, once the page has loaded, before it hands over the keys. */
export function installKeysGate(): void {
  if (typeof window === 'undefined') return;
  Object.defineProperty(window, '__quillstowKeysWhenReady', { value: () => ready, configurable: true });
}

let placeShown = false;
let quitFlowListens = false;

function settle(): void {
  if (placeShown && quitFlowListens) markReady();
}

/** The page can take keys now: the window hands over the ones it held. */
export function pageTakesKeys(): void {
  placeShown = true;
  settle();
}

/**
 * The quit flow listens for the window's close request (or the page has none to install). The keys
 * the window held can include Ctrl+Q, which asks that flow once the page has seen it: they wait
 * for it too.
 */
export function pageTakesCloseRequests(): void {
  quitFlowListens = true;
  settle();
}
