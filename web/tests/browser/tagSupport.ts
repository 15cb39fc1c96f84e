// What the tag and inspector browser tests share: tags made and applied over the bridge, spare
// pages to apply them to, the settings stored before the page opens, and the panels' locators.
import type { Locator, Page } from 'playwright-core';
import { BRIDGE, bridgeCall, type Session } from './harness';
import { call } from './canvasSupport';

export interface Tag {
  id: string;
  name: string;
}

export const createTag = (s: Session, name: string) => call(s, 'create_or_get_tag', { name }) as Promise<Tag>;
export const applyTag = (s: Session, tag: Tag, kind: string, id: string) =>
  call(s, 'apply_tag', { tag_id: tag.id, source_kind: kind, source_id: id });

/** Pages "Spare 1" … "Spare n" beside the sheet, for tags to be applied to. */
export async function sparePages(s: Session, sheet: string, n: number): Promise<string[]> {
  const node = (await call(s, 'get_node', { node_id: sheet })) as { parent_id: string };
  const ids: string[] = [];
  for (let i = 1; i <= n; i++) {
    ids.push(
      (
        (await call(s, 'insert_node', {
          kind: 'page',
          parent_id: node.parent_id,
          name: `Spare ${i}`,
          position: { type: 'append' },
        })) as { id: string }
      ).id,
    );
  }
  return ids;
}

export const inspector = (page: Page) => page.getByRole('complementary', { name: 'Item inspector' });
export const tagBrowser = (page: Page) => page.getByRole('region', { name: 'Tag browser' });
export const optionNames = (scope: Locator) => scope.getByRole('option').locator('.name').allTextContents();
export const rail = (page: Page, name: 'Tags' | 'Inspector') => page.getByRole('button', { name, exact: true });

export async function storeSettings(s: Session, change: Record<string, unknown>): Promise<void> {
  const app = (await bridgeCall(s, BRIDGE.command + 'get_app_settings')) as Record<string, unknown>;
  await call(s, 'set_app_settings', { settings: { ...app, ...change } });
}
