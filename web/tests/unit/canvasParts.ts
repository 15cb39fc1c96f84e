// The canvas parts of one page built afresh and reached through one handle, for the tests that
// drive a sequence across them (load, select, group, arrange, delete, caption). Each name goes to
// the one part that has it; the parts themselves stay apart and call only downwards.
import { joinedParts } from './joinedParts';
import { InstanceCaptions } from '../../src/lib/canvas/instanceCaptions.svelte';
import { InstanceCreation } from '../../src/lib/canvas/instanceCreation.svelte';
import { InstanceLayers } from '../../src/lib/canvas/instanceLayers.svelte';
import { InstanceLifecycle } from '../../src/lib/canvas/instanceLifecycle.svelte';
import { InstanceLinks } from '../../src/lib/canvas/instanceLinks.svelte';
import { InstanceRecords } from '../../src/lib/canvas/instanceRecords.svelte';
import { InstanceSelection } from '../../src/lib/canvas/instanceSelection.svelte';

export type CanvasParts = InstanceRecords &
  InstanceSelection &
  InstanceLayers &
  InstanceLifecycle &
  InstanceCreation &
  InstanceCaptions &
  InstanceLinks;

/** A fresh set of the parts, wired as the page wires its own. */
export const PageInstanceStore = function () {
  const records = new InstanceRecords();
  const selection = new InstanceSelection(records);
  const creation = new InstanceCreation(records);
  return joinedParts<CanvasParts>([
    records,
    selection,
    new InstanceLayers(records, selection),
    new InstanceLifecycle(records, selection),
    creation,
    new InstanceCaptions(records, selection, creation),
    new InstanceLinks(records),
  ]);
} as unknown as new () => CanvasParts;
