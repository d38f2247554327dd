// A player's road through the real window, one step after another on one data folder: sign in with an
// authenticator code, install, play (the game's environment), quit the game, a game that crashes at once,
// an update that fetches only the changed chunks, a repair of damaged files, and the beta channel.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { launcherEnv, openSession, startService, STEP_LIMIT_MS, tempDir, waitFor } from '../lib/harness.mjs';
import {
  DIALOG,
  MiB,
  OPEN_DIALOG,
  STATUS_COLUMN,
  argumentsOf,
  changeGame,
  chunkRequests,
  chunksOf,
  clearRequestLog,
  countOf,
  difference,
  displayShot,
  environOf,
  findButton,
  goTo,
  installedFolder,
  invoke,
  isRunning,
  makeGame,
  manifestOf,
  pageText,
  pressButton,
  pressKeyIn,
  publishGame,
  requestLog,
  sha256File,
  shot,
  snapshot,
  stepTimer,
  textOf,
  typeInto,
  waitForSnapshot,
  waitForText,
  windowOf,
} from '../lib/journey.mjs';

const token = `journey-${crypto.randomBytes(12).toString('hex')}`;
const account = { username: 'guardian', password: 'tamberol', otp: '246810', display_name: 'Guardian', account_id: 'acc-guardian-7', session_token: token };
const liveArgs = ['--exit-after', '300'];
const news = [{ id: 'welcome', title: 'The Ember Gate opens', summary: 'A new region to explore.', tag: 'update', featured: true }];

// Every file of a game folder, by its path inside it, with its hash (the launcher's own records of an
// installed build left out).
function hashes(folder) {
  const out = {};
  for (const entry of fs.readdirSync(folder, { recursive: true, withFileTypes: true })) {
    if (!entry.isFile()) continue;
    const file = path.relative(folder, path.join(entry.parentPath ?? entry.path, entry.name));
    if (file.startsWith('.tamberol/')) continue;
    out[file] = sha256File(path.join(folder, file));
  }
  return out;
}

// The running game of the snapshot, once it has shown its window.
async function runningGame(driver) {
  const s = await waitForSnapshot(driver, 'a running game in the snapshot', (s) => s.instances.length === 1);
  const instance = s.instances[0];
  const window = await windowOf(instance.pid);
  return { instance, window, launcher: s.launcher };
}

async function quitGame(driver, game) {
  pressKeyIn(game.window);
  await waitForSnapshot(driver, 'the instance to go away', (s) => s.instances.length === 0, 20000);
  await waitFor('the game process to end', () => !isRunning(game.instance.pid), STEP_LIMIT_MS);
}

test('a player signs in, installs, plays, updates, repairs and changes channel', async () => {
  const dir = tempDir('player');
  const root = path.join(dir, 'root');
  const service = await startService(dir, {
    accounts: [account],
    // Slow enough that the first install's progress is seen.
    faults: [{ path: '/files/chunks/*', kind: 'slow', rate: 512 * 1024 }],
  });
  const v1 = makeGame(path.join(dir, 'game-1.0.0'), {
    'data/readme.txt': 'Version 1.0.0\n',
    'data/level1.dat': crypto.randomBytes(3 * MiB),
    'data/level2.dat': crypto.randomBytes(3 * MiB),
  });
  const liveRelease = { args: liveArgs, env: { DEMO_GREETING: 'Hello from the live channel' }, signIn: true, extras: { news } };
  publishGame(service, dir, v1, { version: '1.0.0', seq: 1, ...liveRelease });
  const beta = changeGame(v1, path.join(dir, 'game-beta'), { 'data/readme.txt': 'Version 1.2.0-beta.1\n' });
  publishGame(service, dir, beta, { version: '1.2.0-beta.1', seq: 1, channel: 'beta', args: liveArgs, env: { DEMO_GREETING: 'Hello from the beta channel' }, signIn: true });

  const env = launcherEnv(dir, service, { root });
  const mark = stepTimer();
  const session = await openSession(env);
  const { driver } = session;
  try {
    await waitForText(driver, 'the release and its news', /The Ember Gate opens[\s\S]*v1\.0\.0/);

    mark('started');
    // 1. Sign in: the password first, then the authenticator code the service asks for.
    await pressButton(driver, 'Sign in', { within: STATUS_COLUMN });
    await typeInto(driver, 'username', account.username);
    await typeInto(driver, 'password', account.password);
    await pressButton(driver, 'Sign in', { within: DIALOG });
    await waitFor('the authenticator code field', async () => (await countOf(driver, 'input[name="otp"]')) === 1, 15000);
    assert.match(await pageText(driver), /Enter the code from your authenticator app\./);
    await typeInto(driver, 'otp', account.otp);
    await displayShot(driver, '01-sign-in-code');
    await pressButton(driver, 'Sign in', { within: DIALOG });
    await waitFor('the dialog to close', async () => (await countOf(driver, OPEN_DIALOG)) === 0, 15000);
    await waitForText(driver, 'the signed-in account', /Guardian\s+Signed in/);
    assert.equal((await snapshot(driver)).auth.selected, account.account_id);
    const logins = (await requestLog(service)).filter((r) => r.path === '/v1/auth/login').map((r) => r.status);
    assert.deepEqual(logins, [401, 200], 'the code step came from the service');
    await shot(driver, '01-signed-in');

    mark('step 1');
    // 2. Install: progress, then ready; the files are the published ones.
    await pressButton(driver, 'Install', { within: STATUS_COLUMN });
    await waitForText(driver, 'download progress', /Installing\.\.\.\s*\d+%/, 30000);
    await shot(driver, '02-installing');
    await waitForText(driver, '"Ready to play"', 'Ready to play', 90000);
    await shot(driver, '02-installed');
    await service.configure({ faults: [] });
    assert.deepEqual(hashes(installedFolder(root)), hashes(v1));

    mark('step 2');
    // 3. Play: the game gets the account's session and the release's settings.
    await pressButton(driver, 'Play now', { within: STATUS_COLUMN });
    const game = await runningGame(driver);
    const gameEnv = environOf(game.instance.pid);
    assert.equal(gameEnv.TAMBEROL_SESSION_TOKEN, token);
    assert.equal(gameEnv.TAMBEROL_ACCOUNT_ID, account.account_id);
    assert.equal(gameEnv.TAMBEROL_CHANNEL, 'live');
    assert.equal(gameEnv.TAMBEROL_BUILD_VERSION, '1.0.0');
    assert.equal(gameEnv.TAMBEROL_LAUNCHER_VERSION, game.launcher.version);
    assert.equal(gameEnv.TAMBEROL_INSTANCE_ID, game.instance.id);
    assert.equal(gameEnv.TAMBEROL_DATA_DIR, path.join(root, 'data'));
    assert.equal(gameEnv.DEMO_GREETING, 'Hello from the live channel');
    assert.deepEqual(argumentsOf(game.instance.pid), liveArgs);
    assert.equal(fs.realpathSync(`/proc/${game.instance.pid}/cwd`), fs.realpathSync(installedFolder(root)));
    assert.equal(game.instance.accountName, 'Guardian');
    await waitForText(driver, 'the running game on the page', /1 game running/);
    await displayShot(driver, '03-playing');

    mark('step 3');
    // 4. Quit the game from its own window: the instance goes, and nothing is reported.
    await quitGame(driver, game);
    await findButton(driver, 'Play now', { within: STATUS_COLUMN });
    assert.equal((await snapshot(driver)).error, null);
    assert.equal(await countOf(driver, '[role="alert"]'), 0, 'no error is shown');
    await shot(driver, '04-game-closed');

    mark('step 4');
    // 5. A release whose game crashes at once: its error with the log's tail. Its files are the same, so
    // the update fetches no chunk.
    const crashing = publishGame(service, dir, v1, { version: '1.0.1', seq: 2, ...liveRelease, args: ['--crash', '3'] });
    await clearRequestLog(service);
    assert.deepEqual(await invoke(driver, 'refresh'), { value: null });
    await pressButton(driver, 'Update', { within: STATUS_COLUMN });
    await waitForSnapshot(driver, 'release 1.0.1 installed', (s) => s.game.installed?.version === '1.0.1' && s.task === null);
    assert.deepEqual(chunkRequests(await requestLog(service), { completeOnly: false }), []);
    await pressButton(driver, 'Play now', { within: STATUS_COLUMN });
    const crash = await waitForSnapshot(driver, 'the crash to be recorded', (s) => s.error !== null && s.instances.length === 0);
    assert.equal(crash.error.code, 'game_crashed');
    assert.equal(crash.error.action, 'game');
    assert.match(await waitFor('the error on the page', () => textOf(driver, '.toast.error'), STEP_LIMIT_MS), /The game closed unexpectedly\./);
    await pressButton(driver, 'Details', { within: "//div[contains(@class,'toast')]" });
    const details = await waitFor('the details', () => textOf(driver, '.toast-details'), STEP_LIMIT_MS);
    assert.match(details, /^Exited with code 3 after \d+ ms\.\n/);
    assert.match(details, /# Tamberol 1\.0\.1 \(live\) instance/);
    assert.match(details, /demo game: simulated crash, exiting with code 3/);
    await displayShot(driver, '05-crash-error');
    await pressButton(driver, 'Dismiss', { within: "//div[contains(@class,'toast')]" });
    await waitForSnapshot(driver, 'the error to be dismissed', (s) => s.error === null);

    mark('step 5');
    // 6. Update to a release with a changed level and readme: only the chunks that differ are fetched.
    const v2 = changeGame(v1, path.join(dir, 'game-1.1.0'), { 'data/readme.txt': 'Version 1.1.0\n' });
    const level2 = fs.readFileSync(path.join(v1, 'data/level2.dat'));
    crypto.randomBytes(MiB).copy(level2, MiB);
    fs.writeFileSync(path.join(v2, 'data/level2.dat'), level2);
    const second = publishGame(service, dir, v2, { version: '1.1.0', seq: 3, ...liveRelease });
    const changed = difference(chunksOf(manifestOf(service, second.manifest_sha256)), chunksOf(manifestOf(service, crashing.manifest_sha256)));
    assert.equal(changed.size, 2, 'the readme and one piece of a level');
    await clearRequestLog(service);
    assert.deepEqual(await invoke(driver, 'refresh'), { value: null });
    await waitForText(driver, 'the update on offer', /Update required[\s\S]*v1\.1\.0/);
    await shot(driver, '06-update-offered');
    await pressButton(driver, 'Update', { within: STATUS_COLUMN });
    await waitForSnapshot(driver, 'release 1.1.0 installed', (s) => s.game.installed?.version === '1.1.0' && s.task === null, 60000);
    await waitForText(driver, 'the update done', 'Ready to play');
    await shot(driver, '06-updated');
    const fetched = chunkRequests(await requestLog(service), { completeOnly: false });
    assert.deepEqual([...fetched].sort(), [...changed].sort(), 'the changed chunks, each once, and nothing else');
    assert.deepEqual(hashes(installedFolder(root)), hashes(v2));

    mark('step 6');
    // 8. Repair after damage: a piece of a level overwritten, the readme deleted.
    const installed = installedFolder(root);
    const damaged = fs.openSync(path.join(installed, 'data/level1.dat'), 'r+');
    fs.writeSync(damaged, Buffer.alloc(4096, 0x5a), 0, 4096, MiB + 100);
    fs.closeSync(damaged);
    fs.rmSync(path.join(installed, 'data/readme.txt'));
    await goTo(driver, 'Settings');
    await pressButton(driver, 'Repair');
    await waitForSnapshot(driver, 'the repair to finish', (s) => s.lastInstall?.kind === 'repair' && s.task === null, 60000);
    assert.equal((await snapshot(driver)).error, null);
    assert.deepEqual(hashes(installedFolder(root)), hashes(v2), 'the files are mended');
    await goTo(driver, 'Home');
    await waitForText(driver, 'the repair reported', 'Repair complete');
    await shot(driver, '08-repaired');

    mark('step 8');
    // 9. The beta channel: its own release, installed beside the live one, and played.
    await goTo(driver, 'Settings');
    await pressButton(driver, 'Beta', { role: 'radio' });
    await waitForSnapshot(driver, 'the beta release', (s) => s.channel === 'beta' && s.config?.release?.version === '1.2.0-beta.1');
    await goTo(driver, 'Home');
    await waitForText(driver, 'the beta release on the page', /Ready to install\s+v1\.2\.0-beta\.1/);
    await shot(driver, '09-beta-channel');
    await pressButton(driver, 'Install', { within: STATUS_COLUMN });
    await waitForSnapshot(driver, 'the beta build installed', (s) => s.game.installed?.version === '1.2.0-beta.1' && s.task === null, 60000);
    await pressButton(driver, 'Play now', { within: STATUS_COLUMN });
    const betaGame = await runningGame(driver);
    const betaEnv = environOf(betaGame.instance.pid);
    assert.equal(betaEnv.TAMBEROL_CHANNEL, 'beta');
    assert.equal(betaEnv.TAMBEROL_BUILD_VERSION, '1.2.0-beta.1');
    assert.equal(betaEnv.DEMO_GREETING, 'Hello from the beta channel');
    assert.equal(betaEnv.TAMBEROL_SESSION_TOKEN, token);
    await displayShot(driver, '09-beta-playing');
    await quitGame(driver, betaGame);
    assert.deepEqual(hashes(installedFolder(root, 'live')), hashes(v2), 'the live build stays');
    assert.ok(await findButton(driver, 'Play now', { within: STATUS_COLUMN }));
    mark('step 9');
  } finally {
    await session.close();
  }
});
