// Making canvases: rich text, sketches and pictures (from a stored blob, a dropped or picked photo).
// Each making answers the new record or the reason it failed; the new record is in the records at
// once, on top of its page unless the placement says another layer.
import type { CanvasPlacementRequest } from '../ipc/commands';
import type { PhotoBlob } from '../ipc/commands.gen';
import { fitPictureSize, importWithDropRetry } from '../ipc/dropImport';
import { errorText, invokeCommand } from '../ipc/invoke';
import { notebookEdited } from '../notebook/notebookEdits';
import type { InstanceDto } from '../ipc/commands.gen';
import { instanceRecords, type InstanceRecords } from './instanceRecords.svelte';

export type CreateOutcome = { ok: true; dto: InstanceDto } | { ok: false; reason: string };
export interface Placement {
  x: number;
  y: number;
  maxWidth?: number;
  zIndex?: number;
}

export class InstanceCreation {
  readonly #records: InstanceRecords;

  constructor(records: InstanceRecords) {
    this.#records = records;
  }

  private async create(op: string, call: () => Promise<InstanceDto>): Promise<CreateOutcome> {
    try {
      const dto = await call();
      notebookEdited();
      this.#records.replaceRecord(dto);
      this.#records.lastError = null;
      return { ok: true, dto };
    } catch (e) {
      this.#records.lastError = `${op}: ` + errorText(e);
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
      z_index: Math.round(rect.zIndex ?? this.#records.nextZIndex(page)),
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
      this.#records.lastError = 'ingestAndPlace: ' + added.reason;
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
      this.#records.lastError = 'pickAndPlace: ' + errorText(e);
      return { ok: false, reason: errorText(e) };
    }
    if (photo === null || photo === undefined) return { ok: true, dto: null };
    return this.placePhoto('pickAndPlace', page, photo, placement);
  }
}

export const instanceCreation = new InstanceCreation(instanceRecords);
