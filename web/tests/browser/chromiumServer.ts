// Vitest's global setup for the browser tests: one Chromium for every file of the run, which each
// file's harness connects to (a file starting its own took over twice the CPU time of a test's
// fresh context and page). Every session still gets a context of its own.
import { chromium } from 'playwright-core';
import type { TestProject } from 'vitest/node';
import { CHROMIUM, CHROMIUM_ARGS } from './chromiumArgs';

declare module 'vitest' {
  export interface ProvidedContext {
    /** Where the run's Chromium listens, for playwright-core's `connect`. */
    chromiumEndpoint?: string;
  }
}

export default async function setup(project: TestProject): Promise<() => Promise<void>> {
  const server = await chromium.launchServer({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
  project.provide('chromiumEndpoint', server.wsEndpoint());
  return () => server.close();
}
