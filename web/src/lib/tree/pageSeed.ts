// A new page opens with one rich-text canvas, its opening canvas. The page canvas store will take
// this over; until it exists the tree sends the very request that store sends.
import { invokeCommand } from '../ipc/invoke';

export const OPENING_CANVAS = { x: 40, y: 40, width: 720, height: 320, z_index: 0, settings: '{}' } as const;

/** Answers the id of the page's opening canvas, or null when it could not be made. */
export async function seedOpeningCanvas(pageId: string): Promise<string | null> {
  try {
    const made = await invokeCommand('create_rich_text_instance', {
      req: { page_id: pageId, ...OPENING_CANVAS, page_opening: true },
    });
    return made.id;
  } catch {
    return null;
  }
}
