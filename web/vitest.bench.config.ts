// The page benchmarks, run by `make bench` (never in CI) against the test bridge and the built page,
// or by hand: QS_TEST_BRIDGE=… QS_WEB_DIST=… npx vitest run --config vitest.bench.config.ts
import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    include: ['bench/**/*.bench.ts'],
    environment: 'node',
    testTimeout: 600_000,
    hookTimeout: 120_000,
    fileParallelism: false,
  },
});
