// With a tray on the desktop, closing the window while a download runs or a game plays sends the launcher
// to the tray, where it goes on working; the tray's menu (driven over D-Bus as a tray host drives it) shows
// it again, plays, and quits.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import path from 'node:path';
import { test } from 'node:test';
import { launcherEnv, mapState, openSession, pressCloseButton, programs, startService, startTrayHost, STEP_LIMIT_MS, tempDir, waitFor } from '../lib/harness.mjs';
import {
  MiB,
  STATUS_COLUMN,
  chooseTrayItem,
  displayShot,
  isRunning,
  launcherKeepingExitCode,
  makeGame,
  pressButton,
  publishGame,
  secondaryActivate,
  shot,
  snapshot,
  stepTimer,
  trayMenu,
  trayOf,
  waitForSnapshot,
} from '../lib/journey.mjs';

test('the window closes to the tray during a download and a game, and the tray brings it back', async () => {
  const dir = tempDir('tray');
  // Two chunks at a time at 512 KiB/s each: the download lasts about eight seconds.
  const service = await startService(dir, { faults: [{ path: '/files/chunks/*', kind: 'slow', rate: 512 * 1024 }] });
  const game = makeGame(path.join(dir, 'game'), { 'data/level.dat': crypto.randomBytes(8 * MiB) });
  publishGame(service, dir, game, { version: '4.0.0', seq: 1, args: ['--exit-after', '300'], extras: { download: { concurrency: 2 } } });
  const env = launcherEnv(dir, service);
  await startTrayHost(env);
  const launcher = launcherKeepingExitCode(dir, programs.launcher());
  const mark = stepTimer();
  const session = await openSession(env, launcher.binary);
  let gamePid = null;
  try {
    const { driver } = session;
    const pid = await launcher.launcherPid(session);
    const tray = await trayOf(pid);
    assert.deepEqual(trayMenu(tray).map(([, label]) => label), ['Open Tamberol', 'Play', null, 'Quit']);

    // Closed during the download: hidden, and the download goes on.
    await pressButton(driver, 'Install', { within: STATUS_COLUMN });
    const started = await waitForSnapshot(driver, 'the download under way', (s) => s.task?.phase === 'downloading', 30000);
    await pressCloseButton(driver, pid);
    await waitFor('the window to be hidden', () => mapState(pid) === 'IsUnMapped', STEP_LIMIT_MS);
    await displayShot(null, '13-hidden-during-download');
    await waitForSnapshot(driver, 'the download to go on behind the hidden window', (s) => s.task?.progress.downloadDone > started.task.progress.downloadDone + MiB, 30000);
    chooseTrayItem(tray, 'Open Tamberol');
    await waitFor('the window shown by the tray', () => mapState(pid) === 'IsViewable', STEP_LIMIT_MS);
    await shot(driver, '13-shown-from-tray');
    mark('download hidden and shown');
    await service.configure({ faults: [] });
    await waitForSnapshot(driver, 'the game installed', (s) => s.game.installed?.version === '4.0.0' && s.task === null, 60000);

    // Play from the tray, then close with the game running: hidden again, the game still known.
    chooseTrayItem(tray, 'Play');
    const playing = await waitForSnapshot(driver, 'the game started from the tray', (s) => s.instances.length === 1, 30000);
    gamePid = playing.instances[0].pid;
    await pressCloseButton(driver, pid);
    await waitFor('the window to be hidden', () => mapState(pid) === 'IsUnMapped', STEP_LIMIT_MS);
    assert.equal((await snapshot(driver)).instances.length, 1);
    assert.ok(isRunning(pid) && isRunning(gamePid));
    // The icon's secondary activation (a middle click on it in a tray) shows the window too.
    secondaryActivate(tray);
    await waitFor('the window shown by the icon', () => mapState(pid) === 'IsViewable', STEP_LIMIT_MS);
    await displayShot(driver, '13-shown-while-playing');
    mark('game hidden and shown');

    // Quit ends the launcher at once, game or not; the game is its own process and plays on.
    chooseTrayItem(tray, 'Quit');
    await waitFor('the launcher to end', () => launcher.exitCode() !== null && !isRunning(pid), STEP_LIMIT_MS);
    assert.equal(launcher.exitCode(), 0);
    assert.ok(isRunning(gamePid), 'the game outlives the launcher');
    mark('quit');
  } finally {
    if (gamePid !== null && isRunning(gamePid)) process.kill(gamePid, 'SIGKILL');
    await session.close();
  }
});
