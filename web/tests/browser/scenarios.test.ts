import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { openPage, waitForFonts, type PageProblems } from './browser';
import { SHOTS, useBrowserSession } from './session';

const session = useBrowserSession();

// Opens a scenario with the page's clock under the test's control, so simulated jobs run in moments.
async function scenario(name: string, run: (page: Page, problems: PageProblems) => Promise<void>) {
  const { page, problems, close } = await openPage(session.browser(), `${session.server().url}?scenario=${name}`);
  try {
    await run(page, problems);
    expect(problems.errors).toEqual([]);
  } finally {
    await close();
  }
}

async function openWithClock(name: string) {
  const opened = await openPage(session.browser(), 'about:blank');
  await opened.page.clock.install();
  await opened.page.goto(`${session.server().url}?scenario=${name}`);
  return opened;
}

const statusPanel = (page: Page) => page.getByRole('region', { name: 'Game status' });

describe('simulated scenarios in the browser', () => {
  it('ready shows Play now, and every page can be visited', async () => {
    await scenario('ready', async (page) => {
      await page.getByRole('button', { name: 'Play now' }).first().waitFor();
      await waitForFonts(page);
      const nav = page.getByRole('complementary', { name: 'Primary navigation' });
      for (const [title, heading] of [
        ['Home', null],
        ['News', 'Latest news'],
        ['Play', 'Enter the wilderness'],
        ['Settings', 'Launcher settings'],
        ['Account', 'Account'],
        ['Community', 'Find your people.'],
      ] as const) {
        await nav.getByRole('button', { name: title, exact: true }).click();
        if (heading) await page.getByRole('heading', { level: 1, name: heading }).waitFor();
        await page.screenshot({ path: `${SHOTS}/page-${title.toLowerCase()}.png` });
      }
      await nav.getByRole('button', { name: 'News', exact: true }).click();
      await page.getByRole('button', { name: 'Community', exact: true }).last().click();
      await page.getByRole('button', { name: 'Read Clan spotlight' }).click();
      const article = page.getByRole('dialog', { name: 'Community' });
      await article.getByRole('heading', { name: 'Clan spotlight' }).waitFor();
      await page.screenshot({ path: `${SHOTS}/dialog-article.png` });
      for (let i = 0; i < 6; i++) {
        await page.keyboard.press('Tab');
        expect(await page.evaluate(() => document.activeElement?.closest('dialog') !== null)).toBe(true);
      }
      await page.keyboard.press('Escape');
      await article.waitFor({ state: 'detached' });
      expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Read Clan spotlight');
      await page.getByRole('button', { name: 'Notifications, unread' }).click();
      const list = page.getByRole('dialog', { name: 'Notifications' });
      await list.getByRole('img', { name: 'Unread' }).first().waitFor();
      await page.screenshot({ path: `${SHOTS}/dialog-notifications.png` });
      await page.keyboard.press('Escape');
      await page.getByRole('button', { name: 'Notifications', exact: true }).waitFor();
    });
  });

  it('a fresh install goes from Install to ready with its progress shown', async () => {
    const { page, problems, close } = await openWithClock('fresh-install');
    await statusPanel(page).getByRole('button', { name: 'Install' }).click();
    await statusPanel(page).getByRole('progressbar', { name: 'Game update' }).waitFor();
    await page.clock.runFor(3000);
    await expect.poll(() => statusPanel(page).getByText('Installing...').count()).toBe(1);
    await page.screenshot({ path: `${SHOTS}/scenario-installing.png` });
    await page.clock.runFor(30000);
    await statusPanel(page).getByText('Ready to play').waitFor();
    await page.getByRole('button', { name: 'Play now' }).first().waitFor();
    expect(problems.errors).toEqual([]);
    await close();
  });

  it('an update runs from the status panel, a repair from the settings', async () => {
    const { page, problems, close } = await openWithClock('update-available');
    await statusPanel(page).getByRole('button', { name: 'Update', exact: true }).click();
    await statusPanel(page).getByText('Updating...').or(statusPanel(page).getByText('Verifying...')).first().waitFor();
    await page.clock.runFor(20000);
    await statusPanel(page).getByText('Version 1.4.0 installed').waitFor();

    await page.getByRole('complementary', { name: 'Primary navigation' }).getByRole('button', { name: 'Settings' }).click();
    await page.getByRole('button', { name: 'Repair', exact: true }).click();
    await statusPanel(page).getByText('Repairing...').or(statusPanel(page).getByText('Verifying...')).first().waitFor();
    await page.clock.runFor(20000);
    await statusPanel(page).getByText('Repair complete').waitFor();
    expect(problems.errors).toEqual([]);
    await close();
  });

  it('a download can be paused with its progress kept, or cancelled', async () => {
    const { page, problems, close } = await openWithClock('downloading');
    await statusPanel(page).getByRole('button', { name: 'Pause' }).click();
    await page.clock.runFor(500);
    await statusPanel(page).getByText('Your progress is saved.').waitFor();
    await statusPanel(page).getByRole('button', { name: 'Resume' }).click();
    await statusPanel(page).getByRole('button', { name: 'Pause', exact: true }).waitFor();
    await statusPanel(page).getByRole('button', { name: 'Cancel' }).click();
    await page.clock.runFor(500);
    await statusPanel(page).getByText('Update available').waitFor();
    await page.screenshot({ path: `${SHOTS}/scenario-cancelled.png` });
    expect(problems.errors).toEqual([]);
    await close();
  });

  it('launcher-required blocks the window with its overlay', async () => {
    await scenario('launcher-required', async (page) => {
      const overlay = page.getByRole('alertdialog', { name: 'Launcher update required' });
      await overlay.waitFor();
      expect(await page.locator('.launcher').getAttribute('inert')).not.toBeNull();
      await expect.poll(() => page.evaluate(() => document.activeElement?.textContent)).toBe('Update launcher');
      await overlay.getByRole('button', { name: 'Minimize window' }).click();
      await page.screenshot({ path: `${SHOTS}/scenario-launcher-required.png` });
    });
  });

  it('a recorded install error offers Retry, which starts the install again', async () => {
    await scenario('error', async (page) => {
      const toast = page.getByRole('alert').filter({ hasText: 'A downloaded file was damaged' });
      await toast.waitFor();
      await toast.getByRole('button', { name: 'Details', exact: true }).click();
      await toast.getByText('attempts: 3').waitFor();
      await page.screenshot({ path: `${SHOTS}/scenario-error.png` });
      await toast.getByRole('button', { name: 'Retry' }).click();
      await toast.waitFor({ state: 'detached' });
      await statusPanel(page).getByRole('progressbar').waitFor();
    });
  });

  it('signed-out signs in through the authenticator code step', async () => {
    await scenario('signed-out', async (page, problems) => {
      await page.getByRole('button', { name: 'Sign in' }).first().click();
      const dialog = page.getByRole('dialog', { name: 'Sign in' });
      await dialog.getByLabel('Username').fill('otp');
      await dialog.getByLabel('Password').fill('secret');
      await dialog.getByRole('button', { name: 'Sign in' }).click();
      await dialog.getByLabel('Authenticator code').waitFor();
      await dialog.getByLabel('Authenticator code').fill('000000');
      await dialog.getByRole('button', { name: 'Sign in' }).click();
      await dialog.getByRole('alert').filter({ hasText: 'That code is not valid. Try again.' }).waitFor();
      await page.screenshot({ path: `${SHOTS}/dialog-sign-in.png` });
      await dialog.getByLabel('Authenticator code').fill('804917');
      await dialog.getByRole('button', { name: 'Sign in' }).click();
      await dialog.waitFor({ state: 'detached' });
      await page.getByRole('button', { name: 'Play now' }).first().waitFor();
      await page.getByRole('region', { name: 'Active account' }).getByText('otp', { exact: true }).waitFor();
      expect(problems.reported.filter((r) => r.startsWith('[ui] sign in failed'))).toHaveLength(2);
    });
  });

  it('maintenance shows its banner and holds play', async () => {
    await scenario('maintenance', async (page) => {
      await page.getByRole('status').filter({ hasText: 'Server maintenance until 14:00 UTC.' }).waitFor();
      await statusPanel(page).getByText('Play is paused during maintenance.').waitFor();
      expect(await page.getByRole('button', { name: 'Play now' }).count()).toBe(0);
      await page.screenshot({ path: `${SHOTS}/scenario-maintenance.png` });
    });
  });

  it('offline without a configuration offers Retry', async () => {
    await scenario('offline-first-run', async (page, problems) => {
      const banner = page.getByRole('status').filter({ hasText: "Can't reach the Tamberol servers." });
      await banner.waitFor();
      await banner.getByRole('button', { name: 'Retry' }).click();
      await page.getByRole('alert').filter({ hasText: "Still can't reach the Tamberol servers." }).waitFor();
      await page.screenshot({ path: `${SHOTS}/scenario-offline.png` });
      expect(problems.reported).toEqual([expect.stringMatching(/^\[ui\] Reconnecting failed/)]);
    });
  });
});
