// The page's title bar moves the window with a real pointer (X events through xdotool): a press on an
// element marked as drag region drags, a press on a button inside it does not, nor one outside it.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { test } from 'node:test';
import { mapState, openSession, prepareLauncher, sleep, waitFor } from './lib/harness.mjs';

function windowPlace() {
  const info = execFileSync('xwininfo', ['-name', 'Tamberol'], { encoding: 'utf8' });
  return [/Absolute upper-left X:\s+(-?\d+)/, /Absolute upper-left Y:\s+(-?\d+)/].map((re) => Number(re.exec(info)[1]));
}

const xdotool = (...args) => execFileSync('xdotool', args.map(String));

test('a press in the drag region moves the window, one on its buttons or outside it does not', async () => {
  const { env } = await prepareLauncher('drag');
  const session = await openSession(env);
  const { driver } = session;
  try {
    await waitFor('the window to be shown', () => mapState(session.launcherPid) === 'IsViewable', 10000);
    await waitFor('the page', () => driver.executeScript('return !!document.querySelector(".location-brand")'), 10000);
    // Presses the middle of the element, moves the pointer by (60, 40) and lets go.
    const drag = async (css) => {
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
      xdotool('mouseup', 1);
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
      await drag(css);
      assert.deepEqual(windowPlace(), [before[0] + dx, before[1] + dy], `a press on ${what}`);
    }
  } finally {
    await session.close();
  }
});
