// One picture canvas as it is drawn: its bytes loaded into one object URL and their natural size,
// the settings with the rotation and crop offset shown before they are saved, the drawing box and
// placement in the image area, why crop, hotspots or markup cannot start, the natural height, and
// the layer outline that text flows around.
import { onMount, untrack } from 'svelte';
import type { InstanceDto } from '../../lib/ipc/commands.gen';
import { getPageHostContext } from '../../lib/canvas/pageHostContext';
import { instanceRecords } from '../../lib/canvas/instanceRecords.svelte';
import { instanceSelection } from '../../lib/canvas/instanceSelection.svelte';
import { pageView } from '../../lib/canvas/pageView.svelte';
import { readBlobBytes } from '../../lib/ipc/blobReader';
import { errorText } from '../../lib/ipc/invoke';
import {
  CROP_REASON_SIZING,
  drawingBox,
  HOTSPOT_REASON,
  LOADING_REASON,
  naturalHeight,
  PLACEHOLDER_REASON,
  placement,
} from '../../lib/picture/pictureGeometry';
import { readPictureSettings } from '../../lib/picture/pictureSettings';
import type PictureOverlays from './PictureOverlays.svelte';

export interface OverlayModes {
  addingHotspot: boolean;
  hotspotNav: boolean;
  markupMode: boolean;
}

export class PictureView {
  /** The image area (the frame's body). */
  area!: HTMLDivElement;
  areaW = $state(0);
  areaH = $state(0);
  url = $state<string | null>(null);
  natural = $state({ w: 0, h: 0 });
  status = $state<{ text: string; error: boolean } | null>(null);
  /** The rotation and crop offset shown while they wait to be saved. */
  liveRotation = $state<number | null>(null);
  liveCrop = $state<{ x: number; y: number } | null>(null);
  overlays: PictureOverlays | undefined = $state();
  modes = $state<OverlayModes>({ addingHotspot: false, hotspotNav: false, markupMode: false });

  readonly settings = $derived.by(() => readPictureSettings(this.props.dto.settings));
  readonly selected = $derived.by(() => instanceSelection.isSelected(this.props.dto.id));
  readonly adjusting = $derived.by(() => pageView.editingId === this.props.dto.id);
  readonly loadedPicture = $derived(this.natural.w > 0 && this.natural.h > 0);
  readonly rotation = $derived(this.liveRotation ?? this.settings.rotation);
  readonly areaSize = $derived.by(() => ({
    w: this.areaW || this.props.dto.width,
    h: this.areaH || this.props.dto.height,
  }));
  readonly box = $derived(drawingBox(this.areaSize, this.settings.sizingMode, this.rotation));
  readonly cropOffset = $derived(this.liveCrop ?? { x: this.settings.cropOffsetX, y: this.settings.cropOffsetY });
  readonly place = $derived(
    placement(
      this.settings.renderMode,
      this.settings.sizingMode,
      this.natural,
      this.box,
      this.areaSize,
      this.cropOffset,
    ),
  );
  readonly cropReason = $derived(
    this.settings.sizingMode !== 'crop' ? CROP_REASON_SIZING : !this.loadedPicture ? LOADING_REASON : null,
  );
  readonly hotspotReason = $derived(this.settings.hotspots.length === 0 ? HOTSPOT_REASON : null);
  readonly markupReason = $derived(
    this.settings.placeholder ? PLACEHOLDER_REASON : !this.loadedPicture ? LOADING_REASON : null,
  );

  // ── Drawing ─────────────────────────────────────────────────────────────────────────────────
  private readonly centred = $derived(this.box.w !== this.areaSize.w || this.box.h !== this.areaSize.h);
  private readonly fit = $derived(
    this.settings.sizingMode === 'crop'
      ? 'none'
      : this.settings.renderMode === 'fit'
        ? 'contain'
        : this.settings.renderMode === 'fill'
          ? 'cover'
          : 'fill',
  );
  readonly boxStyle = $derived.by(() => {
    const { box, areaSize, centred, rotation } = this;
    return (
      `width: ${box.w}px; height: ${box.h}px; left: ${centred ? (areaSize.w - box.w) / 2 : 0}px; top: ${centred ? (areaSize.h - box.h) / 2 : 0}px;` +
      (rotation !== 0 ? ` transform: rotate(${rotation}deg);` : '')
    );
  });
  readonly imgStyle = $derived(
    `object-fit: ${this.fit};` +
      (this.settings.sizingMode === 'crop' && this.place
        ? ` object-position: ${this.place.offX}px ${this.place.offY}px;`
        : ''),
  );

  // Only a new hash (or placeholder state) loads again, not every settings write. The token alone
  // decides whether an answer is stale: a page reload of the instance list keeps this component
  // (and its hash) when the picture is still there, so an answer that arrives after the reload
  // started is still the picture's bytes and is shown.
  private loadToken = 0;
  private readonly sourceHash = $derived.by(() => (this.settings.placeholder ? null : this.props.dto.source_hash));

  constructor(private readonly props: { readonly dto: InstanceDto }) {
    $effect(() => {
      const hash = this.sourceHash;
      untrack(() => this.load(hash));
    });
    onMount(() => () => {
      this.loadToken++;
      this.dropUrl();
    });
    // Text flow: the layer's outline changes with `reflow` (and the band with the content width).
    const pageHost = getPageHostContext();
    $effect(() => {
      void this.settings.reflow;
      void pageView.contentWidth;
      untrack(() => pageHost.host.invalidate());
    });
    // The natural height.
    $effect(() => {
      const height = naturalHeight(this.areaSize, this.natural, this.props.dto.height);
      const id = this.props.dto.id;
      untrack(() => pageView.setNaturalSize(id, { width: null, height }));
    });
    onMount(() => {
      const id = this.props.dto.id;
      return () => pageView.setNaturalSize(id, null);
    });
  }

  // ── Loading the bytes ───────────────────────────────────────────────────────────────────────
  private dropUrl(): void {
    if (this.url !== null) URL.revokeObjectURL(this.url);
    this.url = null;
  }

  private async load(hash: string | null): Promise<void> {
    const token = ++this.loadToken;
    this.dropUrl();
    this.natural = { w: 0, h: 0 };
    if (hash === null) {
      this.status = null;
      return;
    }
    this.status = { text: 'loading…', error: false };
    try {
      const reply = await readBlobBytes(hash);
      if (token !== this.loadToken) return;
      this.url = URL.createObjectURL(new Blob([new Uint8Array(reply.bytes)], { type: reply.mime }));
      this.status = null;
    } catch (error) {
      if (token !== this.loadToken) return;
      this.status = { text: ('load failed: ' + errorText(error)).slice(0, 120), error: true };
      instanceRecords.lastError = 'get_blob_bytes: ' + errorText(error);
    }
  }

  readonly onDecoded = (event: Event): void => {
    const img = event.currentTarget as HTMLImageElement;
    this.natural = { w: img.naturalWidth, h: img.naturalHeight };
  };

  readonly onDecodeFailed = (): void => {
    this.natural = { w: 0, h: 0 };
    this.status = { text: 'image decode failed', error: true };
  };
}
