import { accessSync, constants } from 'node:fs';
import { delimiter, join } from 'node:path';
import { chromium, type Browser, type Page } from 'playwright-core';

function findChromium(): string {
  for (const dir of (process.env.PATH ?? '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = join(dir, name);
      try {
        accessSync(candidate, constants.X_OK);
        return candidate;
      } catch {
        // not here
      }
    }
  }
  throw new Error('chromium not found on PATH (scripts/setup installs it)');
}

export async function launchBrowser(): Promise<Browser> {
  const args = [
    '--disable-gpu',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--no-first-run',
  ];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return chromium.launch({ executablePath: findChromium(), headless: true, args, timeout: 30_000 });
}

export interface PageProblems {
  errors: string[];
  // The page's own reports of failed commands ("[ui] ... failed"), which some tests expect.
  reported: string[];
}

// A page like the shell's: the base object prototype frozen before any script, and every page error,
// policy violation or console error recorded so that a test can fail on it.
export async function openPage(
  browser: Browser,
  url: string,
  size = { width: 1200, height: 800 },
  beforeLoad: (page: Page) => unknown = () => undefined,
  reducedMotion: 'reduce' | 'no-preference' = 'reduce',
) {
  const context = await browser.newContext({ viewport: size, reducedMotion });
  await context.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (event) => {
      console.error(`policy violation: ${event.violatedDirective} ${event.blockedURI}`);
    });
    Object.freeze(Object.prototype);
  });
  const page = await context.newPage();
  const problems: PageProblems = { errors: [], reported: [] };
  page.on('pageerror', (error) => problems.errors.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() !== 'error') return;
    if (message.text().startsWith('[ui] ')) problems.reported.push(message.text());
    else problems.errors.push(`console error: ${message.text()}`);
  });
  page.on('requestfailed', (request) => problems.errors.push(`request failed: ${request.url()}`));
  await beforeLoad(page);
  await page.goto(url);
  return { page, problems, close: () => context.close() };
}

export async function waitForFonts(page: Page): Promise<void> {
  await page.evaluate(async () => {
    await document.fonts.ready;
  });
}
