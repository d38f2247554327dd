// A download paused, the launcher closed and started again, and resumed: what was fetched before the pause
// is not fetched again, and the build that comes out is the published one.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { launcherEnv, mapState, openSession, pressCloseButton, startService, STEP_LIMIT_MS, tempDir, waitFor } from '../lib/harness.mjs';
import {
  MiB,
  STATUS_COLUMN,
  chunkRequests,
  chunksOf,
  clearRequestLog,
  installedFolder,
  isRunning,
  makeGame,
  manifestOf,
  pressButton,
  publishGame,
  requestLog,
  sha256File,
  shot,
  stepTimer,
  waitForSnapshot,
  waitForText,
} from '../lib/journey.mjs';

test('a paused download resumes after a restart of the launcher without fetching its chunks again', async () => {
  const dir = tempDir('resume');
  const root = path.join(dir, 'root');
  // Two chunks at a time at 512 KiB/s each: the twelve chunks of the levels take about twelve seconds.
  const service = await startService(dir, { faults: [{ path: '/files/chunks/*', kind: 'slow', rate: 512 * 1024 }] });
  const game = makeGame(path.join(dir, 'game'), {
    'data/level1.dat': crypto.randomBytes(6 * MiB),
    'data/level2.dat': crypto.randomBytes(6 * MiB),
  });
  const release = publishGame(service, dir, game, { version: '2.0.0', seq: 1, extras: { download: { concurrency: 2 } } });
  const allChunks = chunksOf(manifestOf(service, release.manifest_sha256));
  const env = launcherEnv(dir, service, { root });
  const mark = stepTimer();

  let session = await openSession(env);
  try {
    const { driver } = session;
    await pressButton(driver, 'Install', { within: STATUS_COLUMN });
    await waitForSnapshot(driver, 'a few chunks in place', (s) => s.task?.progress.chunksDone >= 4, 60000);
    await pressButton(driver, 'Pause', { within: STATUS_COLUMN });
    const paused = await waitForSnapshot(driver, 'the paused download', (s) => s.task === null && s.game.status === 'paused', 30000);
    assert.ok(paused.game.resume.bytesDone > 0 && paused.game.resume.bytesDone < paused.game.resume.bytesTotal, JSON.stringify(paused.game.resume));
    await waitForText(driver, 'the pause on the page', /Paused[\s\S]*Your progress is saved\./);
    await shot(driver, '07-paused');
    mark('paused');

    // Nothing runs any more, so the close button ends the launcher.
    await pressCloseButton(driver, session.launcherPid);
    await waitFor('the launcher to end', () => !isRunning(session.launcherPid) && mapState() === null, STEP_LIMIT_MS);
  } finally {
    await session.close();
  }
  const before = new Set(chunkRequests(await requestLog(service)));
  assert.ok(before.size >= 2 && before.size < allChunks.size, `${before.size} of ${allChunks.size} chunks fetched before the pause`);
  await clearRequestLog(service);
  await service.configure({ faults: [] });
  mark('launcher closed');

  session = await openSession(env);
  try {
    const { driver } = session;
    await waitForText(driver, 'the saved progress after the restart', /Paused[\s\S]*Your progress is saved\./, 30000);
    await shot(driver, '07-paused-after-restart');
    await pressButton(driver, 'Resume', { within: STATUS_COLUMN });
    await waitForSnapshot(driver, 'the install to finish', (s) => s.game.installed?.version === '2.0.0' && s.task === null, 60000);
    await waitForText(driver, '"Ready to play"', 'Ready to play');
    await shot(driver, '07-resumed-and-installed');
    mark('resumed');
  } finally {
    await session.close();
  }
  const after = chunkRequests(await requestLog(service), { completeOnly: false });
  const again = after.filter((c) => before.has(c));
  assert.deepEqual(again, [], 'chunks fetched before the pause were fetched again');
  assert.deepEqual(new Set([...before, ...after]), allChunks);
  for (const name of ['data/level1.dat', 'data/level2.dat', 'bin/demo-game']) {
    assert.equal(sha256File(path.join(installedFolder(root), name)), sha256File(path.join(game, name)), name);
  }
  assert.ok(!fs.existsSync(path.join(root, 'staging', '2.0.0_1')), 'the staging folder is gone');
});
