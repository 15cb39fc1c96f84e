// Closes a popover on a press outside it (its own opening button, found by `buttonSelector`, excepted).

export function onPressOutside(panel: () => HTMLElement | null, buttonSelector: string, close: () => void): () => void {
  const away = (event: PointerEvent) => {
    const target = event.target instanceof Element ? event.target : null;
    if (target && (panel()?.contains(target) || target.closest(buttonSelector))) return;
    close();
  };
  document.addEventListener('pointerdown', away, true);
  return () => document.removeEventListener('pointerdown', away, true);
}
