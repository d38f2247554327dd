// The window never waits for another launcher on the same data folder: while another process holds the locks
// of state.json and accounts.json, a channel switch and the account choices are answered at once (busy,
// nothing changed) and the snapshot events keep coming; once the locks are free the same calls go through.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { inPage, openSession, prepareLauncher, waitFor } from './lib/harness.mjs';

const players = [
  { username: 'alice', password: 'alice-pw', display_name: 'Alice', account_id: 'acc-alice', session_token: 'tok-alice' },
  { username: 'bob', password: 'bob-pw', display_name: 'Bob', account_id: 'acc-bob', session_token: 'tok-bob' },
];

// Another process (util-linux's flock) holding the exclusive lock of a shared file until release().
async function holdLock(file) {
  const child = spawn('flock', ['-x', `${file}.lock`, 'sh', '-c', 'echo held; exec cat >/dev/null'], { stdio: ['pipe', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  await new Promise((resolve, reject) => {
    child.stdout.once('data', resolve);
    exited.then((code) => reject(new Error(`flock ended with ${code}`)));
  });
  return {
    release: async () => {
      child.stdin.end();
      await exited;
    },
  };
}

// A page command with the time its answer took, as the page sees it.
const timed = (driver, cmd, args) =>
  inPage(driver, `const started = performance.now();
    window.__TAMBEROL_IPC__.invoke(arguments[0], arguments[1]).then(
      (value) => done({ value, ms: performance.now() - started }),
      (error) => done({ error, ms: performance.now() - started }));`, cmd, args);

const snapshot = async (driver) => (await timed(driver, 'snapshot', {})).value;

test('the window answers at once and keeps its snapshots coming while another process holds the data folder\'s locks', async () => {
  const { dir, env } = await prepareLauncher('other-launcher', { serviceConfig: { accounts: players }, release: { signIn: true } });
  const root = path.join(dir, 'root');
  const session = await openSession(env);
  const { driver } = session;
  const holders = [];
  try {
    await waitFor('the release', async () => (await snapshot(driver))?.game?.target?.version === '1.0.0', 20000);
    for (const p of players) {
      const signed = await timed(driver, 'login', { input: { username: p.username, password: p.password } });
      assert.equal(signed.error, undefined, JSON.stringify(signed.error));
    }
    const stateFile = path.join(root, 'state.json');
    const accountsFile = path.join(root, 'accounts.json');
    const stateBefore = fs.readFileSync(stateFile, 'utf8');
    const accountsBefore = fs.readFileSync(accountsFile, 'utf8');

    // Snapshot events as the page receives them, kept coming by refreshes that each store a configuration.
    await driver.executeScript(`
      window.__testEvents = [];
      window.__testUnlisten = window.__TAMBEROL_IPC__.listen('launcher://snapshot', () => window.__testEvents.push(performance.now()));
      window.__testPump = setInterval(() => window.__TAMBEROL_IPC__.invoke('refresh', {}).catch(() => {}), 150);`);
    holders.push(await holdLock(stateFile), await holdLock(accountsFile));
    const from = await driver.executeScript('return performance.now()');
    const calls = [
      ['set_channel', { channel: 'beta' }],
      ['select_account', { id: 'acc-alice' }],
      ['remove_account', { id: 'acc-bob' }],
    ];
    const answers = [];
    for (const [cmd, args] of calls) answers.push({ cmd, ...(await timed(driver, cmd, args)) });
    // The events of a further second show that none are held back after the answers.
    await new Promise((resolve) => setTimeout(resolve, 1000));
    const events = await driver.executeScript('return window.__testEvents');
    const until = await driver.executeScript('return performance.now()');
    await driver.executeScript('clearInterval(window.__testPump); window.__testUnlisten();');

    const marks = [from, ...events.filter((t) => t > from && t < until), until];
    const gaps = marks.slice(1).map((t, i) => t - marks[i]);
    const figures = `answers: ${answers.map((a) => `${a.cmd} ${Math.round(a.ms)} ms`).join(', ')}; ` +
      `${marks.length - 2} snapshot events in ${Math.round(until - from)} ms, the longest gap ${Math.round(Math.max(...gaps))} ms`;
    console.log(figures);
    // The window's thread waits 200 ms for the lock, a change elsewhere 5 s: an answer, or a gap between
    // events, as long as the longer wait is what a window that waits for the other process shows. All below
    // it is room for a loaded machine (an answer takes about 250 ms and the longest gap about 400 ms on an
    // idle one).
    const longerWait = 5000;
    for (const a of answers) {
      assert.equal(a.error?.kind, 'busy', `${a.cmd}: ${JSON.stringify(a)}`);
      assert.equal(a.error.message, 'Another Tamberol launcher is using the data folder right now.');
      assert.ok(a.ms < longerWait, `${a.cmd} waited for the other process: ${figures}`);
    }
    assert.ok(Math.max(...gaps) < longerWait, `the snapshot events stopped: ${figures}`);
    assert.equal(fs.readFileSync(stateFile, 'utf8'), stateBefore);
    assert.equal(fs.readFileSync(accountsFile, 'utf8'), accountsBefore);
    const held = await snapshot(driver);
    assert.equal(held.channel, 'live');
    assert.deepEqual(held.auth.accounts.map((a) => a.id), ['acc-alice', 'acc-bob']);

    // The other launcher is done: the same calls go through.
    for (const h of holders.splice(0)) await h.release();
    for (const [cmd, args] of calls) {
      const again = await timed(driver, cmd, args);
      assert.equal(again.error, undefined, `${cmd}: ${JSON.stringify(again.error)}`);
    }
    assert.equal(JSON.parse(fs.readFileSync(stateFile, 'utf8')).channel, 'beta');
    const accounts = JSON.parse(fs.readFileSync(accountsFile, 'utf8'));
    assert.deepEqual([accounts.accounts.map((a) => a.id), accounts.selected], [['acc-alice'], 'acc-alice']);
  } finally {
    for (const h of holders) await h.release();
    await session.close();
  }
});
