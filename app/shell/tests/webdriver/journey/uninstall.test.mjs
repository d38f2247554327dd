// A player who leaves: the launcher, installed by its installer, signed in and with a game installed, keeps
// its data in a folder where the player keeps other files too. The installer refuses to uninstall while the
// launcher runs, and to remove the data while another launcher uses the folder; once both are closed,
// --uninstall --remove-data takes the launcher, its data, its sign-in in the keyring and its window state,
// and leaves the player's own files where they were.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { launcherEnv, mapState, openSession, programs, startLauncher, startService, tempDir, waitFor } from '../lib/harness.mjs';
import { installedLayout, processesOf, runSetup } from '../lib/installed.mjs';
import { DIALOG, OPEN_DIALOG, STATUS_COLUMN, countOf, isRunning, makeGame, pressButton, publishGame, stepTimer, typeInto, waitForText } from '../lib/journey.mjs';

const account = { username: 'leaver', password: 'tamberol', display_name: 'Leaver', account_id: 'acc-leaver-1', session_token: `journey-${crypto.randomBytes(12).toString('hex')}` };

// The installer with the launcher's data folder named, as the player's shell has it; its exit status and
// what it printed.
function setup(args, root) {
  const run = spawnSync(programs.setup(), args, { env: { ...process.env, TAMBEROL_ROOT: root }, encoding: 'utf8', timeout: 120000 });
  return { status: run.status, out: `${run.stdout}${run.stderr}` };
}

// The session token the keyring holds for the account, '' when there is none.
const keyringToken = (accountId) =>
  spawnSync('secret-tool', ['lookup', 'service', 'com.tamberolvx.launcher', 'user', accountId], { encoding: 'utf8', timeout: 20000 }).stdout;

test('--uninstall --remove-data takes the launcher, its data, its sign-in and its window state, and nothing of the player\'s', async () => {
  const dir = tempDir('uninstall');
  const root = path.join(dir, 'Documents');
  const players = { 'thesis.odt': 'the player\'s thesis', 'photos/cat.jpg': 'a cat' };
  for (const [name, content] of Object.entries(players)) {
    fs.mkdirSync(path.dirname(path.join(root, name)), { recursive: true });
    fs.writeFileSync(path.join(root, name), content);
  }
  const layout = installedLayout();
  const windowState = path.join(process.env.XDG_CONFIG_HOME, 'com.tamberolvx.launcher', '.window-state.json');
  const mark = stepTimer();
  runSetup(programs.setup());

  const service = await startService(dir, { accounts: [account] });
  publishGame(service, dir, makeGame(path.join(dir, 'game'), { 'data/readme.txt': 'Version 1.0.0\n' }), { version: '1.0.0', seq: 1, signIn: true });
  const env = launcherEnv(dir, service, { root });

  const session = await openSession(env, layout.program);
  try {
    const { driver } = session;
    await pressButton(driver, 'Sign in', { within: STATUS_COLUMN });
    await typeInto(driver, 'username', account.username);
    await typeInto(driver, 'password', account.password);
    await pressButton(driver, 'Sign in', { within: DIALOG });
    await waitFor('the dialog to close', async () => (await countOf(driver, OPEN_DIALOG)) === 0, 15000);
    await waitForText(driver, 'the signed-in account', /Leaver\s+Signed in/);
    await pressButton(driver, 'Install', { within: STATUS_COLUMN });
    await waitForText(driver, '"Ready to play"', 'Ready to play', 90000);
    // The player moves the window, which the shell keeps for the next start.
    await waitFor('the window to be shown', () => mapState(session.launcherPid) === 'IsViewable', 10000);
    execFileSync('xdotool', ['search', '--name', '^Tamberol$', 'windowmove', '%@', '40', '30']);
    await waitFor('the window state to be saved', () => fs.existsSync(windowState), 20000, 100);
    assert.equal(keyringToken(account.account_id), account.session_token);
    mark('signed in and installed');

    // While it runs, nothing is taken from under it.
    const refused = setup(['--uninstall', '--remove-data'], root);
    assert.equal(refused.status, 1, refused.out);
    assert.match(refused.out, /Close the Tamberol launcher first\./);
    assert.ok(fs.existsSync(layout.program) && fs.existsSync(path.join(root, 'state.json')) && fs.existsSync(windowState));
    assert.equal(keyringToken(account.account_id), account.session_token);
  } finally {
    await session.close();
  }
  await waitFor('the launcher to end', () => processesOf(layout.program).every((pid) => !isRunning(pid)), 20000);

  // A launcher that is not the installed one (the development build) on the same data folder keeps it too.
  const other = startLauncher(programs.launcher(), env);
  await waitFor('the other launcher to start', () => other.output.includes('Tamberol launcher '), 20000);
  const refusedForOther = setup(['--uninstall', '--remove-data'], root);
  assert.equal(refusedForOther.status, 1, refusedForOther.out);
  assert.ok(refusedForOther.out.includes(`uses the data folder ${root} first: ${fs.realpathSync(programs.launcher())} (pid ${other.pid}).`), refusedForOther.out);
  assert.ok(fs.existsSync(layout.program) && fs.existsSync(path.join(root, 'state.json')) && fs.existsSync(windowState));
  other.kill('SIGTERM');
  await other.exited;

  const done = setup(['--uninstall', '--remove-data'], root);
  assert.equal(done.status, 0, done.out);
  assert.match(done.out, /The folder itself was kept with what else it holds: photos and thesis\.odt\./);
  assert.match(done.out, /Removed the launcher's sign-ins from the keyring\./);
  // The player's files, as they were, and nothing else in the folder.
  assert.deepEqual(fs.readdirSync(root).sort(), ['photos', 'thesis.odt']);
  for (const [name, content] of Object.entries(players)) assert.equal(fs.readFileSync(path.join(root, name), 'utf8'), content);
  assert.equal(keyringToken(account.account_id), '');
  assert.ok(!fs.existsSync(windowState), 'the window state is gone');
  for (const gone of [layout.root, layout.program, path.join(process.env.XDG_DATA_HOME, 'applications', 'com.tamberolvx.launcher.desktop')]) {
    assert.ok(!fs.existsSync(gone), `${gone} is gone`);
  }
  mark('uninstalled');
});
