// The launcher as players get it: installed by its installer, it finds a newer release of itself in the
// update feed, the player presses "Restart to update", the installer runs passively, replaces the running
// launcher with the new version, and the installed game stays installed.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { launcherEnv, mapState, openSession, programs, startService, tempDir, waitFor } from '../lib/harness.mjs';
import { currentVersion, installedLayout, processesOf, publishLauncherRelease, restartToUpdate, runSetup } from '../lib/installed.mjs';
import {
  MiB, STATUS_COLUMN, displayDrawn, displayShot, findButton, goTo, installedFolder, isRunning, launcherKeepingExitCode, makeGame,
  pressButton, publishGame, sha256File, shot, snapshot, stepTimer, waitForSnapshot, waitForText,
} from '../lib/journey.mjs';

// Every file of a game folder by its path inside it, with its hash (the launcher's own records left out).
function hashes(folder) {
  const out = {};
  for (const entry of fs.readdirSync(folder, { recursive: true, withFileTypes: true })) {
    if (!entry.isFile()) continue;
    const file = path.relative(folder, path.join(entry.parentPath ?? entry.path, entry.name));
    if (!file.startsWith('.tamberol/')) out[file] = sha256File(path.join(folder, file));
  }
  return out;
}

test('an installed launcher 0.2.1 updates itself to 0.3.1 through the feed, and the game stays installed', async () => {
  const dir = tempDir('self-update');
  const root = path.join(dir, 'root');
  const layout = installedLayout();
  const mark = stepTimer();

  // 1. The player installs the launcher with its installer.
  const said = runSetup(programs.setup());
  assert.match(said, /0\.2\.1/);
  assert.equal(currentVersion(layout), '0.2.1');
  mark('installed 0.2.1');

  // 2. The operators publish a game and, later, launcher 0.3.1 into the feed.
  const service = await startService(dir);
  const game = makeGame(path.join(dir, 'game'), { 'data/level.dat': crypto.randomBytes(2 * MiB), 'data/readme.txt': 'Version 1.0.0\n' });
  publishGame(service, dir, game, { version: '1.0.0', seq: 1, extras: { launcher: { latest_version: '0.3.1' } } });
  const updateKey = publishLauncherRelease(service, dir, programs.setupNext(), '0.3.1', 'A sturdier launcher.');
  const env = launcherEnv(dir, service, { root, settings: { update_public_key: updateKey } });

  // 3. The installed launcher, started the way the player starts it, installs the game and offers the update.
  const launcher = launcherKeepingExitCode(dir, layout.program);
  const session = await openSession(env, launcher.binary);
  try {
    const { driver } = session;
    const oldPid = await launcher.launcherPid(session);
    assert.equal(fs.realpathSync(`/proc/${oldPid}/exe`), fs.realpathSync(layout.programOf('0.2.1')));
    await pressButton(driver, 'Install', { within: STATUS_COLUMN });
    await waitForText(driver, '"Ready to play"', 'Ready to play', 90000);
    const pill = await findButton(driver, 'Restart to update', { within: '//header', timeoutMs: 90000 });
    const ready = await snapshot(driver);
    assert.equal(ready.launcher.version, '0.2.1');
    assert.deepEqual({ status: ready.launcher.update.status, version: ready.launcher.update.version, notes: ready.launcher.update.notes },
      { status: 'ready', version: '0.3.1', notes: 'A sturdier launcher.' });
    await goTo(driver, 'Settings');
    await waitForText(driver, 'the update in the settings', 'Update downloaded. Restart to finish.');
    await shot(driver, '12-launcher-update-ready');
    mark('update ready');

    await restartToUpdate(driver, pill, launcher, oldPid);
  } finally {
    await session.close();
  }

  // 4. The installer put 0.3.1 beside 0.2.1, switched to it and started it from its folder.
  const newPid = await waitFor('the launcher 0.3.1 to run', () => processesOf(layout.programOf('0.3.1'))[0], 60000, 200);
  await waitFor('the window of the launcher 0.3.1', () => mapState(newPid) === 'IsViewable', 60000, 200);
  assert.equal(currentVersion(layout), '0.3.1');
  assert.ok(fs.existsSync(layout.programOf('0.2.1')), 'the previous version is kept for a rollback');
  assert.match(fs.readFileSync(path.join(root, 'logs', 'launcher.log'), 'utf8'), /Tamberol launcher 0\.3\.1 on linux-x86_64/);
  // The installer ends once the new launcher has kept running through its grace period.
  await waitFor('the installer to finish', () => /updated to the launcher 0\.3\.1/.test(fs.readFileSync(layout.log, 'utf8')), 60000, 200);
  await displayDrawn();
  await displayShot(null, '13-launcher-updated');
  process.kill(newPid, 'SIGTERM');
  await waitFor('the launcher 0.3.1 to end', () => !isRunning(newPid), 20000);
  mark('updated');

  // 5. What the player starts now is 0.3.1, with the game installed as it was.
  const again = await openSession(env, layout.program);
  try {
    const s = await waitForSnapshot(again.driver, 'the installed game, ready', (s) => s.game?.status === 'ready', 30000);
    assert.equal(s.game.installed.version, '1.0.0');
    assert.equal(s.launcher.version, '0.3.1');
    await goTo(again.driver, 'Settings');
    await waitForText(again.driver, 'the launcher version in the settings', /0\.3\.1/);
    await shot(again.driver, '14-launcher-0.3.1-settings');
  } finally {
    await again.close();
  }
  assert.deepEqual(hashes(installedFolder(root)), hashes(game));
});
