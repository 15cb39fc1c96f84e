// Every hotspot change is written as the whole list, made from the list as stored when the write's
// turn on the instance's write chain comes, so quick changes in a row all reach the notebook.
import type { InstanceRecords } from '../canvas/instanceRecords.svelte';
import { applyHotspotChange, type HotspotChange } from './hotspots';
import { readPictureSettings, writePictureSettings } from './pictureSettings';

export type HotspotWriteOutcome = 'ok' | 'overlap' | 'failed';

export async function writeHotspotChange(
  records: Pick<InstanceRecords, 'writeSettings'>,
  instanceId: string,
  change: HotspotChange,
): Promise<HotspotWriteOutcome> {
  let overlap = false;
  let count = 0;
  const ok = await records.writeSettings(instanceId, (text) => {
    const next = applyHotspotChange(readPictureSettings(text).hotspots, change);
    if (next === null) {
      overlap = true;
      return text;
    }
    count = next.length;
    return writePictureSettings(text, { hotspots: next });
  });
  if (overlap) return 'overlap';
  if (!ok) return 'failed';
  console.debug('picture.hotspot_mutation', { op: change.op, instanceId, count });
  return 'ok';
}
