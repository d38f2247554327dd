// A player who starts the launcher while its update runs: the session has one launcher, so the new
// launcher the installer starts hands over to the player's and ends. That is no launcher that cannot
// start: nothing is refused, no version folder that runs is removed, and what is in force is the launcher
// that runs (the old one, with the update offered again, or the new one, with the update taken). The
// installed launcher also starts when the installer's records beside it are a FIFO and a link to /dev/zero.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { launcherEnv, mapState, programs, startLauncher, startService, tempDir, waitFor } from '../lib/harness.mjs';
import { currentVersion, installedLayout, processesOf, runSetup } from '../lib/installed.mjs';
import { isRunning, stepTimer } from '../lib/journey.mjs';

const logOf = (file) => (fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '');

// The passive update as the updater starts it, for a launcher that has ended already; gives its exit code.
function passiveUpdate(installer, env) {
  const gone = spawnSync('true').pid;
  const child = spawn(installer, ['--passive', '--expect-version', '0.3.1'], { env: { ...env, TAMBEROL_LAUNCHER_PID: String(gone) }, stdio: 'ignore' });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error('the installer was still running after 180 s'));
    }, 180000);
    child.on('exit', (status) => {
      clearTimeout(timer);
      resolve(status);
    });
  });
}

async function stopLauncher(pid) {
  process.kill(pid, 'SIGTERM');
  await waitFor('the launcher to end', () => !isRunning(pid), 20000);
}

test('the new launcher hands over to the player\'s 0.2.1: 0.2.1 stays in force and 0.3.1 is not refused', async () => {
  const dir = tempDir('self-update-handover');
  const root = path.join(dir, 'root');
  const layout = installedLayout();
  const launcherLog = path.join(root, 'logs', 'launcher.log');
  const mark = stepTimer();
  runSetup(programs.setup());
  assert.equal(currentVersion(layout), '0.2.1');
  // Records that a plain read would wait on for ever.
  const notice = path.join(layout.root, 'update-failed');
  const refused = path.join(layout.root, 'refused-versions');
  assert.equal(spawnSync('mkfifo', [notice]).status, 0);
  fs.symlinkSync('/dev/zero', refused);

  const service = await startService(dir);
  const env = launcherEnv(dir, service, { root });
  const player = startLauncher(layout.program, env);
  await waitFor('the player\'s window', () => mapState(player.pid) === 'IsViewable', 60000, 200);
  assert.equal(fs.realpathSync(`/proc/${player.pid}/exe`), fs.realpathSync(layout.programOf('0.2.1')));
  // The notice was taken (unread) at the start; the refused versions are read at the first update check.
  assert.equal(fs.existsSync(notice), false);
  await waitFor('the first update check', () => logOf(launcherLog).includes(`could not read ${refused}`), 60000, 200);
  mark('the player\'s 0.2.1 is up');

  const code = await passiveUpdate(programs.setupNext(), env);
  const log = logOf(layout.log);
  assert.equal(code, 4, log);
  assert.match(log, /could not read .*refused-versions/);
  assert.match(log, /the launcher 0\.3\.1 handed over to the launcher that was running and ended \(exit code 0\)/);
  assert.match(log, /the launcher 0\.2\.1 runs \(started while the update ran\) and stays in charge: the update to 0\.3\.1 is left to be offered again; it is not refused/);
  assert.doesNotMatch(log, /refused from now on|did not come up/);
  assert.match(logOf(launcherLog), /another launcher runs: it shows its window, and this one ends/);
  assert.equal(currentVersion(layout), '0.2.1');
  assert.equal(fs.existsSync(path.join(layout.versions, '0.3.1')), false);
  assert.ok(fs.lstatSync(refused).isSymbolicLink(), 'the record of refused versions is not written');
  assert.equal(fs.existsSync(notice), false, 'no notice of a failed update');
  // Nothing else was started; the player's launcher is up as it was.
  assert.deepEqual(processesOf(layout.programOf('0.2.1')), [player.pid]);
  assert.equal(mapState(player.pid), 'IsViewable');
  await stopLauncher(player.pid);
  mark('left to 0.2.1');
});

test('the player starts 0.3.1 from the menu once the update put it in force: the update is taken', async () => {
  const dir = tempDir('self-update-handover-new');
  const root = path.join(dir, 'root');
  const layout = installedLayout();
  const mark = stepTimer();
  fs.rmSync(path.join(layout.root, 'refused-versions'), { force: true });
  assert.equal(currentVersion(layout), '0.2.1');
  const service = await startService(dir);
  const env = launcherEnv(dir, service, { root });

  // The desktop's menu is refreshed once 0.3.1 is in force, before the installer starts it: the player's
  // start from the menu comes in there, and has the session's launcher name by the time the refresh ends.
  const tools = path.join(dir, 'tools');
  fs.mkdirSync(tools);
  const started = path.join(dir, 'player-pid');
  fs.writeFileSync(path.join(tools, 'update-desktop-database'), `#!/bin/sh
"$HOME/.local/bin/tamberol" >/dev/null 2>&1 &
echo $! > '${started}'
until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner string:com.tamberolvx.launcher | grep -q 'boolean true'; do sleep 0.1; done
`, { mode: 0o755 });

  const code = await passiveUpdate(programs.setupNext(), { ...env, PATH: `${tools}:${process.env.PATH}` });
  const log = logOf(layout.log);
  assert.equal(code, 0, log);
  assert.match(log, /the launcher 0\.3\.1 handed over to the launcher that was running/);
  assert.match(log, /the launcher 0\.3\.1 runs already \(started while the update ran\): the update is taken/);
  assert.match(log, /updated to the launcher 0\.3\.1/);
  assert.doesNotMatch(log, /refused from now on|going back/);
  const player = Number(fs.readFileSync(started, 'utf8'));
  assert.deepEqual(processesOf(layout.programOf('0.3.1')), [player]);
  await waitFor('the player\'s window', () => mapState(player) === 'IsViewable', 60000, 200);
  assert.equal(currentVersion(layout), '0.3.1');
  assert.ok(fs.existsSync(layout.programOf('0.2.1')), 'the previous version is kept');
  assert.equal(fs.existsSync(path.join(layout.root, 'refused-versions')), false);
  await stopLauncher(player);
  mark('taken by 0.3.1');
});
