// A release build keeps the development doors shut: WebDriver cannot take its page, WebKit's remote
// inspector variables serve nothing, and the launcher starts as it always does.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { childrenOf, freePort, isListening, mapState, openSession, programs, startLauncher, tempDir, waitFor } from '../lib/harness.mjs';
import { displayDrawn, displayShot, environOf } from '../lib/journey.mjs';

const launcherLog = (root) => path.join(root, 'logs', 'launcher.log');

test('the inspector variables are removed before the page loads, and the window comes up as usual', async () => {
  const dir = tempDir('release-inspector');
  const root = path.join(dir, 'root');
  const inspector = await freePort();
  const inspectorHttp = await freePort();
  const env = {
    ...process.env,
    TAMBEROL_ROOT: root,
    WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}`,
    WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${inspectorHttp}`,
  };
  const launcher = startLauncher(programs.launcher(), env);
  try {
    await checkStart(launcher, root, [inspector, inspectorHttp]);
  } finally {
    launcher.kill('SIGKILL');
    await launcher.exited;
  }
});

async function checkStart(launcher, root, ports) {
  await waitFor('the launcher window', () => mapState(launcher.pid) === 'IsViewable', 60000, 200);
  // The window is shown once the page has painted (or after 3 s), so its web process exists by now.
  // The launcher's direct children are its web and network processes.
  const children = await waitFor('the web processes', () => {
    const found = childrenOf(launcher.pid);
    return found.length >= 2 ? found : null;
  }, 20000, 100);
  for (const child of children) {
    assert.deepEqual(Object.keys(environOf(child)).filter((k) => k.startsWith('WEBKIT_INSPECTOR')), [], `process ${child}`);
  }
  for (const port of ports) assert.equal(await isListening(port), false, `an inspector port (${port})`);
  const log = fs.readFileSync(launcherLog(root), 'utf8');
  assert.match(log, /Tamberol launcher \d+\.\d+\.\d+\S* on linux-x86_64/);
  assert.match(log, /ignoring WEBKIT_INSPECTOR_SERVER from the environment/);
  assert.match(log, /ignoring WEBKIT_INSPECTOR_HTTP_SERVER from the environment/);
  await displayDrawn();
  await displayShot(null, 'release-start');
  assert.equal(launcher.exitCode, null, `the launcher ended: ${launcher.output}`);
}

test('--automation gives WebDriver no session', async () => {
  const dir = tempDir('release-automation');
  const root = path.join(dir, 'root');
  await assert.rejects(openSession({ ...process.env, TAMBEROL_ROOT: root }), /no WebDriver session/);
  assert.match(fs.readFileSync(launcherLog(root), 'utf8'), /ignoring --automation: this build has no development settings/);
});
