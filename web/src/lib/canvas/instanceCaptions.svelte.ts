// The captions of pictures: rich-text canvases grouped with their picture and kept where their
// placement says (the records move them when their picture moves). Its answers: a canvas's caption
// anchor and placement, the caption of the selection, and the directive the new or re-placed
// caption's editor takes (focus, alignment).
import { errorText, invokeCommand } from '../ipc/invoke';
import { instanceCreation, type InstanceCreation } from './instanceCreation.svelte';
import { instanceRecords, type InstanceRecords } from './instanceRecords.svelte';
import { instanceSelection, type InstanceSelection } from './instanceSelection.svelte';
import { captionInfo, captionRect, type CaptionPlacement } from './layoutMaths';

export class InstanceCaptions {
  captionDirective = $state<{ id: string; focus: boolean; align: string | null } | null>(null);
  readonly #records: InstanceRecords;
  readonly #selection: InstanceSelection;
  readonly #creation: InstanceCreation;

  constructor(records: InstanceRecords, selection: InstanceSelection, creation: InstanceCreation) {
    this.#records = records;
    this.#selection = selection;
    this.#creation = creation;
  }

  captionInfoOf(id: string): { anchor: string; placement: CaptionPlacement } | null {
    return captionInfo(this.#records.instanceById(id));
  }

  async addCaption(pictureId: string): Promise<boolean> {
    const picture = this.#records.instanceById(pictureId);
    if (!picture || picture.kind !== 'picture') return false;
    const page = picture.page_id;
    const rect = captionRect(picture, 'bottom', 48)!;
    const created = await this.#creation.createRichTextInstance(
      page,
      { ...rect, zIndex: Math.max(this.#records.nextZIndex(page), picture.z_index + 1) },
      JSON.stringify({ backgroundTransparent: true }),
    );
    if (!created.ok) return false;
    const caption = created.dto;
    try {
      if (picture.group_id !== null) {
        await invokeCommand('group_instances', { req: { group_id: picture.group_id, instance_ids: [caption.id] } });
      } else {
        const group = await invokeCommand('create_group', {
          req: { page_id: page, parent_group_id: null, settings: '{}' },
        });
        try {
          await invokeCommand('group_instances', {
            req: { group_id: group.id, instance_ids: [picture.id, caption.id] },
          });
        } catch (e) {
          await invokeCommand('delete_group', { req: { id: group.id } }).catch(() => undefined);
          throw e;
        }
      }
      const written = await this.#records.setKey(caption.id, 'caption', { anchor: picture.id, placement: 'bottom' });
      if (!written) throw this.#records.lastError ?? 'caption setting not saved';
    } catch (e) {
      await this.#records.loadByPage(page);
      this.#records.lastError = 'addCaption: ' + errorText(e);
      return false;
    }
    await this.#records.loadByPage(page);
    this.#selection.select(caption.id);
    this.#selection.setSelection([caption.id]);
    this.captionDirective = { id: caption.id, focus: true, align: 'center' };
    return true;
  }
  /** The caption of the selection and its picture, when there is one. */
  captionCandidate(): { captionId: string; anchor: string; placement: CaptionPlacement | null } | null {
    const pick = (id: string) => {
      const dto = this.#records.instanceById(id);
      if (!dto || dto.kind !== 'rich_text' || dto.group_id === null) return null;
      const pictures = this.#records
        .allInstancesForPage(dto.page_id)
        .filter((r) => r.group_id === dto.group_id && r.kind === 'picture');
      if (pictures.length !== 1) return null;
      return { captionId: id, anchor: pictures[0]!.id, placement: captionInfo(dto)?.placement ?? null };
    };
    if (this.#selection.selection.length === 1) return pick(this.#selection.selection[0]!);
    if (this.#selection.isGroupSelected()) {
      const texts = this.#selection.selection.filter((id) => this.#records.instanceById(id)?.kind === 'rich_text');
      if (texts.length === 1) return pick(texts[0]!);
    }
    return null;
  }
  async setCaptionPlacement(placement: CaptionPlacement, align: string | null): Promise<boolean> {
    const candidate = this.captionCandidate();
    if (!candidate) {
      this.#records.lastError = 'setCaptionPlacement: no eligible Picture anchor';
      return false;
    }
    const ok = await this.#records.setKey(candidate.captionId, 'caption', { anchor: candidate.anchor, placement });
    if (!ok) return false;
    if (align !== null) this.captionDirective = { id: candidate.captionId, focus: false, align };
    const caption = this.#records.instanceById(candidate.captionId);
    const picture = this.#records.instanceById(candidate.anchor);
    if (!caption || !picture) return ok;
    const rect = captionRect(picture, placement, caption.height);
    if (
      rect &&
      (rect.x !== caption.x || rect.y !== caption.y || rect.width !== caption.width || rect.height !== caption.height)
    ) {
      return this.#records.flush(caption.id, rect);
    }
    return true;
  }
}

export const instanceCaptions = new InstanceCaptions(instanceRecords, instanceSelection, instanceCreation);
