// The contrast of a custom frame colour with the surface it is painted on, and the colour the
// frame is painted with while render corrections are on (they are off while the application
// shows true stored values).
import { contrastRatio, parseHexColour, readableColour, READABLE_CONTRAST, type Rgb } from '../theme/contrast';

export function renderCorrectionsOn(app: { show_true_stored_values?: boolean } | null): boolean {
  return app?.show_true_stored_values !== true;
}

/** The low-contrast warning for a custom colour, or null when it reads well (or is a token). */
export function frameContrastWarning(colour: string, surface: Rgb | null, corrections: boolean): string | null {
  const rgb = colour.startsWith('#') ? parseHexColour(colour) : null;
  if (rgb === null || surface === null) return null;
  const ratio = contrastRatio(rgb, surface);
  if (ratio >= READABLE_CONTRAST) return null;
  const shown = ratio.toFixed(1);
  if (!corrections)
    return `⚠ Low contrast (${shown}:1, below 3:1). Render corrections are off, so the frame is painted exactly as chosen.`;
  return `⚠ Low contrast (${shown}:1, below 3:1). It is painted as ${readableColour(colour, surface)} so the frame stays visible; the colour you chose is kept.`;
}

/** The colour the frame is painted with. */
export function paintedFrameColour(colour: string, surface: Rgb | null, corrections: boolean): string {
  if (!colour.startsWith('#') || surface === null || !corrections) return colour;
  return readableColour(colour, surface);
}
