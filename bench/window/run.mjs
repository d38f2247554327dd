// Start-up time, idle CPU and memory of the real launcher window, with the web view's compositing in
// software only (what the launcher ships) and at WebKit's default. Run through bench/window/run.
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { prepareLauncher, sleep, startLauncher } from '../../app/shell/tests/webdriver/lib/harness.mjs';

const probe = process.env.WINDOW_PROBE;
const runs = Number(process.env.WINDOW_BENCH_RUNS ?? 10);
const idleSeconds = Number(process.env.WINDOW_BENCH_IDLE_SECONDS ?? 30);
const modes = [
  { name: 'hardware acceleration never (shipped)', binary: process.env.TAMBEROL_LAUNCHER },
  { name: 'WebKit default compositing', binary: process.env.TAMBEROL_DEFAULT_LAUNCHER },
];
const ticksPerSecond = 100;
// A configuration like the operators': featured news keep the home page's carousel changing slides.
const news = [1, 2, 3].map((n) => ({ id: `n${n}`, title: `Season news ${n}`, summary: 'What changed this week.', tag: 'update', featured: true }));

function probeWindow(pid) {
  return new Promise((resolve, reject) => {
    execFile(probe, [String(pid), '20000'], (error, stdout, stderr) => {
      if (error) reject(new Error(`window-probe: ${stderr || error.message}`));
      else {
        const [mapped, painted] = stdout.trim().split(' ').map(Number);
        resolve({ mapped, painted });
      }
    });
  });
}

function stat(pid) {
  const text = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
  return { ppid: Number(fields[1]), cpuTicks: Number(fields[11]) + Number(fields[12]), comm: text.slice(text.indexOf('(') + 1, text.lastIndexOf(')')) };
}

function rssMiB(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/VmRSS:\s+(\d+)/.exec(status)[1]) / 1024;
}

// The process's share of the pages it holds: libraries mapped by several of the processes count once.
function pssMiB(pid) {
  const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  return Number(/^Pss:\s+(\d+)/m.exec(rollup)[1]) / 1024;
}

function descendants(pid) {
  const all = fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d)).map(Number);
  const parents = new Map();
  for (const p of all) {
    try {
      parents.set(p, stat(p).ppid);
    } catch {
      // gone
    }
  }
  const found = [];
  const frontier = [pid];
  while (frontier.length > 0) {
    const parent = frontier.pop();
    for (const [p, pp] of parents) if (pp === parent) {
      found.push(p);
      frontier.push(p);
    }
  }
  return found;
}

async function stop(child) {
  child.kill('SIGTERM');
  await child.exited;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor((values.length - 1) / 2)];

const results = [];
for (const mode of modes) {
  const { env } = await prepareLauncher(`bench-${results.length}`, { release: { extras: { news } } });
  // Warm the caches (files, the web view's storage, the cached configuration) once.
  const warm = startLauncher(mode.binary, env);
  await probeWindow(warm.pid);
  await sleep(2000);
  await stop(warm);

  const times = [];
  for (let i = 0; i < runs; ++i) {
    const child = startLauncher(mode.binary, env);
    times.push(await probeWindow(child.pid));
    await stop(child);
  }

  const child = startLauncher(mode.binary, env);
  await probeWindow(child.pid);
  await sleep(5000);
  const helpers = descendants(child.pid);
  const before = [child.pid, ...helpers].map((p) => stat(p).cpuTicks);
  await sleep(idleSeconds * 1000);
  const after = [child.pid, ...helpers].map((p) => stat(p).cpuTicks);
  const cpuPercent = (i) => ((after[i] - before[i]) / ticksPerSecond / idleSeconds) * 100;
  const web = helpers.map((p, i) => ({ name: stat(p).comm, rssMiB: rssMiB(p), pssMiB: pssMiB(p), cpuPercent: cpuPercent(i + 1) }));
  results.push({
    mode: mode.name,
    paintedMs: { median: median(times.map((t) => t.painted)), worst: Math.max(...times.map((t) => t.painted)) },
    mappedMs: { median: median(times.map((t) => t.mapped)), worst: Math.max(...times.map((t) => t.mapped)) },
    launcher: { cpuPercent: cpuPercent(0), rssMiB: rssMiB(child.pid), pssMiB: pssMiB(child.pid) },
    webProcesses: web,
    webRssMiB: web.reduce((sum, w) => sum + w.rssMiB, 0),
    webPssMiB: web.reduce((sum, w) => sum + w.pssMiB, 0),
    runs: times,
  });
  await stop(child);
}

const round = (v) => Math.round(v * 10) / 10;
const lines = [
  `Launcher window, ${runs} warm starts per mode, idle over ${idleSeconds} s with the window shown and no job`,
  '',
  '| mode | painted: median / worst (ms) | mapped: median / worst (ms) | launcher idle CPU | launcher RSS (PSS) | web processes idle CPU | web processes RSS (PSS) |',
  '|---|---|---|---|---|---|---|',
];
for (const r of results) {
  const webCpu = r.webProcesses.map((w) => `${w.name} ${round(w.cpuPercent)} %`).join(', ');
  const webRss = r.webProcesses.map((w) => `${w.name} ${round(w.rssMiB)} (${round(w.pssMiB)})`).join(', ');
  lines.push(`| ${r.mode} | ${r.paintedMs.median} / ${r.paintedMs.worst} | ${r.mappedMs.median} / ${r.mappedMs.worst} | ${round(r.launcher.cpuPercent)} % | ${round(r.launcher.rssMiB)} (${round(r.launcher.pssMiB)}) MiB | ${webCpu} | ${round(r.webRssMiB)} (${round(r.webPssMiB)}) MiB: ${webRss} |`);
}
const out = process.env.WINDOW_BENCH_OUT ?? path.resolve('bench/out');
fs.mkdirSync(out, { recursive: true });
fs.writeFileSync(path.join(out, 'window.json'), JSON.stringify(results, null, 2));
fs.writeFileSync(path.join(out, 'window.md'), `${lines.join('\n')}\n`);
console.log(lines.join('\n'));
// The services started for each mode would keep the process running: ending it stops them.
process.exit(0);
