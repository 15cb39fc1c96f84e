// Copying text from a table canvas: through a hidden text area and the document's copy command,
// which works in the window without a clipboard permission; the focus goes back where it was.
export function copyText(text: string): boolean {
  const back = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  const area = document.createElement('textarea');
  area.value = text;
  area.readOnly = true;
  area.style.position = 'fixed';
  area.style.opacity = '0';
  document.body.appendChild(area);
  area.select();
  let ok = false;
  try {
    ok = document.execCommand('copy');
  } catch {
    ok = false;
  }
  area.remove();
  back?.focus({ preventScroll: true });
  return ok;
}
