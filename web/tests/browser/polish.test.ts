import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { openPage, waitForFonts } from './browser';
import { SHOTS, useBrowserSession } from './session';

const session = useBrowserSession();
const MINIMUM = { width: 960, height: 720 };
const statusPanel = (page: Page) => page.getByRole('region', { name: 'Game status' });

async function opened(scenario: string, size = MINIMUM, setup?: (page: Page) => unknown, motion?: 'reduce' | 'no-preference') {
  return openPage(session.browser(), `${session.server().url}?scenario=${scenario}`, size, setup, motion);
}

describe('the progress detail line', () => {
  it('wraps whole items, and a divider stands only between two items of one line', async () => {
    const { page, problems, close } = await opened('downloading');
    await statusPanel(page).getByText(/ left$/).waitFor();
    await waitForFonts(page);
    const lines = await statusPanel(page)
      .locator('.progress-detail')
      .evaluate((detail) => {
        const box = detail.getBoundingClientRect();
        return [...detail.querySelectorAll<HTMLElement>('.detail-item')].map((item, i, all) => {
          const divider = getComputedStyle(item, '::before');
          const left = item.getBoundingClientRect().left + parseFloat(divider.left);
          const range = document.createRange();
          range.selectNodeContents(item);
          const tops = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
          const top = Math.round(item.getBoundingClientRect().top);
          return {
            text: item.textContent,
            startsLine: i === 0 || top > Math.round(all[i - 1].getBoundingClientRect().top),
            dividerShows: divider.content !== 'none' && left + parseFloat(divider.width) > box.left && left < box.right,
            lines: tops.size,
          };
        });
      });
    expect(lines.map((l) => l.text)).toEqual([expect.stringMatching(/ \/ /), expect.stringMatching(/\/s$/), expect.stringMatching(/ left$/)]);
    // The narrow status column cannot hold the three on one line.
    expect(lines.filter((l) => l.startsLine).length).toBeGreaterThan(1);
    for (const line of lines) {
      expect({ ...line, dividerShows: line.dividerShows }).toEqual({ ...line, dividerShows: !line.startsLine, lines: 1 });
    }
    await statusPanel(page).screenshot({ path: `${SHOTS}/detail-line-960x720.png` });
    expect(problems.errors).toEqual([]);
    await close();
  });
});

describe('an indeterminate bar', () => {
  const preferReduced = (page: Page) =>
    page.addInitScript(() => localStorage.setItem('tamberol-preferences', JSON.stringify({ sound: true, reducedMotion: true })));
  for (const [name, motion, setup, still] of [
    ['the system asks for reduced motion', 'reduce', undefined, true],
    ['the player turned reduced motion on', 'no-preference', preferReduced, true],
    ['motion is allowed', 'no-preference', undefined, false],
  ] as const) {
    it(`${still ? 'is hatched across the whole track' : 'sweeps a part of the track'} when ${name}`, async () => {
      const { page, problems, close } = await opened('first-launch', MINIMUM, setup, motion);
      const bar = statusPanel(page).getByRole('progressbar', { name: 'Checking for updates' });
      await bar.waitFor();
      expect(await bar.getAttribute('aria-valuenow')).toBeNull();
      const look = await bar.evaluate((track) => {
        const fill = track.querySelector('.progress-fill')!;
        const outer = track.getBoundingClientRect();
        const inner = { left: outer.left + track.clientLeft, width: track.clientWidth };
        const box = fill.getBoundingClientRect();
        return {
          covers: Math.abs(box.left - inner.left) < 0.5 && Math.abs(box.width - inner.width) < 0.5,
          share: Math.round((box.width / inner.width) * 100),
          pattern: getComputedStyle(fill).backgroundImage.startsWith('repeating-linear-gradient'),
          moving: fill.getAnimations().length > 0,
        };
      });
      if (still) expect(look).toEqual({ covers: true, share: 100, pattern: true, moving: false });
      else expect(look).toMatchObject({ share: 38, pattern: false, moving: true });
      expect(problems.errors).toEqual([]);
      await close();
    });
  }
});

describe('focus and cover', () => {
  for (const size of [MINIMUM, { width: 1200, height: 800 }]) {
    it(`the toast confirming a reset leaves the Reset preferences link visible at ${size.width}x${size.height}`, async () => {
      const { page, problems, close } = await opened('ready', size);
      await page.getByRole('complementary', { name: 'Primary navigation' }).getByRole('button', { name: 'Settings' }).click();
      await waitForFonts(page);
      // Where the player finds it: at the end of the page, scrolled to the bottom of the workspace.
      await page.locator('.workspace').evaluate((workspace) => workspace.scrollTo({ top: workspace.scrollHeight }));
      const link = page.getByRole('button', { name: 'Reset preferences' });
      await link.click();
      const toast = page.getByRole('status').filter({ hasText: 'Launcher preferences reset.' });
      await toast.waitFor();
      const [a, b] = [await link.boundingBox(), await toast.boundingBox()];
      const overlap = a!.x < b!.x + b!.width && b!.x < a!.x + a!.width && a!.y < b!.y + b!.height && b!.y < a!.y + a!.height;
      expect(overlap).toBe(false);
      await page.screenshot({ path: `${SHOTS}/reset-toast-${size.width}x${size.height}.png` });
      expect(problems.errors).toEqual([]);
      await close();
    });
  }

  const focusInOverlay = (page: Page) =>
    page.evaluate(() => {
      const active = document.activeElement;
      return active !== null && active !== document.body && active.closest('[role="alertdialog"]') !== null;
    });

  it('stays in the launcher-update overlay while its only button is disabled', async () => {
    const { page, problems, close } = await opened('launcher-required-downloading');
    const overlay = page.getByRole('alertdialog', { name: 'Launcher update required' });
    await overlay.getByRole('button', { name: 'Downloading...' }).waitFor();
    await expect.poll(() => focusInOverlay(page)).toBe(true);
    await page.keyboard.press('Tab');
    expect(await focusInOverlay(page)).toBe(true);
    expect(problems.errors).toEqual([]);
    await close();
  });

  it('stays in the launcher-update overlay when its button is pressed and turns busy', async () => {
    const { page, problems, close } = await opened('launcher-required');
    const overlay = page.getByRole('alertdialog', { name: 'Launcher update required' });
    await expect.poll(() => page.evaluate(() => document.activeElement?.textContent)).toBe('Update launcher');
    await page.keyboard.press('Enter');
    await overlay.getByRole('button', { name: 'Downloading...' }).waitFor();
    await expect.poll(() => focusInOverlay(page)).toBe(true);
    expect(problems.errors).toEqual([]);
    await close();
  });
});

describe('a change of the hero slide', () => {
  it('animates only opacity and transforms, and leaves no hidden picture to paint', async () => {
    const { page, problems, close } = await opened('ready', { width: 1200, height: 800 }, undefined, 'no-preference');
    await page.getByRole('button', { name: 'Show Tamberol' }).waitFor();
    await waitForFonts(page);
    const change = await page.evaluate(async () => {
      document.querySelectorAll<HTMLElement>('.hero-dot')[2].click();
      await new Promise(requestAnimationFrame);
      const running = document.getAnimations();
      const animated = new Set<string>();
      for (const animation of running) {
        if (animation instanceof CSSTransition) animated.add(animation.transitionProperty);
        else if (animation.effect instanceof KeyframeEffect) {
          for (const frame of animation.effect.getKeyframes()) {
            for (const key of Object.keys(frame)) if (!['offset', 'computedOffset', 'easing', 'composite'].includes(key)) animated.add(key);
          }
        }
      }
      // Pictures that really fade (the one going out only steps to hidden once covered).
      const fading = running.filter(
        (a) =>
          a instanceof CSSTransition &&
          (a.effect as KeyframeEffect).target?.matches('.hero-picture') &&
          Number(a.effect?.getTiming().duration) > 0,
      );
      await Promise.all(running.map((a) => a.finished));
      const pictures = [...document.querySelectorAll('.hero-picture')];
      return {
        animated: [...animated].sort(),
        fading: fading.length,
        painted: pictures.filter((p) => getComputedStyle(p).visibility === 'visible').length,
        pictures: pictures.length,
      };
    });
    expect(change.animated.every((property) => ['opacity', 'transform', 'visibility'].includes(property))).toBe(true);
    expect(change).toMatchObject({ fading: 1, painted: 1 });
    expect(change.pictures).toBeGreaterThan(2);
    expect(problems.errors).toEqual([]);
    await close();
  });
});
