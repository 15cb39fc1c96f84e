// axe-core as the judge of what the page shows: the serious and critical violations of the rules
// about contrast, names and roles, on the whole page or inside one element.
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import type { Page } from 'playwright-core';

const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// The rules about contrast, names and roles (axe's own tags for them), at level AA: the enhanced
// (AAA) contrast rule is left out.
const RULE_TAGS = ['cat.color', 'cat.name-role-value', 'cat.aria', 'cat.forms', 'cat.text-alternatives'];
const RULES_OFF = { 'color-contrast-enhanced': { enabled: false } };

export interface Found {
  screen: string;
  rule: string;
  impact: string;
  targets: string[];
  summary: string;
}

/** The serious and critical violations axe finds on what the page shows now (inside `within`, a selector, when given). */
export async function audit(page: Page, screen: string, within?: string): Promise<Found[]> {
  await page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
  const hasAxe = await page.evaluate(() => 'axe' in window);
  if (!hasAxe) await page.evaluate(AXE);
  const result = (await page.evaluate(
    ([tags, off, scope]) =>
      (window as unknown as { axe: { run: (c: unknown, o: unknown) => Promise<unknown> } }).axe.run(
        scope ? { include: [[scope]] } : document,
        {
          runOnly: { type: 'tag', values: tags },
          rules: off,
          resultTypes: ['violations'],
        },
      ),
    [RULE_TAGS, RULES_OFF, within ?? null] as const,
  )) as { violations: { id: string; impact: string; nodes: { target: string[]; failureSummary: string }[] }[] };
  return result.violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .flatMap((v) =>
      v.nodes.map((n) => ({
        screen,
        rule: v.id,
        impact: v.impact,
        targets: n.target,
        summary: n.failureSummary.split('\n').slice(0, 2).join(' '),
      })),
    );
}

/** The findings as lines for an equality check against []. */
export const findingLines = (found: Found[]): string[] =>
  found.map((f) => `${f.screen}: ${f.rule} (${f.impact}) ${f.targets.join(' ')} — ${f.summary}`);
