// What the browser painted, read back: a screenshot of a region decoded by the browser itself (in a
// blank page of the same context, so the page under test is left alone, or in the page itself where
// another page would take the window's focus), and the WCAG contrast of two painted colours.
import type { Page } from 'playwright-core';

export type Rgb = [number, number, number];

export interface Painted {
  width: number;
  height: number;
  at(x: number, y: number): Rgb;
}

type Clip = { x: number; y: number; width: number; height: number };

function painted({ width, height, data }: { width: number; height: number; data: number[] }): Painted {
  return {
    width,
    height,
    at: (x, y) => {
      const i = (Math.round(y) * width + Math.round(x)) * 4;
      return [data[i]!, data[i + 1]!, data[i + 2]!];
    },
  };
}

/** The pixels painted in `clip` (client pixels of the page). */
export async function paintedPixels(page: Page, clip: Clip): Promise<Painted> {
  const png = await page.screenshot({ clip, animations: 'disabled', caret: 'hide' });
  const reader = await page.context().newPage();
  try {
    return painted(
      await reader.evaluate(async (base64) => {
        const image = new Image();
        image.src = 'data:image/png;base64,' + base64;
        await image.decode();
        const canvas = document.createElement('canvas');
        canvas.width = image.naturalWidth;
        canvas.height = image.naturalHeight;
        const context = canvas.getContext('2d')!;
        context.drawImage(image, 0, 0);
        return {
          width: canvas.width,
          height: canvas.height,
          data: [...context.getImageData(0, 0, canvas.width, canvas.height).data],
        };
      }, png.toString('base64')),
    );
  } finally {
    await reader.close();
  }
}

/** The pixels painted in `clip`, decoded in the page itself (no other page takes the window's focus). */
export async function paintedPixelsInPlace(page: Page, clip: Clip): Promise<Painted> {
  const png = await page.screenshot({ clip, animations: 'disabled', caret: 'hide' });
  return painted(
    await page.evaluate(async (base64) => {
      const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const context = canvas.getContext('2d')!;
      context.drawImage(bitmap, 0, 0);
      return {
        width: bitmap.width,
        height: bitmap.height,
        data: [...context.getImageData(0, 0, bitmap.width, bitmap.height).data],
      };
    }, png.toString('base64')),
  );
}

function channel(c: number): number {
  const v = c / 255;
  return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
}

export function contrast(a: Rgb, b: Rgb): number {
  const l = (c: Rgb) => 0.2126 * channel(c[0]) + 0.7152 * channel(c[1]) + 0.0722 * channel(c[2]);
  const [la, lb] = [l(a), l(b)];
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

/** The painted colour in `painted` that differs most from `background`, and its contrast to it. */
export function strongestAgainst(painted: Painted, background: Rgb): { colour: Rgb; ratio: number } {
  let best = { colour: background, ratio: 1 };
  for (let y = 0; y < painted.height; y++) {
    for (let x = 0; x < painted.width; x++) {
      const c = painted.at(x, y);
      const ratio = contrast(c, background);
      if (ratio > best.ratio) best = { colour: c, ratio };
    }
  }
  return best;
}
