// The page's single store of canvas instances. Its parts, each in its own file and each built on the
// one before: the records and every instance's write chain (geometry and settings), the selection
// and groups, archive and delete, and the making of canvases and captions. This last part loads a
// page and finds the canvases a link can point at.
import { setStoreFlush } from '../flush/registry';
import { errorText, invokeCommand } from '../ipc/invoke';
import { kindRow } from './canvasKinds';
import { parseSettings, type InstanceDto } from './instance';
import { InstanceCreation } from './instanceCreation.svelte';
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

export class PageInstanceStore extends InstanceCreation {
  /** Set by the rich-text document store once it exists; without it rich text is labelled "Note". */
  richTextPeek: RichTextPeek | null = null;

  async loadByPage(page: string): Promise<InstanceDto[]> {
    this.setSelection([]);
    this.groupDrag = null;
    this.editingGroupId = null;
    const gen = ++this.loadGen;
    this.loadStates.set(page, 'pending');
    try {
      const list = await invokeCommand('list_instances', { req: { page_id: page } });
      if (gen !== this.loadGen) return this.allInstancesForPage(page);
      this.byPage.set(page, Array.isArray(list) ? list : []);
      this.loadStates.set(page, 'ok');
      this.lastError = null;
      this.replaceCaptions(page, null);
      return this.allInstancesForPage(page);
    } catch (e) {
      if (gen !== this.loadGen) return [];
      this.loadStates.set(page, 'error');
      this.lastError = 'loadByPage: ' + errorText(e);
      return [];
    }
  }

  // ── Links ────────────────────────────────────────────────────────────────────────────────────────
  async resolveCanvas(
    canvasId: string,
  ): Promise<{ outcome: 'resolved'; pageId: string } | { outcome: 'not_found' } | { outcome: 'error' }> {
    try {
      const answer = await invokeCommand('resolve_canvas', { req: { canvas_id: canvasId } });
      if (answer === null || answer === undefined) return { outcome: 'not_found' };
      const pageId = typeof answer === 'string' ? answer : answer.page_id;
      return typeof pageId === 'string' ? { outcome: 'resolved', pageId } : { outcome: 'not_found' };
    } catch (e) {
      this.lastError = 'resolveCanvas: ' + errorText(e);
      return { outcome: 'error' };
    }
  }
  async listLinkableCanvases(page: string): Promise<LinkableCanvas[]> {
    let list: InstanceDto[];
    try {
      list = await invokeCommand('list_instances', { req: { page_id: page } });
    } catch (e) {
      this.lastError = 'listLinkableCanvases: ' + errorText(e);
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

export const pageInstances = new PageInstanceStore();
setStoreFlush('instances', () => pageInstances.flushAll());
