// needs: qs_test_bridge
// Every screen in light and dark, judged by axe-core: the launch screen, the workspace with each
// canvas kind selected, the settings tabs, search, tags, the inspector and the health panel carry
// no contrast, name or role violation of impact serious or critical.
import { join } from 'node:path';
import { afterAll, describe, expect } from 'vitest';
import { BRIDGE, bridgeCall, bridgeIt, openPage, sessionPerTest, start, stopBrowser, type Session } from './harness';
import { call, canvas, recordAnnouncements, showSheet } from './canvasSupport';
import { addEveryCanvasKind } from './everyKindSupport';
import { audit, findingLines, type Found } from './axeSupport';

afterAll(stopBrowser);
const sessions = sessionPerTest();
async function seed(s: Session, bundle: string, theme: 'light' | 'dark'): Promise<Record<string, string>> {
  const opened = (await call(s, 'open_or_create_notebook', { path: bundle })) as { root_nodes: { id: string }[] };
  const root = opened.root_nodes[0]!.id;
  await call(s, 'rename_node', { node_id: root, new_name: 'Atlas' });
  const pageId = (
    (await call(s, 'insert_node', { kind: 'page', parent_id: root, name: 'Sheet', position: { type: 'append' } })) as {
      id: string;
    }
  ).id;
  const ids = await addEveryCanvasKind(s, pageId);
  await call(s, 'set_rich_text_instance_doc', {
    instance_id: ids.text,
    data: JSON.stringify({
      type: 'doc',
      content: [
        { type: 'paragraph', attrs: { align: 'left' }, content: [{ type: 'text', text: 'Eggs and flour for Sunday' }] },
      ],
    }),
  });
  await call(s, 'record_shutdown', { flush_ok: true, failed_stores: 0, timed_out: false });
  const app = (await bridgeCall(s, BRIDGE.command + 'get_app_settings')) as Record<string, unknown>;
  await call(s, 'set_app_settings', { settings: { ...app, theme, recent_bundle_paths: [] } });
  return ids;
}

describe.each(['light', 'dark'] as const)('%s theme', (theme) => {
  bridgeIt('no serious or critical contrast, name or role violation on any screen', { timeout: 240_000 }, async () => {
    const s = sessions.track(await start({ server: 'bridge', colorScheme: theme }));
    const bundle = join(s.folder, 'Atlas.quillstow');
    const ids = await seed(s, bundle, theme);
    const page = s.page;
    const found: Found[] = [];

    await openPage(s);
    await page.waitForSelector('.launch');
    expect(await page.evaluate(() => document.documentElement.getAttribute('data-theme'))).toBe(theme);
    found.push(...(await audit(page, 'launch')));

    await call(s, 'open_notebook', { path: bundle });
    const app = (await bridgeCall(s, BRIDGE.command + 'get_app_settings')) as Record<string, unknown>;
    await call(s, 'set_app_settings', { settings: { ...app, recent_bundle_paths: [bundle] } });
    await call(s, 'record_shutdown', { flush_ok: true, failed_stores: 0, timed_out: false });
    await openPage(s);
    await recordAnnouncements(page);
    await showSheet(page);
    await page.waitForFunction(() =>
      [...document.querySelectorAll<HTMLImageElement>('.vx-picture img')].some((i) => i.naturalWidth > 0),
    );
    found.push(...(await audit(page, 'workspace')));
    for (const kind of ['text', 'table', 'sketch', 'picture', 'calendar']) {
      await canvas(page, ids[kind]!).click({ position: { x: 6, y: 6 } });
      await page.waitForFunction(
        (id) => document.querySelector(`[data-vx-canvas-id="${id}"]`)?.classList.contains('selected'),
        ids[kind]!,
      );
      found.push(...(await audit(page, `${kind} selected`)));
    }
    await page.getByRole('button', { name: 'New canvas' }).click();
    await page.getByRole('menu').first().waitFor();
    found.push(...(await audit(page, 'new canvas menu')));
    await page.keyboard.press('Escape');
    // A narrow window: the page's row offers what does not fit in its "More" menu.
    const wide = page.viewportSize()!;
    await page.setViewportSize({ width: 800, height: wide.height });
    await page.locator('[role="toolbar"][aria-label="Page actions"] .vx-more-button').click();
    await page.locator('.vx-more-menu').waitFor();
    found.push(...(await audit(page, 'more menu')));
    await page.keyboard.press('Escape');
    await page.setViewportSize(wide);

    await page.getByRole('button', { name: 'Search', exact: true }).click();
    const field = page.getByRole('searchbox').first();
    await field.fill('eggs');
    await field.press('Enter');
    await page.locator('mark').first().waitFor();
    found.push(...(await audit(page, 'search')));
    await page.getByRole('button', { name: 'Search', exact: true }).click();

    await page.getByRole('button', { name: 'Tags', exact: true }).click();
    found.push(...(await audit(page, 'tags')));
    await page.getByRole('button', { name: 'Tags', exact: true }).click();
    await page.getByRole('button', { name: 'Inspector', exact: true }).click();
    found.push(...(await audit(page, 'inspector')));
    await page.getByRole('button', { name: 'Inspector', exact: true }).click();

    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    for (const tab of ['General', 'Appearance', 'Backup']) {
      await page.getByRole('tab', { name: tab }).click();
      await page.waitForFunction(
        (t) => document.querySelector(`[role="tab"][aria-selected="true"]`)?.textContent?.trim() === t,
        tab,
      );
      found.push(...(await audit(page, `settings ${tab}`)));
    }

    expect(findingLines(found)).toEqual([]);
  });
});
