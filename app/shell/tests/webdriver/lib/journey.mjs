// What the player-journey tests add to the window tests' harness: releases of the demo game with their
// launch settings, the service's request log and manifests, the page's buttons and texts as a player uses
// them, the running game seen from /proc and the X display, the tray's menu over D-Bus, and numbered
// screenshots of each step.
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { childOf, inPage, manifestKey, programs, saveScreenshot, serviceRequest, sleep, viewScreenshot, waitFor } from './harness.mjs';

// ---- releases ----------------------------------------------------------------------------------------

export const MiB = 1024 * 1024;

// A game folder: the demo game as its program and the given files (path → content).
export function makeGame(dir, files) {
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(path.join(dir, 'bin'), { recursive: true });
  fs.copyFileSync(programs.demoGame(), path.join(dir, 'bin', 'demo-game'));
  fs.chmodSync(path.join(dir, 'bin', 'demo-game'), 0o755);
  for (const [name, content] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(dir, name)), { recursive: true });
    fs.writeFileSync(path.join(dir, name), content);
  }
  return dir;
}

// A copy of a game folder with some files replaced or removed (content null).
export function changeGame(from, to, changes) {
  fs.rmSync(to, { recursive: true, force: true });
  fs.cpSync(from, to, { recursive: true });
  for (const [name, content] of Object.entries(changes)) {
    const file = path.join(to, name);
    if (content === null) fs.rmSync(file);
    else fs.writeFileSync(file, content);
  }
  return to;
}

// Publishes a game folder as a release of a channel; gives the publisher's summary (manifest_sha256, ...).
export function publishGame(service, dir, game, { version, seq, channel = 'live', args = [], env = {}, extras = {}, signIn = false, optional = false, notes = '' }) {
  const extrasFile = path.join(dir, `extras-${channel}-${seq}.json`);
  fs.writeFileSync(extrasFile, JSON.stringify(extras));
  const options = ['publish', '--game', game, '--exec', 'bin/demo-game', '--version', version, '--seq', String(seq),
    '--channel', channel, '--key', manifestKey(dir).file, '--out', service.tree,
    '--base-url', `${service.origin('cdn.localhost')}/files`, '--players', '42', '--config-extras', extrasFile];
  for (const a of args) options.push('--arg', a);
  for (const [k, v] of Object.entries(env)) options.push('--env', `${k}=${v}`);
  if (signIn) options.push('--login-url', `${service.origin('login.localhost')}/v1/auth/login`);
  if (optional) options.push('--optional');
  if (notes) options.push('--notes', notes);
  return JSON.parse(execFileSync(programs.publish(), options, { encoding: 'utf8' }));
}

// The chunk hashes of a published manifest, and the files it lists.
export function manifestOf(service, manifestSha) {
  const doc = JSON.parse(fs.readFileSync(path.join(service.tree, 'files', 'manifests', `${manifestSha}.json`), 'utf8'));
  return JSON.parse(Buffer.from(doc.payload, 'base64').toString('utf8'));
}

export function chunksOf(manifest) {
  return new Set(manifest.files.flatMap((f) => f.chunks.map((c) => c.sha256)));
}

export const difference = (a, b) => new Set([...a].filter((x) => !b.has(x)));

// ---- the service -------------------------------------------------------------------------------------

// The service's request log (it waits until no request is in flight), one record per answered request.
export async function requestLog(service) {
  const text = await serviceRequest(service, 'GET', '/__devservice/log?wait_ms=5000');
  return text.split('\n').filter((l) => l.trim() !== '').map((l) => JSON.parse(l));
}

export const clearRequestLog = (service) => serviceRequest(service, 'POST', '/__devservice/log/clear');

// The chunks the log shows as fetched: a whole body sent, or every chunk request when `complete` is false.
export function chunkRequests(records, { completeOnly = true } = {}) {
  const hashes = [];
  for (const r of records) {
    const m = /^\/files\/chunks\/[0-9a-f]{2}\/([0-9a-f]{64})\.zst$/.exec(r.path);
    if (!m || r.method !== 'GET') continue;
    if (completeOnly && !(r.status === 200 && r.complete)) continue;
    hashes.push(m[1]);
  }
  return hashes;
}

// ---- the page ----------------------------------------------------------------------------------------

export const pageText = (driver) => driver.executeScript('return document.body.innerText');

export async function waitForText(driver, what, pattern, timeoutMs = 20000) {
  let last = '';
  try {
    return await waitFor(what, async () => {
      last = await pageText(driver);
      return typeof pattern === 'string' ? last.includes(pattern) : pattern.test(last);
    }, timeoutMs, 100);
  } catch (error) {
    error.message += `\n--- the page read:\n${last}`;
    throw error;
  }
}

export async function snapshot(driver) {
  const s = await inPage(driver, 'window.__TAMBEROL_IPC__.invoke("snapshot", {}).then(done, (e) => done({ failed: e }))');
  if (s?.failed) throw new Error(`snapshot failed: ${JSON.stringify(s.failed)}`);
  return s;
}

export async function waitForSnapshot(driver, what, check, timeoutMs = 30000) {
  let last = null;
  try {
    return await waitFor(what, async () => {
      last = await snapshot(driver);
      return check(last) ? last : null;
    }, timeoutMs, 150);
  } catch (error) {
    error.message += `\n--- the last snapshot: ${JSON.stringify({ game: last?.game, task: last?.task, error: last?.error, sync: last?.sync, instances: last?.instances })}`;
    throw error;
  }
}

// Runs an application command the way the page's bridge does; gives {value} or {error}.
export async function invoke(driver, cmd, args = {}) {
  return inPage(driver, `window.__TAMBEROL_IPC__.invoke(arguments[0], arguments[1]).then((value) => done({ value }), (error) => done({ error }))`, cmd, args);
}

const literal = (text) => (text.includes("'") ? `concat('${text.split("'").join("', \"'\", '")}')` : `'${text}'`);

// The first shown button whose text (or label) is exactly `label`, under the element `within` (XPath).
export async function findButton(driver, label, { within = '', role = 'button', timeoutMs = 20000, enabled = true } = {}) {
  const tag = role === 'button' ? '' : `[@role='${role}']`;
  const xpath = `${within}//button${tag}[normalize-space(.)=${literal(label)} or @aria-label=${literal(label)}]`;
  return waitFor(`a button "${label}"${enabled ? ' that can be pressed' : ''}`, async () => {
    // Elements found while the page re-renders can be gone a moment later: then look again.
    const buttons = await driver.findElements({ xpath }).catch(() => []);
    for (const button of buttons) {
      try {
        if (!(await button.isDisplayed())) continue;
        if (enabled && !(await button.isEnabled())) continue;
        return button;
      } catch {
        // re-rendered meanwhile: look again
      }
    }
    return null;
  }, timeoutMs, 100);
}

export async function pressButton(driver, label, options) {
  const button = await findButton(driver, label, options);
  await button.click();
  return button;
}

export const STATUS_COLUMN = "//aside[@aria-label='Account and game status']";
export const NAVIGATION = "//aside[@aria-label='Primary navigation']";
export const DIALOG = '//dialog[@open]';
export const OPEN_DIALOG = 'dialog[open]';

export async function goTo(driver, page) {
  await pressButton(driver, page, { within: NAVIGATION });
}

export async function typeInto(driver, name, text) {
  const field = await waitFor(`the field ${name}`, async () => (await driver.findElements({ css: `input[name="${name}"]` }).catch(() => []))[0], 10000);
  await field.clear();
  await field.sendKeys(text);
}

// How many elements match a CSS selector now, and the text of the first (counted in the page, so an
// element that goes away meanwhile cannot fail the look).
export const countOf = (driver, css) => driver.executeScript('return document.querySelectorAll(arguments[0]).length', css);
export const textOf = (driver, css) => driver.executeScript('return document.querySelector(arguments[0])?.innerText ?? null', css);

// ---- screenshots -------------------------------------------------------------------------------------

// Until the page's transitions that end have ended (a view that has just changed fades in), at most 3 s.
async function settled(driver) {
  const moving = () => driver.executeScript(
    `return document.getAnimations().some((a) => a.playState === 'running' && Number.isFinite(a.effect?.getComputedTiming().endTime))`);
  await waitFor('the page to settle', async () => !(await moving()), 3000, 50).catch(() => {});
}

// The web view as the page draws it, once its transitions have ended.
export async function shot(driver, name) {
  await settled(driver);
  return saveScreenshot(name, await viewScreenshot(driver));
}

// The whole X display (the launcher's window among the others, blur and overlays as the player sees them).
export async function displayShot(driver, name) {
  if (driver) await settled(driver);
  return saveScreenshot(name, pngOf(displayRows()).toString('base64'));
}

// Waits until something is drawn on the X display: a window that has just been mapped may not have drawn
// its first frame yet, and without a page to ask (a release build) only the display tells.
export async function displayDrawn(timeoutMs = 10000) {
  await waitFor('something drawn on the display', () => displayRows().raw.some((b) => b !== 0), timeoutMs, 200);
}

const displayRows = () => xwdRows(execFileSync('xwd', ['-root', '-silent'], { maxBuffer: 64 * MiB }));

// An X window dump (ZPixmap, 24 or 32 bits per pixel) as PNG rows: each a filter byte (0) and RGB pixels.
function xwdRows(xwd) {
  const field = (i) => xwd.readUInt32BE(i * 4);
  const headerSize = field(0);
  const [width, height] = [field(4), field(5)];
  const lsbFirst = field(7) === 0;
  const bitsPerPixel = field(11);
  const bytesPerLine = field(12);
  const masks = [field(14), field(15), field(16)];
  const colormapEntries = field(19);
  if (field(2) !== 2 || (bitsPerPixel !== 32 && bitsPerPixel !== 24)) throw new Error(`unexpected X window dump format ${field(2)}/${bitsPerPixel}`);
  const data = headerSize + colormapEntries * 12;
  const shifts = masks.map((m) => 31 - Math.clz32(m & -m));
  const bytes = bitsPerPixel / 8;
  const raw = Buffer.alloc(height * (1 + width * 3));
  for (let y = 0; y < height; y++) {
    const row = data + y * bytesPerLine;
    const out = y * (1 + width * 3);
    for (let x = 0; x < width; x++) {
      const at = row + x * bytes;
      let pixel = 0;
      for (let b = 0; b < bytes; b++) pixel |= xwd[at + (lsbFirst ? b : bytes - 1 - b)] << (8 * b);
      for (let c = 0; c < 3; c++) raw[out + 1 + x * 3 + c] = ((pixel & masks[c]) >>> shifts[c]) & 0xff;
    }
  }
  return { width, height, raw };
}

function pngOf({ width, height, raw }) {
  const chunk = (type, body) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(body.length, 0);
    head.write(type, 4, 'ascii');
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(zlib.crc32(Buffer.concat([head.subarray(4), body])) >>> 0, 0);
    return Buffer.concat([head, body, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr), chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

// ---- the game ----------------------------------------------------------------------------------------

export function environOf(pid) {
  const entries = fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').filter((e) => e !== '');
  return Object.fromEntries(entries.map((e) => [e.slice(0, e.indexOf('=')), e.slice(e.indexOf('=') + 1)]));
}

export const argumentsOf = (pid) => fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').slice(1, -1);

export function isRunning(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

// The X window that a process shows (the demo game names its window), once it is mapped.
export async function windowOf(pid, timeoutMs = 15000) {
  return waitFor(`a window of process ${pid}`, () => {
    try {
      // Windows that go away during the search make it complain: only its answer counts.
      const ids = execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid)], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim().split('\n');
      return ids[0] || null;
    } catch {
      return null;
    }
  }, timeoutMs, 100);
}

// A key press in a window, as a player's keyboard gives it (XTEST after focusing the window).
export function pressKeyIn(windowId, key = 'space') {
  execFileSync('xdotool', ['windowfocus', '--sync', windowId]);
  execFileSync('xdotool', ['key', '--clearmodifiers', key]);
}

export function sha256File(file) {
  return crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');
}

// The folder of the channel's installed build, from the launcher's state file.
export function installedFolder(root, channel = 'live') {
  const state = JSON.parse(fs.readFileSync(path.join(root, 'state.json'), 'utf8'));
  const installed = state.channels?.[channel]?.installed;
  if (!installed) throw new Error(`nothing installed on ${channel}: ${JSON.stringify(state)}`);
  return path.join(root, 'builds', installed.dir);
}

// ---- the tray, through the session bus ---------------------------------------------------------------

function gdbus(args) {
  return execFileSync('gdbus', ['call', '--session', ...args], { encoding: 'utf8', timeout: 10000, stdio: ['ignore', 'pipe', 'pipe'] }).trim();
}

// The unique bus name of a process's connection.
export function busNameOf(pid) {
  const names = /\[(.*)\]/s.exec(gdbus(['--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.ListNames']))[1];
  for (const quoted of names.split(',')) {
    const name = quoted.trim().replace(/^'|'$/g, '');
    if (!name.startsWith(':')) continue;
    try {
      const owner = gdbus(['--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.GetConnectionUnixProcessID', name]);
      if (Number(/\(uint32 (\d+),\)/.exec(owner)?.[1]) === pid) return name;
    } catch {
      // gone meanwhile
    }
  }
  return null;
}

// Object paths under `root` of a bus name that implement `iface`.
function objectsWith(dest, root, iface) {
  const xml = execFileSync('gdbus', ['introspect', '--session', '--dest', dest, '--object-path', root, '--xml'], { encoding: 'utf8', timeout: 10000, stdio: ['ignore', 'pipe', 'pipe'] });
  const found = xml.includes(`interface name="${iface}"`) ? [root] : [];
  for (const m of xml.matchAll(/<node name="([^"]+)"/g)) found.push(...objectsWith(dest, `${root === '/' ? '' : root}/${m[1]}`, iface));
  return found;
}

// The tray icon that a launcher process exports: its status-notifier item and its menu (dbusmenu).
export async function trayOf(pid) {
  return waitFor('the tray icon on the session bus', () => {
    const dest = busNameOf(pid);
    if (!dest) return null;
    const items = objectsWith(dest, '/', 'org.kde.StatusNotifierItem');
    const menus = objectsWith(dest, '/', 'com.canonical.dbusmenu');
    return items.length && menus.length ? { dest, item: items[0], menu: menus[0] } : null;
  }, 15000, 200);
}

// The menu's entries as [id, label] pairs, in their order (separators have no label).
export function trayMenu(tray) {
  const layout = gdbus(['--dest', tray.dest, '--object-path', tray.menu, '--method', 'com.canonical.dbusmenu.GetLayout', 'int32 0', 'int32 -1', '@as []']);
  const entries = [];
  for (const m of layout.matchAll(/<\((\d+), \{([^}]*)\}/g)) {
    if (m[1] === '0') continue;
    const label = /'label': <'([^']*)'>/.exec(m[2])?.[1] ?? null;
    const separator = /'type': <'separator'>/.test(m[2]);
    entries.push([Number(m[1]), separator ? null : label]);
  }
  return entries;
}

// Chooses a menu entry the way a tray host does when the player clicks it.
export function chooseTrayItem(tray, label) {
  const entry = trayMenu(tray).find(([, l]) => l === label);
  if (!entry) throw new Error(`no tray menu entry "${label}" in ${JSON.stringify(trayMenu(tray))}`);
  gdbus(['--dest', tray.dest, '--object-path', tray.menu, '--method', 'com.canonical.dbusmenu.Event', `int32 ${entry[0]}`, 'clicked', '<int32 0>', 'uint32 0']);
}

// The icon's secondary activation, which a tray host sends for a middle click on it.
export function secondaryActivate(tray) {
  gdbus(['--dest', tray.dest, '--object-path', tray.item, '--method', 'org.kde.StatusNotifierItem.SecondaryActivate', 'int32 0', 'int32 0']);
}

export { sleep };

// Marks a point of a journey in the test's output with the time since the previous mark.
export function stepTimer() {
  let last = Date.now();
  return (what) => {
    const now = Date.now();
    console.log(`[journey] ${what} (${now - last} ms)`);
    last = now;
  };
}

// The first child of a process (the launcher under a shell that started it), or null.
// The launcher under a shell that keeps its exit code (WebDriver's own process does not tell it): give
// `binary` to openSession; `launcherPid(session)` finds the launcher, `exitCode()` reads the code once
// it has ended (null before).
export function launcherKeepingExitCode(dir, launcher) {
  const binary = path.join(dir, 'launcher-keeping-exit-code');
  const file = path.join(dir, 'launcher-exit-code');
  fs.writeFileSync(binary, `#!/bin/sh\n'${launcher}' "$@"\necho $? > '${file}'\n`, { mode: 0o755 });
  return {
    binary,
    launcherPid: (session) => waitFor('the launcher under its shell', () => childOf(session.launcherPid), 10000),
    exitCode: () => (fs.existsSync(file) ? Number(fs.readFileSync(file, 'utf8').trim()) : null),
  };
}
