// The launcher started while its service is gone: the offline banner, the news and the installed game
// from the cache, and Play; then the service back with a maintenance notice: its banner, and Play refused.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import path from 'node:path';
import { test } from 'node:test';
import { launcherEnv, mapState, openSession, pressCloseButton, startService, STEP_LIMIT_MS, tempDir, waitFor } from '../lib/harness.mjs';
import {
  MiB,
  STATUS_COLUMN,
  countOf,
  environOf,
  findButton,
  invoke,
  isRunning,
  makeGame,
  pageText,
  pressButton,
  pressKeyIn,
  publishGame,
  shot,
  stepTimer,
  waitForSnapshot,
  waitForText,
  windowOf,
} from '../lib/journey.mjs';

const news = [
  { id: 'gate', title: 'The Ember Gate opens', summary: 'A new region to explore.', tag: 'update', featured: true, published_at: '2026-01-10T12:00:00Z' },
  { id: 'winter', title: 'Patch notes for the winter season', summary: 'Balance and fixes.', tag: 'patch', published_at: '2026-01-08T12:00:00Z' },
];
const notice = 'The realm is being rebuilt.\nBack at 18:00.';

test('an offline start shows the cache and plays; a maintenance notice stops play', async () => {
  const dir = tempDir('offline');
  const root = path.join(dir, 'root');
  let service = await startService(dir);
  const game = makeGame(path.join(dir, 'game'), { 'data/level.dat': crypto.randomBytes(2 * MiB) });
  const release = { version: '3.0.0', seq: 1, args: ['--exit-after', '300'] };
  publishGame(service, dir, game, { ...release, extras: { news } });
  const env = launcherEnv(dir, service, { root });
  const mark = stepTimer();

  // A first run while the service is there: the game installed, the configuration and news cached.
  let session = await openSession(env);
  try {
    const { driver } = session;
    await pressButton(driver, 'Install', { within: STATUS_COLUMN });
    await waitForSnapshot(driver, 'the game installed', (s) => s.game.installed?.version === '3.0.0' && s.task === null, 60000);
    await pressCloseButton(driver, session.launcherPid);
    await waitFor('the launcher to end', () => !isRunning(session.launcherPid) && mapState() === null, STEP_LIMIT_MS);
  } finally {
    await session.close();
  }
  await service.stop();
  mark('installed, service stopped');

  session = await openSession(env);
  try {
    const { driver } = session;
    // 10. Offline, from the cache.
    await waitForText(driver, 'the offline banner', /Offline\s+Showing info saved/, 30000);
    const text = await pageText(driver);
    assert.match(text, /The Ember Gate opens/);
    assert.match(text, /Patch notes for the winter season/);
    assert.match(text, /Up to date[\s\S]*v3\.0\.0/);
    const offline = await waitForSnapshot(driver, 'the cached configuration', (s) => s.sync.offline && s.sync.source === 'cache');
    assert.equal(offline.game.canPlay, true);
    await shot(driver, '10-offline-start');
    await pressButton(driver, 'Play now', { within: STATUS_COLUMN });
    const running = await waitForSnapshot(driver, 'the game running', (s) => s.instances.length === 1);
    assert.equal(environOf(running.instances[0].pid).TAMBEROL_BUILD_VERSION, '3.0.0');
    pressKeyIn(await windowOf(running.instances[0].pid));
    await waitForSnapshot(driver, 'the game to end', (s) => s.instances.length === 0 && s.error === null, 20000);
    mark('step 10');

    // 11. The service is back with maintenance on; the banner's Retry fetches it.
    publishGame(service, dir, game, { ...release, extras: { news, maintenance: { active: true, message: notice } } });
    service = await startService(dir, {}, { port: service.port });
    await pressButton(driver, 'Retry', { within: "//div[contains(@class,'banner')]" });
    const maintenance = await waitForSnapshot(driver, 'the maintenance notice', (s) => s.config?.maintenance.active && !s.sync.offline, 30000);
    assert.equal(maintenance.config.maintenance.message, notice);
    await waitForText(driver, 'the maintenance banner', /Maintenance The realm is being rebuilt\./);
    // Its line break shows as one (this web view's innerText gives a space for it).
    const [message, lines] = await driver.executeScript(
      "const e = document.querySelector('.banner.maintenance .banner-text'); return [e.textContent, e.getBoundingClientRect().height / parseFloat(getComputedStyle(e).lineHeight)]");
    assert.equal(message, notice);
    assert.ok(lines > 1.5, `the message takes ${lines} lines`);
    assert.doesNotMatch(await pageText(driver), /Offline/);
    // The status panel has no action then; the hero's main button says why it cannot be pressed.
    assert.equal(await countOf(driver, 'aside[aria-label="Account and game status"] button.primary-action'), 0);
    const play = await findButton(driver, 'Maintenance', { enabled: false });
    assert.equal(await play.isEnabled(), false);
    const refused = await invoke(driver, 'launch');
    assert.equal(refused.error?.code, 'maintenance', JSON.stringify(refused));
    assert.equal(refused.error.message, notice);
    const after = await waitForSnapshot(driver, 'no game', (s) => s.instances.length === 0);
    assert.equal(after.game.status, 'maintenance');
    await shot(driver, '11-maintenance');
    mark('step 11');
  } finally {
    await session.close();
  }
});
