// The height an on-screen keyboard covers, from the visual viewport; 0 while the page is zoomed.

export function keyboardInsetNow(win: Window = window): number {
  const viewport = win.visualViewport;
  if (!viewport) return 0;
  if (viewport.scale && viewport.scale !== 1) return 0;
  return Math.max(0, win.innerHeight - viewport.height - viewport.offsetTop);
}

/** Reports the inset now and on every resize and scroll of the visual viewport; answers the stop function. */
export function keyboardInset(report: (pixels: number) => void, win: Window = window): () => void {
  const viewport = win.visualViewport;
  const update = () => report(keyboardInsetNow(win));
  update();
  if (!viewport) return () => {};
  viewport.addEventListener('resize', update);
  viewport.addEventListener('scroll', update);
  return () => {
    viewport.removeEventListener('resize', update);
    viewport.removeEventListener('scroll', update);
  };
}
