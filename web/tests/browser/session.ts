import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Browser } from 'playwright-core';
import { afterAll, beforeAll } from 'vitest';
import { launchBrowser } from './browser';
import { servePage, type PageServer } from './server';

export const SHOTS = resolve(__dirname, '../../test-results/screenshots');

// One page server and one browser per test file, both stopped when the file ends.
export function useBrowserSession(): { browser: () => Browser; server: () => PageServer } {
  let browser: Browser | undefined;
  let server: PageServer | undefined;
  beforeAll(async () => {
    mkdirSync(SHOTS, { recursive: true });
    server = await servePage();
    browser = await launchBrowser();
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });
  return { browser: () => browser!, server: () => server! };
}
