// What one change of the Home hero's slide costs, in CPU time of every browser process, against the
// same span of idling. Run on the built page: `npm run build && npm run bench:carousel [-- dist-dir]`.
// Chromium runs with its GPU off, so compositing is done in software as in the desktop web view under Xvfb.
import { readFileSync, readdirSync } from 'node:fs';
import { resolve } from 'node:path';
import { launchBrowser, waitForFonts } from '../tests/browser/browser';
import { servePage } from '../tests/browser/server';

const CHANGES = 12;
const SPACING_MS = 1500;
const ROUNDS = 3;
const TICKS_PER_SECOND = 100;

function childrenOf(pid: number): number[] {
  const found: number[] = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (parent === pid) found.push(Number(entry));
    } catch {
      // the process ended while the table was read
    }
  }
  return found;
}

function descendantsOf(pid: number): number[] {
  const all: number[] = [];
  const queue = [pid];
  while (queue.length > 0) {
    for (const child of childrenOf(queue.shift()!)) {
      all.push(child);
      queue.push(child);
    }
  }
  return all;
}

// User and system time of the browser and its helpers, in seconds.
function browserCpuSeconds(): number {
  let ticks = 0;
  for (const pid of descendantsOf(process.pid)) {
    try {
      const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
      ticks += Number(fields[11]) + Number(fields[12]);
    } catch {
      // gone
    }
  }
  return ticks / TICKS_PER_SECOND;
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const sleep = (ms: number) => new Promise((done) => setTimeout(done, ms));

const dist = resolve(process.argv[2] ?? resolve(__dirname, '../dist'));
const server = await servePage(dist);
const browser = await launchBrowser();
const context = await browser.newContext({ viewport: { width: 1200, height: 800 }, reducedMotion: 'no-preference' });
const page = await context.newPage();
await page.goto(`${server.url}?scenario=ready`);
await page.getByRole('button', { name: 'Show Tamberol' }).waitFor();
await waitForFonts(page);
await page.mouse.move(0, 0);
await sleep(3000);

const slides = await page.locator('.hero-dot').count();
const idle: number[] = [];
const changing: number[] = [];
let shown = 0;
for (let round = 0; round < ROUNDS; round++) {
  // The automatic timer must not add changes of its own while the idle span is measured.
  await page.evaluate(() => document.querySelector<HTMLElement>('.hero-carousel')?.dispatchEvent(new PointerEvent('pointerover', { bubbles: true })));
  let before = browserCpuSeconds();
  await sleep(CHANGES * SPACING_MS);
  idle.push(browserCpuSeconds() - before);

  before = browserCpuSeconds();
  for (let i = 0; i < CHANGES; i++) {
    shown = (shown + 1) % slides;
    await page.evaluate((index) => document.querySelectorAll<HTMLElement>('.hero-dot')[index].click(), shown);
    await sleep(SPACING_MS);
  }
  changing.push(browserCpuSeconds() - before);
}
const perChange = (median(changing) - median(idle)) / CHANGES;
console.log(
  JSON.stringify({
    dist,
    changes: CHANGES,
    spacingMs: SPACING_MS,
    idleCpuSeconds: idle.map((v) => +v.toFixed(2)),
    changingCpuSeconds: changing.map((v) => +v.toFixed(2)),
    cpuSecondsPerChange: +perChange.toFixed(3),
  }),
);
await browser.close();
await server.close();
