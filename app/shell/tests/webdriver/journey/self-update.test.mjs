// A newer launcher in the update feed with a minisign-signed installer: the page offers it, the player
// installs it, the launcher ends with 0 and the installer runs passively from a folder only the user can
// enter.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { launcherEnv, openSession, programs, startService, tempDir, waitFor } from '../lib/harness.mjs';
import { findButton, goTo, isRunning, launcherKeepingExitCode, makeGame, publishGame, shot, snapshot, stepTimer, waitForText } from '../lib/journey.mjs';

// An installer that only notes how it was started.
function writeInstaller(dir, record) {
  const file = path.join(dir, 'tamberol-setup');
  fs.writeFileSync(file, `#!/bin/sh
{
  echo "args: $*"
  echo "program: $0"
  echo "folder: $(pwd)"
  echo "folder mode: $(stat -c %a "$(dirname "$0")")"
  echo "program mode: $(stat -c %a "$0")"
} > '${record}'
`, { mode: 0o755 });
  return file;
}

test('the launcher updates itself with a signed installer', async () => {
  const dir = tempDir('self-update');
  const root = path.join(dir, 'root');
  const record = path.join(dir, 'installer-ran.txt');

  // The update key pair, and the installer signed for the version the feed offers.
  const publicKey = path.join(dir, 'update.pub');
  const secretKey = path.join(dir, 'update.key');
  execFileSync('minisign', ['-G', '-W', '-p', publicKey, '-s', secretKey], { stdio: 'ignore' });
  const installer = writeInstaller(dir, record);
  execFileSync('minisign', ['-S', '-s', secretKey, '-m', installer, '-t', 'version:0.3.0'], { stdio: 'ignore' });

  const service = await startService(dir, { update: { version: '0.3.0', notes: 'A sturdier launcher.', installer } });
  // The configuration names the newer launcher, so the launcher checks its feed as soon as it has it.
  publishGame(service, dir, makeGame(path.join(dir, 'game'), {}), { version: '1.0.0', seq: 1, extras: { launcher: { latest_version: '0.3.0' } } });
  const env = launcherEnv(dir, service, { root, settings: { update_public_key: fs.readFileSync(publicKey, 'utf8').split('\n')[1].trim() } });

  const launcher = launcherKeepingExitCode(dir, programs.launcher());
  const mark = stepTimer();
  const session = await openSession(env, launcher.binary);
  try {
    const { driver } = session;
    const launcherPid = await launcher.launcherPid(session);
    // The top bar's pill once the installer is downloaded and verified.
    const pill = await findButton(driver, 'Restart to update', { within: '//header', timeoutMs: 60000 });
    const ready = await snapshot(driver);
    assert.equal(ready.launcher.version, '0.2.1');
    assert.deepEqual({ status: ready.launcher.update.status, version: ready.launcher.update.version, notes: ready.launcher.update.notes },
      { status: 'ready', version: '0.3.0', notes: 'A sturdier launcher.' });
    await goTo(driver, 'Settings');
    await waitForText(driver, 'the update in the settings', 'Update downloaded. Restart to finish.');
    await shot(driver, '12-launcher-update-ready');
    mark('update ready');

    // The pill; the window goes away, so the press is made from a script that returns at once.
    await driver.executeScript('setTimeout(() => arguments[0].click(), 0)', pill);
    await waitFor('the launcher to end', () => launcher.exitCode() !== null && !isRunning(launcherPid), 30000);
    assert.equal(launcher.exitCode(), 0);
    await waitFor('the installer to note its start', () => fs.existsSync(record) && fs.readFileSync(record, 'utf8').includes('program mode'), 10000);
    const lines = Object.fromEntries(fs.readFileSync(record, 'utf8').trim().split('\n').map((l) => [l.slice(0, l.indexOf(':')), l.slice(l.indexOf(':') + 2)]));
    assert.equal(lines.args, '--passive');
    assert.equal(path.dirname(lines.program), lines.folder, 'it runs in its own folder');
    assert.equal(path.dirname(lines.folder), path.join(root, 'cache', 'launcher-update'));
    assert.equal(lines['folder mode'], '700');
    assert.equal(lines['program mode'], '700');
    assert.equal(fs.readFileSync(lines.program, 'utf8'), fs.readFileSync(installer, 'utf8'), 'the verified installer was run');
    mark('installed');
  } finally {
    await session.close();
  }
});
