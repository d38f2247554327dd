// The window's life on the X display: hidden until the page reports (or the fallback), hidden instead of
// closed while a job runs, and shown again by a second start, which then ends with 0.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  mapState,
  openSession,
  prepareLauncher,
  pressCloseButton,
  processAgeMs,
  programs,
  saveScreenshot,
  sleep,
  startLauncher,
  startTrayHost,
  START_LIMIT_MS,
  STEP_LIMIT_MS,
  viewScreenshot,
  waitFor,
  within,
} from './lib/harness.mjs';

// When the launcher's window was first mapped: ms after the process started and after its set-up began
// (its start line: the window fallback counts from the set-up, whose own start-up time depends on the build).
async function firstMapped(child, limitMs) {
  const sinceStart = await waitFor('the window to be mapped', () => {
    if (child.exitCode !== null) throw new Error(`the launcher ended: ${child.output}`);
    return mapState(child.pid) === 'IsViewable' ? processAgeMs(child.pid) : null;
  }, limitMs, 20);
  const mappedAt = Date.now();
  const line = /^\[(\d{4}-\d\d-\d\d) (\d\d:\d\d:\d\d\.\d{3})\] \[info\] \[tamberol_launcher\] Tamberol launcher /m.exec(child.output);
  assert.ok(line, `no start line in ${child.output}`);
  return { sinceStart, sinceSetup: mappedAt - new Date(`${line[1]}T${line[2]}`).getTime() };
}

test('a page that never reports ready has its window shown by the fallback, not before it is due; the real page\'s is shown', async () => {
  const { env } = await prepareLauncher('hidden');
  // A page that never calls ui_ready: only the fallback shows the window, and not before it is due. That it
  // is due 3 s after the set-up, and that a page reporting first shows it at once, the unit tests of the
  // fallback check on a clock of their own.
  const silent = startLauncher(programs.silentLauncher(), env);
  const silentAt = await firstMapped(silent, START_LIMIT_MS);
  silent.kill('SIGTERM');
  await silent.exited;
  const shown = `mapped ${Math.round(silentAt.sinceStart)} ms after start, ${Math.round(silentAt.sinceSetup)} ms after set-up began`;
  // The log's clock is the test's; 100 ms of room for the log line's time, cut to whole ms.
  assert.ok(silentAt.sinceSetup >= 2900, `${shown}: before the fallback`);

  // The real page reports ready: its window is shown (by the page on any machine that is not very busy;
  // the fallback, due later, would show it as well, so only that it is shown counts here).
  const real = startLauncher(programs.launcher(), env);
  const realAt = await firstMapped(real, START_LIMIT_MS);
  real.kill('SIGTERM');
  await real.exited;
  console.log(`silent page: ${shown}; real page: mapped ${Math.round(realAt.sinceStart)} ms after start, ${Math.round(realAt.sinceSetup)} ms after set-up began`);
});

test('closing during a job hides the window; a second start shows it and ends with 0', async () => {
  const { env } = await prepareLauncher('close', {
    serviceConfig: { faults: [{ path: '/files/chunks/*', kind: 'slow', rate: 262144 }] },
    release: { sizeMiB: 12 },
  });
  await startTrayHost(env);
  const session = await openSession(env);
  const { driver } = session;
  try {
    const text = () => driver.executeScript('return document.body.innerText');
    await waitFor('the window to be shown', () => mapState(session.launcherPid) === 'IsViewable', START_LIMIT_MS);
    const install = await waitFor('an Install button', async () => (await driver.findElements({ xpath: "//button[normalize-space(.)='Install']" }))[0], 20000);
    await install.click();
    await waitFor('the download', async () => /Downloading/.test(await text()), 20000);

    await pressCloseButton(driver, session.launcherPid);
    await waitFor('the window to be hidden', () => mapState(session.launcherPid) === 'IsUnMapped', STEP_LIMIT_MS);
    await sleep(500);
    assert.equal(mapState(session.launcherPid), 'IsUnMapped', 'the launcher ended or came back');
    assert.match(await text(), /Downloading/, 'the download goes on behind the hidden window');

    const second = startLauncher(programs.launcher(), env);
    const { code } = await within(START_LIMIT_MS, second.exited, () => ({ code: 'still running' }));
    assert.equal(code, 0, second.output);
    await waitFor('the first window to be shown again', () => mapState(session.launcherPid) === 'IsViewable', STEP_LIMIT_MS);
    saveScreenshot('window-shown-by-second-start', await viewScreenshot(driver));
  } finally {
    await session.close();
  }
});
