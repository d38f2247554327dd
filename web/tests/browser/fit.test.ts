import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { openPage, waitForFonts } from './browser';
import { fractionalLines, layoutProblems, widenText, wrappedLabels } from './layout';
import { SHOTS, useBrowserSession } from './session';

const session = useBrowserSession();

// The window's minimum size and a common one; the states that change the status column the most.
const SIZES = [
  { width: 960, height: 720 },
  { width: 1200, height: 800 },
];
const SCENARIOS = [
  'ready',
  'first-launch',
  'downloading',
  'update-available',
  'error',
  'instances',
  'just-installed',
  'maintenance',
  'offline',
];
// Under a banner the hero is at its lowest: every slide must still fit there.
const EVERY_SLIDE = new Set(['ready', 'maintenance']);

async function show(page: Page, title: 'Home' | 'Play') {
  await page.getByRole('complementary', { name: 'Primary navigation' }).getByRole('button', { name: title, exact: true }).click();
}

async function expectFits(page: Page, where: string) {
  expect({ where, problems: await layoutProblems(page) }).toEqual({ where, problems: [] });
}

// The operators' stories can be as long as their clamps allow: the longest the hero shows.
async function lengthenStory(page: Page) {
  await page.evaluate(() => {
    const words = (n: number) => Array.from({ length: n }, (_, i) => ['Season', 'of', 'blood', 'and', 'iron', 'begins'][i % 6]).join(' ');
    for (const [selector, length] of [['.hero-title', 30], ['.hero-summary', 60]] as const) {
      const text = document.querySelector(selector)?.firstChild;
      if (text) text.nodeValue = words(length);
    }
  });
}

// Each slide renders its text afresh, so wider text is applied again after every change.
async function expectEverySlideFits(page: Page, wider: boolean) {
  const dots = page.getByRole('group', { name: 'Featured stories' }).getByRole('button');
  for (let i = (await dots.count()) - 1; i >= 0; i--) {
    await dots.nth(i).click();
    if (i > 0) await lengthenStory(page);
    if (wider) await widenText(page);
    await expectFits(page, `home, slide ${i}${wider ? ', wider text' : ''}`);
  }
}

describe('Home and Play fit the window', () => {
  for (const size of SIZES) {
    const tag = `${size.width}x${size.height}`;
    for (const scenario of SCENARIOS) {
      it(`${scenario} at ${tag}: nothing is cut off or needs scrolling, even with text drawn wider`, async () => {
        const { page, problems, close } = await openPage(session.browser(), `${session.server().url}?scenario=${scenario}`, size);
        try {
          await page.getByRole('region', { name: 'Game status' }).waitFor();
          await waitForFonts(page);
          await expectFits(page, 'home');
          expect(await fractionalLines(page)).toEqual([]);
          await page.screenshot({ path: `${SHOTS}/fit-${scenario}-home-${tag}.png` });
          if (EVERY_SLIDE.has(scenario)) await expectEverySlideFits(page, false);

          await show(page, 'Play');
          await page.getByRole('heading', { level: 1, name: 'Enter the wilderness' }).waitFor();
          await expectFits(page, 'play');
          expect(await fractionalLines(page)).toEqual([]);
          await page.screenshot({ path: `${SHOTS}/fit-${scenario}-play-${tag}.png` });

          await widenText(page);
          await expectFits(page, 'play, wider text');
          expect(await wrappedLabels(page)).toEqual([]);
          await show(page, 'Home');
          await widenText(page);
          await expectFits(page, 'home, wider text');
          expect(await wrappedLabels(page)).toEqual([]);
          if (EVERY_SLIDE.has(scenario)) await expectEverySlideFits(page, true);
          expect(problems.errors).toEqual([]);
        } finally {
          await close();
        }
      });
    }
  }
});
