import { readdirSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { openPage, waitForFonts } from './browser';
import { SHOTS, useBrowserSession } from './session';

const session = useBrowserSession();

describe('the built page under its security policy', () => {
  it('loads exactly its two scripts, its stylesheet and its own fonts', async () => {
    const scripts: string[] = [];
    const { page, problems, close } = await openPage(session.browser(), session.server().url, undefined, (p) =>
      p.on('request', (r) => r.resourceType() === 'script' && scripts.push(r.url())),
    );
    await page.getByRole('button', { name: 'Play now' }).first().waitFor();
    await waitForFonts(page);
    const faces = await page.evaluate(() =>
      [...document.fonts].filter((f) => f.status === 'loaded').map((f) => `${f.family} ${f.weight}`),
    );
    expect(faces).toContain('Tamberol Text 400');
    expect(faces.some((f) => f.startsWith('Shippori Mincho'))).toBe(true);
    const names = new Set(scripts.map((u) => new URL(u).pathname.replace(/-[\w-]{8}\.js$/, '')));
    expect([...names].sort()).toEqual(['/assets/app', '/assets/mock-backend']);
    expect(readdirSync(resolve(__dirname, '../../dist/assets')).filter((f) => f.endsWith('.js'))).toHaveLength(2);
    expect(await page.evaluate(() => Object.isFrozen(Object.prototype))).toBe(true);
    expect(problems.errors).toEqual([]);
    await close();
  });

  it('the policy is in force: inline scripts and foreign images are refused', async () => {
    const { page, problems, close } = await openPage(session.browser(), session.server().url);
    await page.getByRole('button', { name: 'Play now' }).first().waitFor();
    const ran = await page.evaluate(async () => {
      const script = document.createElement('script');
      script.textContent = 'window.__inlineRan = true';
      document.body.appendChild(script);
      const img = new Image();
      img.src = 'https://elsewhere.localhost/x.png';
      // An inline script that is let in runs as it is added.
      return (window as unknown as { __inlineRan?: boolean }).__inlineRan === true;
    });
    expect(ran).toBe(false);
    // The reports come as events, then console messages to this process: waited for, not timed. They take
    // milliseconds; 20 s (within the test's 60 s) is room for a loaded machine.
    const refused = () => ['script-src', 'img-src'].filter((d) => problems.errors.some((e) => e.includes(`policy violation: ${d}`)));
    await expect.poll(refused, { timeout: 20_000 }).toEqual(['script-src', 'img-src']);
    await close();
  });

  for (const size of [
    { width: 1200, height: 800 },
    { width: 960, height: 720 },
  ]) {
    const tag = `${size.width}x${size.height}`;

    it(`shows the ready scenario at ${tag}`, async () => {
      const { page, problems, close } = await openPage(session.browser(), `${session.server().url}?scenario=ready`, size);
      await page.getByRole('button', { name: 'Play now' }).first().waitFor();
      await waitForFonts(page);
      await page.waitForLoadState('networkidle');
      await page.screenshot({ path: `${SHOTS}/ready-${tag}.png` });
      expect(problems.errors).toEqual([]);
      await close();
    });

    it(`shows the component gallery at ${tag}`, async () => {
      const { page, problems, close } = await openPage(session.browser(), `${session.server().url}?view=gallery`, size);
      await page.getByRole('button', { name: 'Open dialog' }).waitFor();
      await waitForFonts(page);
      await page.screenshot({ path: `${SHOTS}/gallery-${tag}.png`, fullPage: true });
      await page.getByRole('button', { name: 'Open dialog' }).click();
      await page.getByRole('dialog', { name: 'Dialog' }).waitFor();
      expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Focused first');
      await page.screenshot({ path: `${SHOTS}/gallery-dialog-${tag}.png` });
      await page.keyboard.press('Escape');
      await page.getByRole('dialog').waitFor({ state: 'detached' });
      expect(await page.evaluate(() => document.activeElement?.textContent)).toBe('Open dialog');
      expect(problems.errors).toEqual([]);
      await close();
    });
  }
});
