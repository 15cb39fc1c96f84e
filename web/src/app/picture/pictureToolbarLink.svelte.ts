// What a picture canvas gives the toolbar while it is selected (and not in markup, whose tools are
// the sketch's): the state the picture tools are drawn from and the operations behind them, and
// the tools' focus when the focus comes back into the picture.
import { onMount, untrack } from 'svelte';
import type { InstanceDto } from '../../lib/ipc/commands.gen';
import { instanceSelection } from '../../lib/canvas/instanceSelection.svelte';
import { canvasToolbar, type PictureCommands, type PictureProjection } from '../../lib/canvas/toolbarBridge.svelte';
import type { PictureSettings } from '../../lib/picture/pictureSettings';
import type { PictureEdits } from './pictureEdits.svelte';
import type { PictureKeys } from './pictureKeys.svelte';
import type { PictureView } from './pictureView.svelte';

export class PictureToolbarLink {
  private readonly projection = $derived.by((): PictureProjection => {
    const { settings, rotation, modes, cropReason, hotspotReason, markupReason } = this.view;
    return {
      renderMode: settings.renderMode,
      reflow: settings.reflow,
      sizingMode: settings.sizingMode,
      rotationSnapDeg: settings.rotationSnapDeg,
      rotationStepDecimals: settings.rotationStepDecimals,
      rotation,
      ...modes,
      cropEdit: this.keys.cropEdit,
      cropReason,
      hotspotReason,
      markupReason,
    };
  });
  private readonly commands: PictureCommands;

  constructor(
    private readonly props: { readonly dto: InstanceDto },
    private readonly view: PictureView,
    edits: PictureEdits,
    private readonly keys: PictureKeys,
  ) {
    this.commands = {
      setRenderMode: (v: string) => void edits.saveSettings({ renderMode: v as PictureSettings['renderMode'] }),
      setReflow: (v: string) => void edits.saveSettings({ reflow: v as PictureSettings['reflow'] }),
      setSizingMode: (v: string) => void edits.saveOrSay({ sizingMode: v as PictureSettings['sizingMode'] }),
      setRotationSnap: (v: number) => void edits.saveOrSay({ rotationSnapDeg: v }),
      setRotationStepDecimals: (v: number) => void edits.saveOrSay({ rotationStepDecimals: v }),
      rotateBy: (d: number) => edits.rotateBy(d),
      setRotation: (r: number) => edits.setLiveRotation(r),
      resetRotation: () => edits.setLiveRotation(0),
      toggleCropEdit: () => (keys.cropEdit ? keys.endCropEdit() : keys.startCropEdit()),
      toggleAddHotspot: () => view.overlays?.toggleAddHotspot(),
      toggleHotspotNav: () => view.overlays?.toggleHotspotNav(),
      toggleMarkup: () => view.overlays?.toggleMarkup(),
    };
    $effect(() => {
      if (!this.view.selected || this.view.modes.markupMode) return;
      const owner = this.props.dto.id;
      untrack(() => canvasToolbar.registerPicture(owner, this.commands, this.projection));
      return () => canvasToolbar.clear(owner);
    });
    $effect(() => {
      const p = this.projection;
      if (this.view.selected) untrack(() => canvasToolbar.updatePicture(this.props.dto.id, p));
    });
    onMount(() => {
      const frame = this.view.area.closest<HTMLElement>('.vx-canvas');
      if (!frame) return;
      const onFocusIn = () => this.focusIn();
      frame.addEventListener('focusin', onFocusIn);
      return () => frame.removeEventListener('focusin', onFocusIn);
    });
  }

  private focusIn(): void {
    const id = this.props.dto.id;
    if (!instanceSelection.isSelected(id)) return;
    if (!this.view.modes.markupMode && canvasToolbar.owner?.id !== id)
      canvasToolbar.registerPicture(id, this.commands, this.projection);
    else canvasToolbar.setFocused(id, true);
  }
}
