// One page holding a canvas of every kind, placed apart: the screens that look at each kind
// selected (the accessibility audit, the layout checks) start from it.
import { join } from 'node:path';
import { BRIDGE, bridgeCall, openPage, start, type Session } from './harness';
import { call, pngFixture, recordAnnouncements, showSheet } from './canvasSupport';
import { writeIcs } from './calendarSupport';

/** The canvas kinds the page holds, by the names `addEveryCanvasKind` gives their ids. */
export const KINDS = ['text', 'table', 'sketch', 'picture', 'calendar'] as const;

/** Adds a rich text, a table, a sketch, a picture and a calendar to `pageId`; their ids by kind. */
export async function addEveryCanvasKind(s: Session, pageId: string): Promise<Record<string, string>> {
  const ids: Record<string, string> = {};
  ids.text = (
    (await call(s, 'create_rich_text_instance', {
      page_id: pageId,
      x: 20,
      y: 20,
      width: 360,
      height: 160,
      z_index: 0,
      settings: '{}',
    })) as { id: string }
  ).id;
  ids.table = (
    (await call(s, 'create_editable_table', {
      page_id: pageId,
      x: 400,
      y: 20,
      width: 380,
      height: 200,
      z_index: 1,
      settings: '{}',
    })) as { id: string }
  ).id;
  ids.sketch = (
    (await call(s, 'create_sketch_instance', {
      page_id: pageId,
      x: 20,
      y: 240,
      width: 240,
      height: 160,
      z_index: 2,
      settings: '{}',
    })) as { id: string }
  ).id;
  await bridgeCall(s, BRIDGE.dialog, { answer: pngFixture(s.folder, 120, 80) });
  const photo = (await call(s, 'pick_photo')) as { blob_sha256: string };
  ids.picture = (
    (await call(s, 'create_instance', {
      page_id: pageId,
      kind: 'picture',
      source_hash: photo.blob_sha256,
      x: 280,
      y: 240,
      width: 120,
      height: 80,
      z_index: 3,
      settings: '{}',
    })) as { id: string }
  ).id;
  await bridgeCall(s, BRIDGE.dialog, {
    answer: writeIcs(s.folder, 'week.ics', [{ summary: 'Standup', start: '20260105T090000', end: '20260105T093000' }]),
  });
  ids.calendar = (
    (await call(s, 'pick_ics', {
      page_id: pageId,
      x: 420,
      y: 240,
      width: 360,
      height: 420,
      z_index: 4,
      settings: '{}',
    })) as { instance: { id: string } }
  ).instance.id;
  return ids;
}

/**
 * A notebook "Atlas" whose page "Sheet" holds one canvas of each kind, open in the theme in a window
 * of `width` × 720; the session is handed to `sessions` to close after the test.
 */
export async function openBusyPage(
  sessions: { track: (session: Session) => Session },
  theme: 'light' | 'dark',
  width = 1280,
): Promise<{ s: Session; ids: Record<string, string>; db: string }> {
  const s = sessions.track(
    await start({ server: 'bridge', colorScheme: theme, context: { viewport: { width, height: 720 } } }),
  );
  const bundle = join(s.folder, 'Atlas.quillstow');
  const opened = (await call(s, 'open_or_create_notebook', { path: bundle })) as { root_nodes: { id: string }[] };
  const root = opened.root_nodes[0]!.id;
  await call(s, 'rename_node', { node_id: root, new_name: 'Atlas' });
  const pageId = (
    (await call(s, 'insert_node', { kind: 'page', parent_id: root, name: 'Sheet', position: { type: 'append' } })) as {
      id: string;
    }
  ).id;
  const ids = await addEveryCanvasKind(s, pageId);
  await call(s, 'record_shutdown', { flush_ok: true, failed_stores: 0, timed_out: false });
  const app = (await bridgeCall(s, BRIDGE.command + 'get_app_settings')) as Record<string, unknown>;
  await call(s, 'set_app_settings', { settings: { ...app, theme, ui_scale: 100, recent_bundle_paths: [bundle] } });
  await openPage(s);
  await s.page.waitForSelector('main.workspace');
  await recordAnnouncements(s.page);
  await showSheet(s.page);
  return { s, ids, db: join(bundle, 'notebook.db') };
}
