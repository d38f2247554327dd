// What the window tests share: the local operator service with a published release, the launcher's data
// root and settings, WebKitWebDriver sessions on the real launcher, and the X display's view of its window.
import { execFile, execFileSync, spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after } from 'node:test';
import { Builder } from 'selenium-webdriver';

const required = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (the window tests run through CTest)`);
  return value;
};

export const programs = {
  launcher: () => required('TAMBEROL_LAUNCHER'),
  silentLauncher: () => required('TAMBEROL_SILENT_LAUNCHER'),
  devservice: () => required('TAMBEROL_DEVSERVICE'),
  publish: () => required('TAMBEROL_PUBLISH'),
  trayHost: () => required('TAMBEROL_TRAY_HOST'),
  demoGame: () => required('TAMBEROL_DEMO_GAME'),
  // The launcher's installer (0.2.1), the same launcher as the next version (0.3.1), and a 0.3.0 that cannot
  // start or never shows its window.
  setup: () => required('TAMBEROL_SETUP'),
  setupNext: () => required('TAMBEROL_SETUP_NEXT'),
  setupBroken: () => required('TAMBEROL_SETUP_BROKEN'),
  setupSilent: () => required('TAMBEROL_SETUP_SILENT'),
};

const children = new Set();
function track(child) {
  children.add(child);
  child.on('exit', () => children.delete(child));
  return child;
}
function killAll() {
  for (const child of children) {
    try {
      child.kill('SIGKILL');
    } catch {
      // already gone
    }
  }
}
// Nothing a test file started outlives it (the service and the drivers would keep it running).
after(killAll);
process.on('exit', killAll);

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// How long a test waits for a launcher to start (a WebDriver session on it, its window shown, a start that
// fails) before it calls the start hung: one takes 1 to 2.5 s here with every core busy, even three
// spinning processes a core; a machine that builds beside the tests makes that several times longer, and a
// hung start never ends, so the size only decides how soon a fault is told.
export const START_LIMIT_MS = 60000;
// The same for a step of a running launcher that a test waits for (a press or a call answered, the window
// hidden or shown, the process ended once closed): well under a second here with every core busy.
export const STEP_LIMIT_MS = 30000;

// The promise's outcome, or after ms what onTimeout gives (or throws); the timer goes with the race, so a
// test file that is done does not wait for it to run out before it ends.
export async function within(ms, promise, onTimeout) {
  let timer;
  const limit = new Promise((resolve) => {
    timer = setTimeout(resolve, ms);
  }).then(onTimeout);
  try {
    return await Promise.race([promise, limit]);
  } finally {
    clearTimeout(timer);
  }
}

export async function waitFor(what, check, timeoutMs, stepMs = 50) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
    await sleep(stepMs);
  }
}

export function tempDir(name) {
  return fs.mkdtempSync(path.join(process.env.KEYRING_RUN_TMP ?? os.tmpdir(), `${name}-`));
}

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

function firstLine(child, what) {
  return new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error(`${what} printed nothing`)), START_LIMIT_MS);
    child.stdout.on('data', (chunk) => {
      text += chunk;
      const end = text.indexOf('\n');
      if (end >= 0) {
        clearTimeout(timer);
        resolve(text.slice(0, end).trim());
      }
    });
    child.on('exit', (code) => reject(new Error(`${what} ended with ${code}`)));
  });
}

// The local operator service over HTTPS on loopback, with its own CA; config: faults, status, ...
// A port of 0 picks a free one; a given port lets a stopped service come back where the launcher looks.
export async function startService(dir, config = {}, { port: wantedPort = 0 } = {}) {
  const tree = path.join(dir, 'tree');
  const certs = path.join(dir, 'certs');
  fs.mkdirSync(tree, { recursive: true });
  const configFile = path.join(dir, 'service.json');
  fs.writeFileSync(configFile, JSON.stringify(config));
  const child = track(
    spawn(programs.devservice(), ['--root', tree, '--certs', certs, '--port', String(wantedPort), '--config', configFile], {
      stdio: ['ignore', 'pipe', 'inherit'],
    }),
  );
  const port = Number(await firstLine(child, 'tamberol-devservice'));
  const origin = (host = 'cdn.localhost') => `https://${host}:${port}`;
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const service = {
    port,
    tree,
    ca: path.join(certs, 'ca.pem'),
    origin,
    stop: async () => {
      child.kill('SIGKILL');
      await exited;
    },
    configure: (section) => serviceRequest(service, 'PUT', '/__devservice/config', JSON.stringify(section)),
  };
  return service;
}

// A request to the service's control paths; gives the answer's body, or throws with it.
export function serviceRequest(service, method, urlPath, body) {
  const args = ['-sS', '--fail-with-body', '--cacert', service.ca, '-X', method, `${service.origin('localhost')}${urlPath}`];
  // The service wants a length on every request with a body.
  if (body !== undefined || method !== 'GET') args.push('--data-binary', body ?? '');
  return new Promise((resolve, reject) => {
    execFile('curl', args, { maxBuffer: 64 * 1024 * 1024 }, (error, stdout, stderr) => (error ? reject(new Error(`${urlPath}: ${stderr || stdout}`)) : resolve(stdout)));
  });
}

// The manifest signing key of a test folder, made once; gives the key line the launcher trusts.
export function manifestKey(dir) {
  const key = path.join(dir, 'manifest-key.json');
  const line = fs.existsSync(`${key}.pub`)
    ? fs.readFileSync(`${key}.pub`, 'utf8').trim()
    : execFileSync(programs.publish(), ['keygen', '--out', key], { encoding: 'utf8' }).trim();
  return { file: key, line };
}

// A game of a few MiB of incompressible data published as a release of the live channel (with the service's
// sign-in when signIn is set); program is the text of its executable, a shell script. Gives the key line
// ("keyid:Base64") the launcher must trust.
export function publishRelease(service, dir, { version = '1.0.0', seq = 1, sizeMiB = 6, extras = {}, signIn = false, program = '#!/bin/sh\nsleep 2\n' } = {}) {
  const { file: key, line: keyLine } = manifestKey(dir);
  const game = path.join(dir, `game-${version}`);
  fs.mkdirSync(path.join(game, 'bin'), { recursive: true });
  fs.writeFileSync(path.join(game, 'bin', 'game'), program, { mode: 0o755 });
  fs.mkdirSync(path.join(game, 'data'), { recursive: true });
  fs.writeFileSync(path.join(game, 'data', 'world.bin'), crypto.randomBytes(sizeMiB * 1024 * 1024));
  fs.writeFileSync(path.join(game, 'readme.txt'), `Version ${version}\n`);
  const extrasFile = path.join(dir, `extras-${version}.json`);
  fs.writeFileSync(extrasFile, JSON.stringify(extras));
  execFileSync(
    programs.publish(),
    ['publish', '--game', game, '--exec', 'bin/game', '--version', version, '--seq', String(seq), '--channel', 'live',
      '--key', key, '--out', service.tree, '--base-url', `${service.origin('cdn.localhost')}/files`, '--players', '42',
      '--config-extras', extrasFile, ...(signIn ? ['--login-url', `${service.origin('login.localhost')}/v1/auth/login`] : [])],
    { encoding: 'utf8' },
  );
  return keyLine;
}

// The settings file that the launcher's development door reads instead of its built-in settings; extra
// adds or replaces settings (update_public_key, ...).
export function writeDevSettings(dir, service, keyLine, extra = {}) {
  const file = path.join(dir, 'dev-settings.json');
  fs.writeFileSync(
    file,
    JSON.stringify({
      service_base: service.origin('cdn.localhost'),
      host_allowlist: 'localhost',
      manifest_keys: keyLine,
      file_host: service.origin('files.localhost'),
      ca_file: service.ca,
      ...extra,
    }),
  );
  return file;
}

// The environment of a launcher with its data root in the test folder (or root) and the development
// settings pointed at the service, trusting the folder's manifest key; settings adds or replaces some.
export function launcherEnv(dir, service, { root = path.join(dir, 'root'), settings = {} } = {}) {
  return { ...process.env, TAMBEROL_ROOT: root, TAMBEROL_DEV_SETTINGS: writeDevSettings(dir, service, manifestKey(dir).line, settings) };
}

// Everything a launcher of one test needs: a data root, the service, the settings.
export async function prepareLauncher(name, { serviceConfig = {}, release = {} } = {}) {
  const dir = tempDir(name);
  const service = await startService(dir, serviceConfig);
  publishRelease(service, dir, release);
  return { dir, service, env: launcherEnv(dir, service) };
}

// The launcher started directly (not through WebDriver).
export function startLauncher(binary, env, args = []) {
  const child = track(spawn(binary, args, { env, stdio: ['ignore', 'pipe', 'pipe'] }));
  child.output = '';
  child.stdout.on('data', (chunk) => (child.output += chunk));
  child.stderr.on('data', (chunk) => (child.output += chunk));
  child.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return child;
}

// A WebDriver session on the real launcher window; the launcher inherits env from the driver. With
// keepOutput, what the driver and the launcher write (the launcher's log lines among it) is kept for
// session.output() instead of going to the test's own output.
export async function openSession(env, binary = programs.launcher(), { keepOutput = false } = {}) {
  const port = await freePort();
  const stdio = keepOutput ? 'pipe' : 'inherit';
  const driverProcess = track(spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', stdio, stdio] }));
  let output = '';
  if (keepOutput) {
    driverProcess.stdout.on('data', (chunk) => (output += chunk));
    driverProcess.stderr.on('data', (chunk) => (output += chunk));
  }
  await waitFor('WebKitWebDriver', () => isListening(port), START_LIMIT_MS, 50);
  const capabilities = {
    browserName: 'Tamberol',
    'webkitgtk:browserOptions': { binary, args: ['--automation'] },
  };
  const started = Date.now();
  // Session creation hangs for ever when the program does not allow automation; the launcher the driver
  // started then goes with it, so a later launcher is not handed over to it.
  const driver = await within(START_LIMIT_MS, new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities(capabilities).build(), () => {
    const pid = childOf(driverProcess.pid);
    if (pid !== null) process.kill(pid, 'SIGKILL');
    driverProcess.kill('SIGKILL');
    throw new Error(`no WebDriver session within ${START_LIMIT_MS / 1000} s`);
  });
  const launcherPid = childOf(driverProcess.pid);
  return {
    driver,
    launcherPid,
    started,
    output: () => output,
    close: async () => {
      // The launcher may have ended already, and then quitting can wait for ever.
      await within(5000, driver.quit().catch(() => {}), () => {});
      driverProcess.kill('SIGKILL');
      if (launcherPid !== null) {
        try {
          process.kill(launcherPid, 'SIGKILL');
        } catch {
          // gone
        }
      }
    },
  };
}

export function isListening(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.on('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.on('error', () => resolve(false));
  });
}

// A process's direct children (none once it has ended).
export function childrenOf(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim();
    return text ? text.split(/\s+/).map(Number) : [];
  } catch {
    return [];
  }
}

export function childOf(pid) {
  return childrenOf(pid)[0] ?? null;
}

// Seconds since the process started, from /proc (so a test can time what happens after the start).
export function processAgeMs(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  const startTicks = Number(fields[19]);
  const ticksPerSecond = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim());
  const uptime = Number(fs.readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  return (uptime - startTicks / ticksPerSecond) * 1000;
}

// The launcher's top-level window on the X display (of the process pid, when given), or null when there is
// none.
export function launcherWindow(pid) {
  let tree;
  try {
    tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  } catch {
    return null;
  }
  for (const line of tree.split('\n')) {
    const match = /^\s*(0x[0-9a-f]+) "Tamberol"/.exec(line);
    if (!match) continue;
    if (pid !== undefined && windowPid(match[1]) !== pid) continue;
    return match[1];
  }
  return null;
}

// The map state of the launcher's window on the X display: "IsViewable", "IsUnMapped", or null when there
// is none.
export function mapState(pid) {
  const id = launcherWindow(pid);
  if (id === null) return null;
  try {
    const info = execFileSync('xwininfo', ['-id', id], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
    return /Map State: (\w+)/.exec(info)?.[1] ?? null;
  } catch {
    // gone since the look at the tree
    return null;
  }
}

function windowPid(id) {
  try {
    const text = execFileSync('xprop', ['-id', id, '_NET_WM_PID'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
    return Number(/= (\d+)/.exec(text)?.[1]);
  } catch {
    return NaN;
  }
}

// The web view as the page draws it, as Base64 PNG. The view's screenshot waits for its next drawn frame,
// and a still page in a view without accelerated compositing draws none: a nearly transparent pixel in a
// corner that changes while the screenshot is taken makes one.
export async function viewScreenshot(driver) {
  await driver.executeScript(`
    const dot = document.createElement('div');
    dot.id = 'test-frame-kick';
    dot.style.cssText = 'position:fixed;right:0;bottom:0;width:1px;height:1px;pointer-events:none;z-index:2147483647';
    document.body.append(dot);
    let odd = false;
    dot.dataset.timer = String(setInterval(() => (dot.style.background = (odd = !odd) ? 'rgba(0,0,0,0.01)' : 'rgba(0,0,0,0.02)'), 30));`);
  try {
    return await driver.takeScreenshot();
  } finally {
    await driver.executeScript(`const dot = document.getElementById('test-frame-kick'); if (dot) { clearInterval(Number(dot.dataset.timer)); dot.remove(); }`);
  }
}

export function saveScreenshot(name, base64) {
  const dir = process.env.WINDOW_TEST_OUT ?? tempDir('screenshots');
  fs.mkdirSync(dir, { recursive: true });
  const file = path.join(dir, `${name}.png`);
  fs.writeFileSync(file, Buffer.from(base64, 'base64'));
  return file;
}

// Runs an async script in the page and gives its answer: body gets `done` to call with the result.
export async function inPage(driver, body, ...args) {
  return driver.executeAsyncScript(`const done = arguments[arguments.length - 1]; ${body}`, ...args);
}

export function startTrayHost(env) {
  const child = track(spawn(programs.trayHost(), [], { env, stdio: ['ignore', 'pipe', 'inherit'] }));
  return firstLine(child, 'tray-host-stub').then(() => child);
}

// Presses an element of the page (a CSS selector or an element found before) with the pointer, as a player
// does: X events through xdotool, the window of the launcher pid raised above any other first, as a game's
// window may cover it. For a press that hides or closes the window: neither a WebDriver click (it waits for
// the page to render after it) nor a script that clicks (its answer comes back from the page after the
// click, and a page that has gone with its window has none to give) can make it. The caller waits for what
// the press does.
export async function pressWithPointer(driver, pid, target) {
  const [cx, cy] = await driver.executeScript(
    'const e = typeof arguments[0] === "string" ? document.querySelector(arguments[0]) : arguments[0]; const r = e.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2];',
    target,
  );
  const id = launcherWindow(pid);
  if (id === null) throw new Error(`no window of the launcher ${pid} to press in`);
  const info = execFileSync('xwininfo', ['-id', id], { encoding: 'utf8' });
  const [x, y] = [/Absolute upper-left X:\s+(-?\d+)/, /Absolute upper-left Y:\s+(-?\d+)/].map((re) => Number(re.exec(info)[1]));
  execFileSync('xdotool', ['windowraise', id, 'mousemove', '--sync', String(Math.round(x + cx)), String(Math.round(y + cy)), 'click', '1']);
}

export const pressCloseButton = (driver, pid) => pressWithPointer(driver, pid, 'button[aria-label="Close window"]');
