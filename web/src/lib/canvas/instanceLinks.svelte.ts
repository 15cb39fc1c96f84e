// The canvases a link can point at: the page a canvas is on, and a page's canvases with the label a
// link chooser shows for each (a note's first line, a picture's caption or alternative text, a
// table's title, else the kind's word).
import { errorText, invokeCommand } from '../ipc/invoke';
import { kindRow } from './canvasKinds';
import { parseSettings } from './instance';
import type { InstanceDto } from '../ipc/commands.gen';
import { instanceRecords, type InstanceRecords } from './instanceRecords.svelte';
import { captionInfo } from './layoutMaths';

export interface LinkableCanvas {
  id: string;
  kind: string;
  label: string;
}
/** Reads a rich-text document for a label without touching the document store's failure records. */
export type RichTextPeek = (instanceId: string) => Promise<string | null>;

const LABEL_MAX = 120;

function cutLabel(text: string, kind: string): string {
  const collapsed = text.replace(/\s+/g, ' ').trim();
  const cut = [...collapsed].slice(0, LABEL_MAX).join('');
  return cut === '' ? (kindRow(kind)?.targetWord ?? kind) : cut;
}

export class InstanceLinks {
  /** Set by the rich-text document store once it exists; without it rich text is labelled "Note". */
  richTextPeek: RichTextPeek | null = null;
  readonly #records: InstanceRecords;

  constructor(records: InstanceRecords) {
    this.#records = records;
  }

  async resolveCanvas(
    canvasId: string,
  ): Promise<{ outcome: 'resolved'; pageId: string } | { outcome: 'not_found' } | { outcome: 'error' }> {
    try {
      const answer = await invokeCommand('resolve_canvas', { req: { canvas_id: canvasId } });
      if (answer === null || answer === undefined) return { outcome: 'not_found' };
      const pageId = typeof answer === 'string' ? answer : answer.page_id;
      return typeof pageId === 'string' ? { outcome: 'resolved', pageId } : { outcome: 'not_found' };
    } catch (e) {
      this.#records.lastError = 'resolveCanvas: ' + errorText(e);
      return { outcome: 'error' };
    }
  }
  async listLinkableCanvases(page: string): Promise<LinkableCanvas[]> {
    let list: InstanceDto[];
    try {
      list = await invokeCommand('list_instances', { req: { page_id: page } });
    } catch (e) {
      this.#records.lastError = 'listLinkableCanvases: ' + errorText(e);
      return [];
    }
    const texts = new Map<string, string>();
    for (const r of list) {
      if (r.kind !== 'rich_text' || this.richTextPeek === null) continue;
      // The peek reads the document without recording a load failure or clearing a save failure.
      const text = await this.richTextPeek(r.id).catch(() => null);
      const line = (text ?? '').split('\n').find((l) => l.trim() !== '');
      if (line !== undefined) texts.set(r.id, line);
    }
    return list.map((r) => {
      const s = parseSettings(r.settings);
      let label = '';
      if (r.kind === 'rich_text') label = texts.get(r.id) ?? '';
      else if (r.kind === 'picture') {
        const caption = list.find((c) => captionInfo(c)?.anchor === r.id && texts.has(c.id));
        label = caption ? texts.get(caption.id)! : typeof s.alt === 'string' ? s.alt : '';
      } else if (r.kind === 'database' || r.kind === 'spreadsheet') label = typeof s.title === 'string' ? s.title : '';
      return { id: r.id, kind: r.kind, label: cutLabel(label, r.kind) };
    });
  }
}

export const instanceLinks = new InstanceLinks(instanceRecords);
