// needs: qs_test_bridge
// Steady typing in a rich-text canvas against the test bridge, with the page's clock under the
// test's control: keys every 100 ms for 5 s are saved at the latest 2 s after they were typed (the
// save commands as they reach the bridge), although the typing never pauses for the 800 ms
// debounce; the last text reaches the notebook (read back with sqlite3) once the typing stops.
import { expect } from 'vitest';
import { bridgeIt, sessionPerTest, settled } from './harness';
import { enter, openText, P, stored, text } from './richTextSupport';

const sessions = sessionPerTest();

/** How many typed characters each save the page sent so far holds, in order. */
function savedLengths(commands: { name: string; args: unknown }[]): number[] {
  return commands
    .filter((c) => c.name === 'set_rich_text_instance_doc')
    .map((c) => {
      const doc = JSON.parse((c.args as { req: { data: string } }).req.data) as {
        content: { content?: { text: string }[] }[];
      };
      return doc.content[0]?.content?.[0]?.text.length ?? 0;
    });
}

bridgeIt('keys every 100 ms for 5 s are saved at least every 2 s', async () => {
  const { s, page, db, id } = await openText(sessions.track);
  await enter(page, id);
  await page.clock.install();
  // From here on the page's time moves only when the test says so.
  await page.clock.pauseAt(Date.now() + 60_000);
  const typedAt: number[] = [];
  for (let i = 0; i < 50; i++) {
    await page.keyboard.type('k');
    typedAt.push(i * 100);
    await page.clock.runFor(100);
    // Every key typed 2 s ago or earlier is in a save that has reached the bridge.
    const now = (i + 1) * 100;
    const due = typedAt.filter((t) => t <= now - 2000).length;
    await expect
      .poll(() => Math.max(0, ...savedLengths(s.commands)), { message: `at ${now} ms ${due} keys are due` })
      .toBeGreaterThanOrEqual(due);
  }
  // The typing went on without a pause, yet the saves came while it did.
  expect(savedLengths(s.commands).length).toBeGreaterThanOrEqual(2);
  await page.clock.runFor(800);
  await expect.poll(() => stored(db, id)).toEqual({ type: 'doc', content: [P(text('k'.repeat(50)))] });
  await settled(s);
});
