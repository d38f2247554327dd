// No program the launcher starts holds a descriptor of the launcher's own files (its data folder, its
// configuration folder, the folder of its program): not WebKit's processes, not the program that opens a
// link or a folder for it, not a game. Each is read from /proc while it runs.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { childrenOf, inPage, openSession, prepareLauncher, programs, STEP_LIMIT_MS, waitFor } from './lib/harness.mjs';

// A process's open descriptors as "fd → target" lines.
function descriptorsOf(pid) {
  const lines = [];
  for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
    try {
      lines.push({ fd: Number(fd), target: fs.readlinkSync(`/proc/${pid}/fd/${fd}`).replace(/ \(deleted\)$/, '') });
    } catch {
      // closed while listed
    }
  }
  return lines.sort((a, b) => a.fd - b.fd);
}

const commOf = (pid) => fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();

// The descriptors of pid whose target lies in one of the folders, but those `allowed` names.
function leaked(pid, folders, allowed = () => false) {
  const inside = (target) => folders.some((folder) => target === folder || target.startsWith(`${folder}/`));
  return descriptorsOf(pid).filter((d) => inside(d.target) && !allowed(d));
}

// A desktop application that takes https links and folders: it notes its pid and what it was asked to
// open, then sleeps on with every descriptor it inherited until the test ends it.
function registerOpener(dir, xdgData, xdgConfig) {
  const noted = path.join(dir, 'opened.txt');
  const script = path.join(dir, 'opener.sh');
  fs.writeFileSync(script, `#!/bin/sh\necho "$$ $1" >> "${noted}"\nexec sleep 120\n`, { mode: 0o755 });
  fs.mkdirSync(path.join(xdgData, 'applications'), { recursive: true });
  fs.writeFileSync(path.join(xdgData, 'applications', 'tamberol-test-opener.desktop'),
    `[Desktop Entry]\nType=Application\nName=Test opener\nExec=${script} %u\nMimeType=x-scheme-handler/https;inode/directory;\n`);
  fs.mkdirSync(xdgConfig, { recursive: true });
  fs.writeFileSync(path.join(xdgConfig, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/https=tamberol-test-opener.desktop\ninode/directory=tamberol-test-opener.desktop\n');
  // The opener's pid for what it was asked to open, once it has started.
  const lines = () => (fs.existsSync(noted) ? fs.readFileSync(noted, 'utf8').split('\n') : []);
  return (what) => waitFor(`the opener for ${what}`, () => {
    const line = lines().find((l) => l.slice(l.indexOf(' ') + 1).includes(what));
    return line ? Number(line.split(' ')[0]) : null;
  }, STEP_LIMIT_MS).catch((error) => {
    error.message += `; it noted: ${JSON.stringify(lines())}`;
    throw error;
  });
}

test('no program the launcher starts holds a descriptor of the launcher\'s files', async () => {
  const prepared = await prepareLauncher('descriptors', { release: { sizeMiB: 1, program: '#!/bin/sh\nexec sleep 120\n' } });
  // As /proc names the targets.
  const dir = fs.realpathSync(prepared.dir);
  const xdgData = path.join(dir, 'xdg-data');
  const xdgConfig = path.join(dir, 'xdg-config');
  const openerFor = registerOpener(dir, xdgData, xdgConfig);
  const env = { ...prepared.env, XDG_DATA_HOME: xdgData, XDG_CONFIG_HOME: xdgConfig };
  const root = path.join(dir, 'root');
  const configFolder = path.join(xdgConfig, 'com.tamberolvx.launcher');
  fs.mkdirSync(configFolder, { recursive: true });
  const folders = [root, configFolder, path.dirname(fs.realpathSync(programs.launcher()))];

  const started = [];
  // What each child holds that it should not, by child; all are looked at before the verdict.
  const found = {};
  const look = (what, pid, allowed) => {
    found[`${what} (${commOf(pid)}, pid ${pid})`] = leaked(pid, folders, allowed);
  };
  const session = await openSession(env);
  const { driver } = session;
  const invoke = (cmd, args) =>
    inPage(driver, 'window.__TAMBEROL_IPC__.invoke(arguments[0], arguments[1]).then((value) => done({ value }), (error) => done({ error }))', cmd, args);
  try {
    await waitFor('the release', async () => (await invoke('snapshot', {})).value?.game?.target?.version === '1.0.0', 20000);
    // What is looked for is there to be found: the launcher itself writes its log.
    const own = descriptorsOf(session.launcherPid).map((d) => d.target);
    assert.ok(own.includes(path.join(root, 'logs', 'launcher.log')), `the launcher holds no log: ${own.join(', ')}`);

    const webkit = await waitFor('WebKit\'s web and network processes', () => {
      const kids = childrenOf(session.launcherPid).map((pid) => ({ pid, name: commOf(pid) }));
      const web = kids.filter((k) => k.name.startsWith('WebKitWebProces'));
      const network = kids.filter((k) => k.name.startsWith('WebKitNetworkPr'));
      return web.length > 0 && network.length > 0 ? [...web, ...network] : null;
    }, STEP_LIMIT_MS);
    for (const { pid } of webkit) look('WebKit', pid);

    // A link and a folder, each opened by the desktop's application for it.
    assert.deepEqual(await invoke('open_external', { url: 'https://news.example/ember-gate' }), { value: null });
    const linkOpener = await openerFor('https://news.example/ember-gate');
    started.push(linkOpener);
    look('the link\'s opener', linkOpener);
    assert.deepEqual(await invoke('open_folder', { target: 'logs' }), { value: null });
    const folderOpener = await openerFor(path.join(root, 'logs'));
    started.push(folderOpener);
    look('the folder\'s opener', folderOpener);

    // A game: only its own log, as its output and error.
    assert.deepEqual(await invoke('install', {}), { value: null });
    await waitFor('the installed release', async () => {
      const s = (await invoke('snapshot', {})).value;
      return s?.game?.installed?.version === '1.0.0' && s.task === null;
    }, 60000, 200);
    const launched = await invoke('launch', {});
    assert.equal(launched.error, undefined, JSON.stringify(launched.error));
    const game = launched.value;
    started.push(game.pid);
    const gameLog = path.join(root, 'logs', 'instances', `${game.id}.log`);
    await waitFor('the game to run its program', () => commOf(game.pid) === 'sleep', STEP_LIMIT_MS);
    const ownLog = (d) => (d.fd === 1 || d.fd === 2) && d.target === gameLog;
    look('the game', game.pid, ownLog);
    assert.deepEqual(descriptorsOf(game.pid).filter(ownLog).map((d) => d.fd), [1, 2], 'the game writes to its log');
    console.log(`looked at: ${Object.keys(found).join('; ')}`);
    assert.deepEqual(Object.entries(found).filter(([, list]) => list.length > 0), []);
  } finally {
    await session.close();
    for (const pid of started) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // gone
      }
    }
  }
});
