// The player's main road in the real window: the page with the snapshot's texts, Install, progress,
// "Ready to play", and a close that ends the launcher once nothing runs.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { test } from 'node:test';
import { inPage, mapState, openSession, prepareLauncher, pressCloseButton, saveScreenshot, START_LIMIT_MS, STEP_LIMIT_MS, viewScreenshot, waitFor } from './lib/harness.mjs';
import { isRunning } from './lib/journey.mjs';

const news = [
  { id: 'n1', title: 'The Ember Gate opens', summary: 'A new region to explore.', tag: 'update', featured: true },
  { id: 'n2', title: 'Patch notes for the winter season', summary: 'Balance and fixes.', tag: 'patch' },
];

test('installs the published release from the page and closes once nothing runs', async () => {
  const { env } = await prepareLauncher('flow', {
    // Slow enough that the progress is seen, fast enough for the test: the rate holds for each chunk, so
    // two at a time make the chunks land one after another rather than all at the end.
    serviceConfig: { faults: [{ path: '/files/chunks/*', kind: 'slow', rate: 524288 }] },
    release: { version: '1.4.0', sizeMiB: 8, extras: { news, download: { concurrency: 2 } } },
  });
  const session = await openSession(env);
  const { driver } = session;
  try {
    const text = () => driver.executeScript('return document.body.innerText');
    await waitFor('the news and the release from the snapshot', async () => {
      const t = await text();
      return t.includes('The Ember Gate opens') && t.includes('1.4.0');
    }, 20000);
    await waitFor('the window to be shown', () => mapState(session.launcherPid) === 'IsViewable', START_LIMIT_MS);
    await waitFor('the server status', async () => /42\s+players online/.test(await text()), STEP_LIMIT_MS);
    saveScreenshot('flow-1-home', await viewScreenshot(driver));

    const install = await waitFor('an Install button', async () => {
      const buttons = await driver.findElements({ xpath: "//button[normalize-space(.)='Install']" });
      return buttons[0];
    }, STEP_LIMIT_MS);
    // The taskbar button's progress goes out on the session bus as LauncherEntry signals.
    const monitor = spawn('dbus-monitor', ['--session', "type='signal',interface='com.canonical.Unity.LauncherEntry'"], { env });
    let signals = '';
    monitor.stdout.on('data', (chunk) => (signals += chunk));
    // It has become a monitor, its rule in force, once the bus took its own name from it.
    await waitFor('dbus-monitor to listen', () => signals.includes('member=NameLost'), START_LIMIT_MS);
    await install.click();
    await waitFor('download progress', async () => /Installing\.\.\.\s*[1-9]\d?%/.test(await text()), 30000, 100);
    saveScreenshot('flow-2-downloading', await viewScreenshot(driver));

    await waitFor('"Ready to play"', async () => (await text()).includes('Ready to play'), 90000, 200);
    saveScreenshot('flow-3-ready', await viewScreenshot(driver));
    const visible = () => [...signals.matchAll(/string "progress-visible"\s+variant\s+boolean (true|false)/g)].map((m) => m[1]);
    // The page and the taskbar hear of the end each on its own way: the last signal is waited for.
    await waitFor('the taskbar progress to be taken away', () => visible().at(-1) === 'false', STEP_LIMIT_MS).catch(() => {});
    monitor.kill();
    assert.match(signals, /string "application:\/\/com\.tamberolvx\.launcher\.desktop"/);
    assert.match(signals, /string "progress"\s+variant\s+double 0\.\d+/);
    assert.ok(visible().includes('true') && visible().at(-1) === 'false', `progress shown, then taken away: ${visible()}`);

    // Nothing runs any more: the close button ends the launcher.
    const snapshot = await inPage(driver, 'window.__TAMBEROL_IPC__.invoke("snapshot", {}).then(done, (e) => done({ failed: e }))');
    assert.equal(snapshot.task, null);
    await pressCloseButton(driver, session.launcherPid);
    await waitFor('the launcher to end', () => !isRunning(session.launcherPid) && mapState(session.launcherPid) === null, STEP_LIMIT_MS);
  } finally {
    await session.close();
  }
});
