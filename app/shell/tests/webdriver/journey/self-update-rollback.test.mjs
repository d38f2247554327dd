// A launcher update whose new launcher never shows its window: the installer goes back to the version the
// player had, starts it again and refuses that version from then on; the restored launcher tells the
// player once. The next release that starts is offered and installed as usual.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { launcherEnv, mapState, openSession, programs, startService, tempDir, waitFor } from '../lib/harness.mjs';
import { currentVersion, installedLayout, processesOf, publishLauncherRelease, restartToUpdate, runSetup } from '../lib/installed.mjs';
import {
  displayDrawn, displayShot, findButton, isRunning, launcherKeepingExitCode, makeGame, publishGame, stepTimer, waitForSnapshot,
} from '../lib/journey.mjs';

const logOf = (file) => (fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '');

test('a 0.3.0 that never shows its window is rolled back, told once and not offered again; 0.3.1 then updates', async () => {
  const dir = tempDir('self-update-rollback');
  const root = path.join(dir, 'root');
  const layout = installedLayout();
  const launcherLog = path.join(root, 'logs', 'launcher.log');
  const mark = stepTimer();
  runSetup(programs.setup());
  assert.equal(currentVersion(layout), '0.2.1');

  const service = await startService(dir);
  const game = makeGame(path.join(dir, 'game'), {});
  publishGame(service, dir, game, { version: '1.0.0', seq: 1, extras: { launcher: { latest_version: '0.3.0' } } });
  // Signed like any release: nothing but starting it tells that it does not come up.
  const updateKey = publishLauncherRelease(service, dir, programs.setupSilent(), '0.3.0', 'A launcher that never shows its window.');
  const env = launcherEnv(dir, service, { root, settings: { update_public_key: updateKey } });

  // 1. The player presses "Restart to update" for 0.3.0.
  const launcher = launcherKeepingExitCode(dir, layout.program);
  let session = await openSession(env, launcher.binary);
  let oldPid;
  try {
    const { driver } = session;
    oldPid = await launcher.launcherPid(session);
    const pill = await findButton(driver, 'Restart to update', { within: '//header', timeoutMs: 90000 });
    mark('update ready');
    await restartToUpdate(driver, pill, launcher, oldPid);
  } finally {
    await session.close();
  }

  // 2. 0.3.0 runs but never says that its window is shown: after the grace period the installer ends it
  // and goes back to 0.2.1, whose window comes up and tells the player.
  await waitFor('the installer to go back to 0.2.1', () => /the launcher 0\.2\.1 is in force/.test(logOf(layout.log)), 120000, 200);
  const log = logOf(layout.log);
  assert.match(log, /the launcher 0\.3\.0 did not say that it came up within \d+ s/);
  assert.match(log, /the launcher 0\.2\.1 came up \(its window is shown\)/);
  assert.equal(currentVersion(layout), '0.2.1');
  assert.equal(fs.existsSync(path.join(layout.versions, '0.3.0')), false, 'the failed version is removed');
  assert.equal(fs.readFileSync(path.join(layout.root, 'refused-versions'), 'utf8'), '0.3.0\n');
  assert.deepEqual(processesOf(layout.programOf('0.3.0')), []);
  const restarted = await waitFor('the launcher 0.2.1 to run again', () => processesOf(layout.programOf('0.2.1')).find((pid) => pid !== oldPid), 30000, 200);
  await waitFor('its window', () => mapState(restarted) === 'IsViewable', 60000, 200);
  assert.match(logOf(launcherLog), /the update to the launcher 0\.3\.0 could not start; 0\.2\.1 stays in force/);
  assert.equal(fs.existsSync(path.join(layout.root, 'update-failed')), false, 'the notice is taken once');
  await displayDrawn();
  await displayShot(null, '15-launcher-update-rolled-back');
  process.kill(restarted, 'SIGTERM');
  await waitFor('the launcher to end', () => !isRunning(restarted), 20000);
  mark('rolled back');

  // 3. Started again by the player: nothing more is said, and after its first check 0.3.0 is not offered.
  session = await openSession(env, layout.program);
  try {
    const s = await waitForSnapshot(session.driver, 'the first update check', (s) => s.launcher.update.status === 'up_to_date', 60000);
    assert.equal(s.launcher.version, '0.2.1');
    assert.equal(s.launcher.update.failedVersion, null);
    assert.equal(s.launcher.update.version, null);
  } finally {
    await session.close();
  }
  mark('0.3.0 not offered again');

  // 4. 0.3.1 starts: offered, and in force after "Restart to update".
  publishLauncherRelease(service, dir, programs.setupNext(), '0.3.1', 'A launcher that starts.');
  fs.rmSync(path.join(dir, 'launcher-exit-code'), { force: true });
  session = await openSession(env, launcher.binary);
  try {
    const { driver } = session;
    oldPid = await launcher.launcherPid(session);
    const pill = await findButton(driver, 'Restart to update', { within: '//header', timeoutMs: 90000 });
    await restartToUpdate(driver, pill, launcher, oldPid);
  } finally {
    await session.close();
  }
  const newPid = await waitFor('the launcher 0.3.1 to run', () => processesOf(layout.programOf('0.3.1'))[0], 60000, 200);
  await waitFor('the installer to finish', () => /updated to the launcher 0\.3\.1/.test(logOf(layout.log)), 90000, 200);
  assert.equal(currentVersion(layout), '0.3.1');
  assert.equal(mapState(newPid), 'IsViewable');
  process.kill(newPid, 'SIGTERM');
  await waitFor('the launcher 0.3.1 to end', () => !isRunning(newPid), 20000);
  mark('updated to 0.3.1');
});
