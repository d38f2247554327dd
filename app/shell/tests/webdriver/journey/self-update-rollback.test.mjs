// A launcher update whose new launcher never shows its window: the installer goes back to the version the
// player had, starts it again and refuses that version from then on; the restored launcher tells the
// player once and, in that run too, neither offers nor downloads the version it tells of. The next release
// that starts is offered and installed as usual.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import WebSocket from 'ws';
import {
  freePort, launcherEnv, mapState, openSession, programs, startLauncher, startService, tempDir, waitFor, within,
} from '../lib/harness.mjs';
import { currentVersion, installedLayout, processesOf, publishLauncherRelease, restartToUpdate, runSetup } from '../lib/installed.mjs';
import {
  clearRequestLog, displayDrawn, displayShot, findButton, isRunning, launcherKeepingExitCode, makeGame, publishGame, requestLog,
  stepTimer, waitForSnapshot,
} from '../lib/journey.mjs';

const logOf = (file) => (fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '');

// A failure naming what gave no answer after ms.
const withinMs = (ms, what, promise) => within(ms, promise, () => {
  throw new Error(`${what}: no answer within ${ms} ms`);
});

// The page of a launcher that WebDriver did not start (the installer starts the restored one), through the
// remote inspector that a development build serves where WEBKIT_INSPECTOR_HTTP_SERVER says: the variable
// reaches it from the launcher that started the update, through the installer. A launcher under WebDriver
// cannot serve this inspector as well (its session never starts), so the first launcher of the journey is
// started as the player starts it and read the same way.
async function inspectPage(address) {
  const socketPath = await waitFor('the launcher\'s page in the inspector', async () => {
    const index = await fetch(`http://${address}/`, { signal: AbortSignal.timeout(2000) }).then((r) => r.text(), () => '');
    return /tamberol:\/\/app\/index\.html/.test(index) ? /\/socket\/\d+\/\d+\/WebPage/.exec(index)?.[0] : null;
  }, 60000, 200);
  const ws = new WebSocket(`ws://${address}${socketPath}`);
  const answers = new Map();
  let nextId = 1;
  let page = null;
  const pageKnown = new Promise((resolve, reject) => {
    ws.on('error', reject);
    ws.on('message', (data) => {
      const message = JSON.parse(data.toString());
      if (message.method === 'Target.targetCreated' && message.params.targetInfo.type === 'page') {
        page = message.params.targetInfo.targetId;
        resolve();
      } else if (message.method === 'Target.dispatchMessageFromTarget') {
        const inner = JSON.parse(message.params.message);
        answers.get(inner.id)?.(inner);
      }
    });
  });
  ws.on('close', () => {
    for (const answer of answers.values()) answer({ error: 'the inspector closed the connection' });
  });
  await withinMs(15000, 'the inspector\'s page', pageKnown);
  const send = (method, params) => withinMs(10000, method, new Promise((resolve, reject) => {
    const id = nextId++;
    answers.set(id, (inner) => {
      answers.delete(id);
      if (inner.error) reject(new Error(`${method}: ${JSON.stringify(inner.error)}`));
      else if (inner.result.wasThrown) reject(new Error(`${method}: ${JSON.stringify(inner.result.result)}`));
      else resolve(inner.result.result);
    });
    ws.send(JSON.stringify({ id, method: 'Target.sendMessageToTarget', params: { targetId: page, message: JSON.stringify({ id, method, params }) } }));
  }));
  return {
    // The value of an expression in the page.
    value: async (expression) => (await send('Runtime.evaluate', { expression, returnByValue: true })).value,
    // The snapshot as the page's bridge gets it.
    snapshot: async () => {
      const promise = await send('Runtime.evaluate', { expression: 'window.__TAMBEROL_IPC__.invoke("snapshot", {})' });
      return (await send('Runtime.awaitPromise', { promiseObjectId: promise.objectId, returnByValue: true })).value;
    },
    close: () => ws.close(),
  };
}

// The header's "Restart to update", as a player can press it: shown and enabled.
const PILL = `[...document.querySelectorAll('header button')].find((b) => b.textContent.trim() === 'Restart to update' && b.offsetParent !== null && !b.disabled)`;

const isFeed = (r) => r.path === '/v1/launcher/latest.json';
const isInstallerDownload = (r) => r.path.startsWith('/v1/launcher/download/');
const userAgentOf = (r) => Object.entries(r.headers).find(([k]) => k.toLowerCase() === 'user-agent')?.[1] ?? '';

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
  const inspector = `127.0.0.1:${await freePort()}`;

  // 1. The player starts the launcher and presses "Restart to update" for 0.3.0.
  const launcher = launcherKeepingExitCode(dir, layout.program);
  const shell = startLauncher(launcher.binary, { ...env, WEBKIT_INSPECTOR_HTTP_SERVER: inspector });
  let oldPid = await launcher.launcherPid({ launcherPid: shell.pid });
  let page = await inspectPage(inspector);
  try {
    await waitFor('"Restart to update" in the header', () => page.value(`${PILL} !== undefined`), 90000, 200);
    mark('update ready');
    // The window goes away with its inspector, which may take the answer with it: the launcher's end tells.
    await page.value(`void setTimeout(() => ${PILL}.click(), 0)`).catch(() => {});
  } finally {
    page.close();
  }
  await waitFor('the running launcher to end', () => launcher.exitCode() !== null && !isRunning(oldPid), 30000);
  assert.equal(launcher.exitCode(), 0);
  await clearRequestLog(service);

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

  // While it tells the player, this run offers no 0.3.0: not at its first check (after the configuration
  // at start, before the installer has refused 0.3.0), nor at the one 8 s after its start; nothing is
  // downloaded.
  page = await inspectPage(inspector);
  try {
    const checksOfRestored = async () => (await requestLog(service)).filter((r) => isFeed(r) && userAgentOf(r).startsWith('TamberolUpdater/0.2.1 '));
    for (const [what, checks] of [['its first update check', 1], ['its update check 8 s after its start', 2]]) {
      await waitFor(what, async () => (await checksOfRestored()).length >= checks, 30000, 200);
      const s = await waitFor(`${what} to end`, async () => {
        const now = await page.snapshot();
        return ['idle', 'checking'].includes(now.launcher.update.status) ? null : now;
      }, 30000, 150);
      assert.equal(s.launcher.version, '0.2.1');
      assert.deepEqual({ status: s.launcher.update.status, version: s.launcher.update.version, failedVersion: s.launcher.update.failedVersion },
        { status: 'up_to_date', version: null, failedVersion: '0.3.0' }, what);
    }
    assert.equal(await page.value(`${PILL} === undefined`), true, 'no "Restart to update" beside the notice');
  } finally {
    page.close();
  }
  assert.deepEqual((await requestLog(service)).filter(isInstallerDownload), [], 'no installer is downloaded after the rollback');
  await displayDrawn();
  await displayShot(null, '15-launcher-update-rolled-back');
  process.kill(restarted, 'SIGTERM');
  await waitFor('the launcher to end', () => !isRunning(restarted), 20000);
  mark('rolled back');

  // 3. Started again by the player: nothing more is said, and after its first check 0.3.0 is not offered.
  let session = await openSession(env, layout.program);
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
