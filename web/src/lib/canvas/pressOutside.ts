// Closes a popover or menu on a press outside it (its own opening button excepted: found by a
// selector, or the element itself).

export function onPressOutside(
  panel: () => HTMLElement | null,
  opener: string | (() => HTMLElement | null | undefined),
  close: () => void,
): () => void {
  const onOpener = (target: Element) =>
    typeof opener === 'string' ? target.closest(opener) !== null : (opener()?.contains(target) ?? false);
  const away = (event: PointerEvent) => {
    const target = event.target instanceof Element ? event.target : null;
    if (target && (panel()?.contains(target) || onOpener(target))) return;
    close();
  };
  document.addEventListener('pointerdown', away, true);
  return () => document.removeEventListener('pointerdown', away, true);
}
