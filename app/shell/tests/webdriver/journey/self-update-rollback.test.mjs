// A launcher update whose new launcher cannot start: the installer goes back to the version the player
// had and starts it again, so the player is never left without a launcher.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { launcherEnv, mapState, openSession, programs, startService, tempDir, waitFor } from '../lib/harness.mjs';
import { currentVersion, installedLayout, processesOf, publishLauncherRelease, restartToUpdate, runSetup } from '../lib/installed.mjs';
import { displayDrawn, displayShot, findButton, isRunning, launcherKeepingExitCode, makeGame, publishGame, stepTimer } from '../lib/journey.mjs';

test('a new launcher that does not come up is rolled back, and 0.2.1 runs again', async () => {
  const dir = tempDir('self-update-rollback');
  const root = path.join(dir, 'root');
  const layout = installedLayout();
  const mark = stepTimer();
  runSetup(programs.setup());
  assert.equal(currentVersion(layout), '0.2.1');

  const service = await startService(dir);
  publishGame(service, dir, makeGame(path.join(dir, 'game'), {}), { version: '1.0.0', seq: 1, extras: { launcher: { latest_version: '0.3.0' } } });
  // Signed like any release: nothing but starting it tells that it is broken.
  const updateKey = publishLauncherRelease(service, dir, programs.setupBroken(), '0.3.0', 'A launcher that cannot start.');
  const env = launcherEnv(dir, service, { root, settings: { update_public_key: updateKey } });

  const launcher = launcherKeepingExitCode(dir, layout.program);
  const session = await openSession(env, launcher.binary);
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

  // The installer installed 0.3.0, saw it end at once with an error, and went back to 0.2.1.
  await waitFor('the installer to go back to 0.2.1', () => /the launcher 0\.2\.1 is in force/.test(fs.readFileSync(layout.log, 'utf8')), 90000, 200);
  assert.equal(currentVersion(layout), '0.2.1');
  const log = fs.readFileSync(layout.log, 'utf8');
  assert.match(log, /the launcher 0\.3\.0 did not come up: going back to 0\.2\.1/);
  const restarted = await waitFor('the launcher 0.2.1 to run again', () => processesOf(layout.programOf('0.2.1')).find((pid) => pid !== oldPid), 30000, 200);
  await waitFor('its window', () => mapState(restarted) === 'IsViewable', 60000, 200);
  const starts = fs.readFileSync(path.join(root, 'logs', 'launcher.log'), 'utf8').match(/Tamberol launcher \S+ on/g);
  assert.deepEqual(starts, ['Tamberol launcher 0.2.1 on', 'Tamberol launcher 0.2.1 on']);
  await displayDrawn();
  await displayShot(null, '15-launcher-update-rolled-back');
  process.kill(restarted, 'SIGTERM');
  await waitFor('the launcher to end', () => !isRunning(restarted), 20000);
  mark('rolled back');
});
