// The page's title bar moves the window with a real pointer (X events through xdotool): a press on an
// element marked as drag region drags, a press on a button inside it does not, nor one outside it.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { mapState, openSession, prepareLauncher, pressCloseButton, sleep, START_LIMIT_MS, STEP_LIMIT_MS, waitFor } from './lib/harness.mjs';
import { isRunning } from './lib/journey.mjs';

function windowPlace() {
  const info = execFileSync('xwininfo', ['-name', 'Tamberol'], { encoding: 'utf8' });
  return [/Absolute upper-left X:\s+(-?\d+)/, /Absolute upper-left Y:\s+(-?\d+)/].map((re) => Number(re.exec(info)[1]));
}

const xdotool = (...args) => execFileSync('xdotool', args.map(String));

test('a press in the drag region moves the window, one on its buttons or outside it does not; the place is kept for the next start', async () => {
  const { env } = await prepareLauncher('drag');
  const session = await openSession(env);
  let place;
  const { driver } = session;
  try {
    await waitFor('the window to be shown', () => mapState(session.launcherPid) === 'IsViewable', START_LIMIT_MS);
    await waitFor('the page', () => driver.executeScript('return !!document.querySelector(".location-brand")'), START_LIMIT_MS);
    // Presses the middle of the element, moves the pointer by (60, 40) and lets go; gives where the window is
    // then. The shell begins the move once the page's call for it comes, which on a busy machine can be after
    // the pointer's moves, and the window follows the pointer only from its next move on: for a press that
    // moves the window the pointer is moved off the end and back until the window has come to where the drag
    // takes it, before the button is let go.
    const drag = async (css, [dx, dy]) => {
      const [x, y] = windowPlace();
      const [cx, cy] = await driver.executeScript(
        'const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2];',
        css,
      );
      const px = Math.round(x + cx);
      const py = Math.round(y + cy);
      xdotool('mousemove', px, py);
      await sleep(100);
      xdotool('mousedown', 1);
      await sleep(300);
      for (let step = 1; step <= 5; ++step) {
        xdotool('mousemove', px + 12 * step, py + 8 * step);
        await sleep(50);
      }
      if (dx !== 0 || dy !== 0) {
        await waitFor('the window to follow the pointer', () => {
          const [nx, ny] = windowPlace();
          if (nx === x + dx && ny === y + dy) return true;
          xdotool('mousemove', px + 59, py + 39);
          xdotool('mousemove', px + 60, py + 40);
          return false;
        }, STEP_LIMIT_MS, 100);
      }
      xdotool('mouseup', 1);
      // A press that must not move the window has no event to wait for: the pause only gives a wrong move
      // the time to show.
      await sleep(400);
    };
    const cases = [
      ['.location-brand', 'a marked element', [60, 40]],
      ['button[aria-label="Open settings"]', 'a button inside the marked bar', [0, 0]],
      ['#latest-news-title', 'a heading outside the bar', [0, 0]],
      ['.top-bar .location', 'another marked element', [60, 40]],
    ];
    for (const [css, what, [dx, dy]] of cases) {
      const before = windowPlace();
      await drag(css, [dx, dy]);
      assert.deepEqual(windowPlace(), [before[0] + dx, before[1] + dy], `a press on ${what}`);
    }
    place = windowPlace();
    // Nothing runs: the close ends the launcher, which keeps the window's place on its way out, after the
    // window has gone.
    await pressCloseButton(driver, session.launcherPid);
    await waitFor('the launcher to end', () => !isRunning(session.launcherPid), STEP_LIMIT_MS);
  } finally {
    await session.close();
  }
  const saved = JSON.parse(fs.readFileSync(path.join(process.env.XDG_CONFIG_HOME, 'com.tamberolvx.launcher', '.window-state.json'), 'utf8'));
  assert.deepEqual([saved.x, saved.y, saved.maximized, saved.fullscreen, 'visible' in saved], [...place, false, false, false]);

  const again = await openSession(env);
  try {
    await waitFor('the window to be shown', () => mapState(again.launcherPid) === 'IsViewable', START_LIMIT_MS);
    assert.deepEqual(windowPlace(), place);
  } finally {
    await again.close();
  }
});
