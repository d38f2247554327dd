// Two launchers on one data folder, the second without the session bus (so it cannot find the first and
// runs beside it, as from another desktop session): each installs a channel, the other's channel switch and
// cleanups come after, both sign in and out. Nothing either one installed or signed in is lost, and each
// takes in what the other saved.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { launcherEnv, openSession, startService, tempDir, waitFor } from '../lib/harness.mjs';
import { MiB, changeGame, invoke, makeGame, manifestOf, publishGame, sha256File, snapshot, stepTimer, waitForSnapshot } from '../lib/journey.mjs';

const players = [
  { username: 'alice', password: 'alice-pw', display_name: 'Alice', account_id: 'acc-alice', session_token: `tok-${crypto.randomBytes(8).toString('hex')}` },
  { username: 'bob', password: 'bob-pw', display_name: 'Bob', account_id: 'acc-bob', session_token: `tok-${crypto.randomBytes(8).toString('hex')}` },
];

const readJson = (file) => JSON.parse(fs.readFileSync(file, 'utf8'));

// Every build that state.json names is in its folder, each file as its manifest says.
function expectRecordedBuildsIntact(service, root) {
  const state = readJson(path.join(root, 'state.json'));
  const named = [];
  for (const [channel, entry] of Object.entries(state.channels)) {
    for (const record of [entry.installed, entry.previous]) {
      if (!record) continue;
      named.push(`${channel}:${record.dir}`);
      const folder = path.join(root, 'builds', record.dir);
      for (const file of manifestOf(service, record.manifest_sha256).files) {
        assert.equal(sha256File(path.join(folder, file.path)), file.sha256, `${channel} ${record.dir}: ${file.path}`);
      }
    }
  }
  return named;
}

const installedOn = (root, channel) => readJson(path.join(root, 'state.json')).channels?.[channel]?.installed ?? null;
const accountIds = (s) => s.auth.accounts.map((a) => a.id);
const accountsOnDisk = (root) => readJson(path.join(root, 'accounts.json')).accounts.map((a) => a.id);

async function signIn(driver, player) {
  const answer = await invoke(driver, 'login', { input: { username: player.username, password: player.password } });
  assert.equal(answer.error, undefined, JSON.stringify(answer.error));
}

async function removeAccount(driver, id) {
  const answer = await invoke(driver, 'remove_account', { id });
  assert.equal(answer.error, undefined, JSON.stringify(answer.error));
}

// Waits for the launcher's log line that its idle cleanup removed the folder.
async function cleanedBy(session, folder, who) {
  await waitFor(`${who}'s idle cleanup to remove ${folder}`, () => session.output().includes(`removed ${folder}`), 90000, 200);
  assert.ok(!fs.existsSync(folder));
}

test('two launchers on one data folder keep what the other installed and signed in', async () => {
  const dir = tempDir('shared-folder');
  const root = path.join(dir, 'root');
  const service = await startService(dir, { accounts: players });
  const live = makeGame(path.join(dir, 'game-live'), { 'data/level1.dat': crypto.randomBytes(4 * MiB) });
  const beta = changeGame(live, path.join(dir, 'game-beta'), { 'data/level2.dat': crypto.randomBytes(MiB) });
  publishGame(service, dir, live, { version: '1.0.0', seq: 1, signIn: true });
  publishGame(service, dir, beta, { version: '1.1.0-beta.1', seq: 1, channel: 'beta', signIn: true });
  const envA = launcherEnv(dir, service, { root });
  const envB = { ...envA, DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(dir, 'no-bus-here')}` };
  fs.mkdirSync(root, { recursive: true });
  fs.writeFileSync(path.join(root, 'state.json'), JSON.stringify({ install_id: crypto.randomUUID(), channel: 'beta' }));
  const mark = stepTimer();

  // B starts first, on the beta channel, then A with the session bus.
  let b = await openSession(envB, undefined, { keepOutput: true });
  let a = null;
  try {
    const started = await waitForSnapshot(b.driver, 'B on the beta channel with its release', (s) => s.channel === 'beta' && s.game.target !== null);
    assert.equal(started.sync.offline, false);
    a = await openSession(envA, undefined, { keepOutput: true });
    await waitForSnapshot(a.driver, 'A on the beta channel', (s) => s.channel === 'beta' && s.game.target !== null);
    assert.equal((await invoke(a.driver, 'set_channel', { channel: 'live' })).error, undefined);
    await waitForSnapshot(a.driver, 'A on live with its release', (s) => s.game.target?.version === '1.0.0' && !s.sync.loading);
    mark('both started');

    // Each installs a channel after the other has read the state; A's install ends with a cleanup of the
    // builds, which keeps B's.
    assert.equal((await invoke(b.driver, 'install')).error, undefined);
    await waitForSnapshot(b.driver, 'B to install beta', (s) => s.game.installed?.version === '1.1.0-beta.1' && s.task === null, 60000);
    assert.equal((await invoke(a.driver, 'install')).error, undefined);
    await waitForSnapshot(a.driver, 'A to install live', (s) => s.game.installed?.version === '1.0.0' && s.task === null, 60000);
    const aInstall = installedOn(root, 'live');
    assert.ok(aInstall, 'A recorded its install');
    assert.ok(installedOn(root, 'beta'), 'B\'s install is still recorded');
    assert.deepEqual(expectRecordedBuildsIntact(service, root), ['beta:1.1.0-beta.1_1', 'live:1.0.0_1']);
    mark('both installed');

    // B, started before A's install, switches to live: A's record stays, and B shows A's build.
    assert.equal((await invoke(b.driver, 'set_channel', { channel: 'live' })).error, undefined);
    assert.deepEqual(installedOn(root, 'live'), aInstall);
    assert.equal(readJson(path.join(root, 'state.json')).channel, 'live');
    await waitForSnapshot(b.driver, 'B to show A\'s build on live', (s) => s.game.installed?.version === '1.0.0' && s.game.status === 'ready');
    mark('B switched to live');

    // Both sign in; each takes in the other's account.
    await signIn(a.driver, players[0]);
    await signIn(b.driver, players[1]);
    assert.deepEqual(accountsOnDisk(root), ['acc-alice', 'acc-bob']);
    await waitForSnapshot(a.driver, 'A to take in Bob', (s) => accountIds(s).join() === 'acc-alice,acc-bob');
    await waitForSnapshot(b.driver, 'B with both accounts', (s) => accountIds(s).join() === 'acc-alice,acc-bob');
    mark('both signed in');

    // Each one's idle cleanup, 20 s after its start, keeps the builds both installed and removes a folder
    // that no channel records. One started before the installs would clean at a time that depends on how
    // busy the machine is (before them, or during one, when it gives up), so both start again, one after the
    // other: each cleanup then comes after both installs and after its own stray folder on any machine, and
    // B's is over before A starts.
    await b.close();
    await a.close();
    a = null;
    const stray = path.join(root, 'builds', 'left-over');
    fs.mkdirSync(stray);
    b = await openSession(envB, undefined, { keepOutput: true });
    await cleanedBy(b, stray, 'B');
    assert.deepEqual(expectRecordedBuildsIntact(service, root), ['beta:1.1.0-beta.1_1', 'live:1.0.0_1']);
    const second = path.join(root, 'builds', 'left-over-2');
    fs.mkdirSync(second);
    a = await openSession(envA, undefined, { keepOutput: true });
    await cleanedBy(a, second, 'A');
    assert.deepEqual(expectRecordedBuildsIntact(service, root), ['beta:1.1.0-beta.1_1', 'live:1.0.0_1']);
    assert.deepEqual(fs.readdirSync(path.join(root, 'builds')).sort(), ['1.0.0_1', '1.1.0-beta.1_1']);
    for (const [who, session] of [['A', a], ['B', b]]) {
      await waitForSnapshot(session.driver, `${who} again with both accounts`, (s) => accountIds(s).join() === 'acc-alice,acc-bob');
    }
    mark('both cleaned');

    // Each removes the other's account.
    await removeAccount(a.driver, 'acc-bob');
    await waitForSnapshot(b.driver, 'B to take in the removal of Bob', (s) => accountIds(s).join() === 'acc-alice');
    await removeAccount(b.driver, 'acc-alice');
    assert.deepEqual(accountsOnDisk(root), []);
    await waitForSnapshot(a.driver, 'A to take in the removal of Alice', (s) => s.auth.accounts.length === 0 && s.auth.selected === null);
    for (const driver of [a.driver, b.driver]) {
      const last = await snapshot(driver);
      assert.equal(last.game.installed?.version, '1.0.0');
      assert.equal(last.error, null);
    }
    mark('both signed out');
  } catch (error) {
    error.message += `\n--- B's output:\n${b.output().slice(-6000)}\n--- A's output:\n${a?.output().slice(-6000) ?? ''}`;
    throw error;
  } finally {
    await b.close();
    await a?.close();
  }
});
