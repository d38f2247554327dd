// The launcher as a player has it: installed by its installer into the (private) home of the test, and
// its releases published into the operator tree's update feed.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pressWithPointer, programs, STEP_LIMIT_MS, waitFor } from './harness.mjs';
import { isRunning } from './journey.mjs';

// Where the installer puts the launcher for this user.
export function installedLayout() {
  const dataHome = process.env.XDG_DATA_HOME || path.join(os.homedir(), '.local', 'share');
  const root = path.join(dataHome, 'tamberol-launcher');
  return {
    root,
    versions: path.join(root, 'versions'),
    current: path.join(root, 'current'),
    log: path.join(root, 'tamberol-setup.log'),
    // What the player starts.
    program: path.join(os.homedir(), '.local', 'bin', 'tamberol'),
    programOf: (version) => path.join(root, 'versions', version, 'tamberol'),
  };
}

// Runs an installer as a person would (no terminal to answer questions on); gives what it printed.
export function runSetup(installer, args = []) {
  return execFileSync(installer, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], timeout: 120000 });
}

export const currentVersion = (layout) => path.basename(fs.readlinkSync(layout.current));

// The pids of running processes whose program is this file (zombies left out); none while it is not there.
export function processesOf(program) {
  if (!fs.existsSync(program)) return [];
  const wanted = fs.realpathSync(program);
  const pids = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (fs.readlinkSync(`/proc/${entry}/exe`) !== wanted) continue;
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      if (stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z') pids.push(Number(entry));
    } catch {
      // gone, or not ours to read
    }
  }
  return pids;
}

// Signs an installer with a fresh minisign key and publishes it as the launcher release `version` into
// the service's tree; gives the public key line the launcher must be built (here: set up) with.
export function publishLauncherRelease(service, dir, installer, version, notes) {
  const publicKey = path.join(dir, 'update.pub');
  const secretKey = path.join(dir, 'update.key');
  if (!fs.existsSync(secretKey)) execFileSync('minisign', ['-G', '-W', '-p', publicKey, '-s', secretKey], { stdio: 'ignore' });
  execFileSync(programs.publish(), ['launcher', '--installer', installer, '--version', version, '--notes', notes,
    '--key', secretKey, '--out', service.tree, '--base-url', `${service.origin('cdn.localhost')}/files`], { stdio: 'ignore' });
  return fs.readFileSync(publicKey, 'utf8').split('\n')[1].trim();
}

// Presses "Restart to update" and sees the running launcher (from launcherKeepingExitCode) end with 0.
export async function restartToUpdate(driver, pill, launcher, pid) {
  // The window goes away with the launcher: pressed with the pointer, then the end is waited for.
  await pressWithPointer(driver, pid, pill);
  await waitFor('the running launcher to end', () => launcher.exitCode() !== null && !isRunning(pid), STEP_LIMIT_MS);
  assert.equal(launcher.exitCode(), 0);
}
