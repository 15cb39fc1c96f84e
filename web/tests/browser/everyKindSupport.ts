// One page holding a canvas of every kind, placed apart: the screens that look at each kind
// selected (the accessibility audit, the layout checks) start from it.
import { BRIDGE, bridgeCall, type Session } from './harness';
import { call, pngFixture } from './canvasSupport';
import { writeIcs } from './calendarSupport';

/** Adds a rich text, a table, a sketch, a picture and a calendar to `pageId`; their ids by kind. */
export async function addEveryCanvasKind(s: Session, pageId: string): Promise<Record<string, string>> {
  const ids: Record<string, string> = {};
  ids.text = ((await call(s, 'create_rich_text_instance', { page_id: pageId, x: 20, y: 20, width: 360, height: 160, z_index: 0, settings: '{}' })) as { id: string }).id;
  ids.table = ((await call(s, 'create_editable_table', { page_id: pageId, x: 400, y: 20, width: 380, height: 200, z_index: 1, settings: '{}' })) as { id: string }).id;
  ids.sketch = ((await call(s, 'create_sketch_instance', { page_id: pageId, x: 20, y: 240, width: 240, height: 160, z_index: 2, settings: '{}' })) as { id: string }).id;
  await bridgeCall(s, BRIDGE.dialog, { answer: pngFixture(s.folder, 120, 80) });
  const photo = (await call(s, 'pick_photo')) as { blob_sha256: string };
  ids.picture = ((await call(s, 'create_instance', { page_id: pageId, kind: 'picture', source_hash: photo.blob_sha256, x: 280, y: 240, width: 120, height: 80, z_index: 3, settings: '{}' })) as { id: string }).id;
  await bridgeCall(s, BRIDGE.dialog, { answer: writeIcs(s.folder, 'week.ics', [{ summary: 'Standup', start: '20260105T090000', end: '20260105T093000' }]) });
  ids.calendar = ((await call(s, 'pick_ics', { page_id: pageId, x: 420, y: 240, width: 360, height: 420, z_index: 4, settings: '{}' })) as { instance: { id: string } }).instance.id;
  return ids;
}
