// Making canvases: rich text, sketches and pictures (from a stored blob, a dropped or picked photo),
// and the captions of pictures, which are rich-text canvases grouped with their picture and kept
// where their placement says.
import type { CanvasPlacementRequest } from '../ipc/commands';
import type { PhotoBlob } from '../ipc/commands.gen';
import { fitPictureSize, importWithDropRetry } from '../ipc/dropImport';
import { errorText, invokeCommand } from '../ipc/invoke';
import { notebookEdited } from '../notebook/notebookEdits';
import type { InstanceDto } from './instance';
import { InstanceLifecycle } from './instanceLifecycle.svelte';
import { captionInfo, captionRect, type CaptionPlacement } from './layoutMaths';

export type CreateOutcome = { ok: true; dto: InstanceDto } | { ok: false; reason: string };
export interface Placement {
  x: number;
  y: number;
  maxWidth?: number;
  zIndex?: number;
}

export abstract class InstanceCreation extends InstanceLifecycle {
  captionDirective = $state<{ id: string; focus: boolean; align: string | null } | null>(null);

  captionInfoOf(id: string): { anchor: string; placement: CaptionPlacement } | null {
    return captionInfo(this.instanceById(id));
  }

  // ── Captions ─────────────────────────────────────────────────────────────────────────────────────
  /** Puts the page's captions (of one picture, or of all) where their placement says, saving at once. */
  replaceCaptions(page: string, pictureId: string | null): void {
    const list = this.allInstancesForPage(page);
    for (const caption of list) {
      const info = captionInfo(caption);
      if (!info || info.placement === 'user' || (pictureId !== null && info.anchor !== pictureId)) continue;
      const picture = list.find((r) => r.id === info.anchor);
      if (!picture || picture.group_id === null || picture.group_id !== caption.group_id) continue;
      const rect = captionRect(picture, info.placement, caption.height);
      if (!rect) continue;
      if (
        rect.x === caption.x &&
        rect.y === caption.y &&
        rect.width === caption.width &&
        rect.height === caption.height
      )
        continue;
      void this.flush(caption.id, rect);
    }
  }
  async addCaption(pictureId: string): Promise<boolean> {
    const picture = this.instanceById(pictureId);
    if (!picture || picture.kind !== 'picture') return false;
    const page = picture.page_id;
    const rect = captionRect(picture, 'bottom', 48)!;
    const created = await this.createRichTextInstance(
      page,
      { ...rect, zIndex: Math.max(this.nextZIndex(page), picture.z_index + 1) },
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
      const written = await this.setKey(caption.id, 'caption', { anchor: picture.id, placement: 'bottom' });
      if (!written) throw this.lastError ?? 'caption setting not saved';
    } catch (e) {
      await this.loadByPage(page);
      this.lastError = 'addCaption: ' + errorText(e);
      return false;
    }
    await this.loadByPage(page);
    this.select(caption.id);
    this.setSelection([caption.id]);
    this.captionDirective = { id: caption.id, focus: true, align: 'center' };
    return true;
  }
  /** The caption of the selection and its picture, when there is one. */
  captionCandidate(): { captionId: string; anchor: string; placement: CaptionPlacement | null } | null {
    const pick = (id: string) => {
      const dto = this.instanceById(id);
      if (!dto || dto.kind !== 'rich_text' || dto.group_id === null) return null;
      const pictures = this.allInstancesForPage(dto.page_id).filter(
        (r) => r.group_id === dto.group_id && r.kind === 'picture',
      );
      if (pictures.length !== 1) return null;
      return { captionId: id, anchor: pictures[0]!.id, placement: captionInfo(dto)?.placement ?? null };
    };
    if (this.selection.length === 1) return pick(this.selection[0]!);
    if (this.isGroupSelected()) {
      const texts = this.selection.filter((id) => this.instanceById(id)?.kind === 'rich_text');
      if (texts.length === 1) return pick(texts[0]!);
    }
    return null;
  }
  async setCaptionPlacement(placement: CaptionPlacement, align: string | null): Promise<boolean> {
    const candidate = this.captionCandidate();
    if (!candidate) {
      this.lastError = 'setCaptionPlacement: no eligible Picture anchor';
      return false;
    }
    const ok = await this.setKey(candidate.captionId, 'caption', { anchor: candidate.anchor, placement });
    if (!ok) return false;
    if (align !== null) this.captionDirective = { id: candidate.captionId, focus: false, align };
    const caption = this.instanceById(candidate.captionId);
    const picture = this.instanceById(candidate.anchor);
    if (!caption || !picture) return ok;
    const rect = captionRect(picture, placement, caption.height);
    if (
      rect &&
      (rect.x !== caption.x || rect.y !== caption.y || rect.width !== caption.width || rect.height !== caption.height)
    ) {
      return this.flush(caption.id, rect);
    }
    return true;
  }

  // ── Creating ─────────────────────────────────────────────────────────────────────────────────────
  private async create(op: string, call: () => Promise<InstanceDto>): Promise<CreateOutcome> {
    try {
      const dto = await call();
      notebookEdited();
      this.replaceRecord(dto);
      this.lastError = null;
      return { ok: true, dto };
    } catch (e) {
      this.lastError = `${op}: ` + errorText(e);
      return { ok: false, reason: errorText(e) };
    }
  }
  private rectRequest(
    page: string,
    rect: Placement & { width: number; height: number },
    settings: string | undefined,
  ): CanvasPlacementRequest {
    return {
      page_id: page,
      x: Math.round(rect.x),
      y: Math.round(rect.y),
      width: Math.round(rect.width),
      height: Math.round(rect.height),
      z_index: Math.round(rect.zIndex ?? this.nextZIndex(page)),
      settings: settings ?? '{}',
    };
  }
  createPictureInstanceFromHash(
    page: string,
    hash: string,
    rect: Placement & { width: number; height: number },
    settings?: string,
  ): Promise<CreateOutcome> {
    return this.create('createPictureInstanceFromHash', () =>
      invokeCommand('create_instance', {
        req: { ...this.rectRequest(page, rect, settings), kind: 'picture', source_hash: hash },
      }),
    );
  }
  createRichTextInstance(
    page: string,
    rect: Placement & { width: number; height: number },
    settings?: string,
    pageOpening = false,
  ): Promise<CreateOutcome> {
    return this.create('createRichTextInstance', () =>
      invokeCommand('create_rich_text_instance', {
        req: { ...this.rectRequest(page, rect, settings), page_opening: pageOpening },
      }),
    );
  }
  createSketchInstance(
    page: string,
    rect: Placement & { width: number; height: number },
    settings?: string,
  ): Promise<CreateOutcome> {
    return this.create('createSketchInstance', () =>
      invokeCommand('create_sketch_instance', { req: this.rectRequest(page, rect, settings) }),
    );
  }
  private placePhoto(op: string, page: string, photo: PhotoBlob, placement: Placement): Promise<CreateOutcome> {
    const size = fitPictureSize(photo.intrinsic_width, photo.intrinsic_height, placement.maxWidth ?? 0);
    return this.create(op, () =>
      invokeCommand('create_instance', {
        req: {
          ...this.rectRequest(page, { ...placement, ...size }, undefined),
          kind: 'picture',
          source_hash: photo.blob_sha256,
        },
      }),
    );
  }
  async ingestAndPlace(path: string, page: string, placement: Placement): Promise<CreateOutcome> {
    const added = await importWithDropRetry(() => invokeCommand('add_photo', { req: { path } }));
    if (!added.ok) {
      this.lastError = 'ingestAndPlace: ' + added.reason;
      return added;
    }
    return this.placePhoto('ingestAndPlace', page, added.dto, placement);
  }
  /** A cancelled pick answers {ok: true, dto: null}. */
  async pickAndPlace(page: string, placement: Placement): Promise<CreateOutcome | { ok: true; dto: null }> {
    let photo: PhotoBlob | null;
    try {
      photo = await invokeCommand('pick_photo');
    } catch (e) {
      this.lastError = 'pickAndPlace: ' + errorText(e);
      return { ok: false, reason: errorText(e) };
    }
    if (photo === null || photo === undefined) return { ok: true, dto: null };
    return this.placePhoto('pickAndPlace', page, photo, placement);
  }
}
