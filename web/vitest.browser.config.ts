// The browser tests: each file drives Debian's Chromium through playwright-core against the built
// page; files run one at a time in one Chromium (chromiumServer.ts), each test bounded in time.
import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    include: ['tests/browser/**/*.test.ts'],
    environment: 'node',
    globalSetup: ['tests/browser/chromiumServer.ts'],
    testTimeout: 120_000,
    hookTimeout: 60_000,
    fileParallelism: false,
    // The files of one run share one worker and its loaded modules (Node, Vitest and Playwright's
    // client each loaded once, not once a file). What a file changes outside its own modules it
    // puts back in its afterAll: the environment it sets, its session bus, its Chromium connection.
    isolate: false,
    // A loaded machine can take seconds to store a setting or paint a view: polls wait that long.
    expect: { poll: { timeout: 20_000, interval: 100 } },
  },
});
