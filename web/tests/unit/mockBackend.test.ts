import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { BackendDriver, LauncherSnapshot } from '../../src/bridge/types';
import { createMockDriver } from '../../src/mock/mock-backend';
import { SCENARIOS } from '../../src/mock/scenarios';

const MiB = 1048576;

function open(scenario: string | null) {
  window.history.replaceState(null, '', scenario === null ? '/' : `/?scenario=${scenario}`);
  const driver = createMockDriver();
  const seen: LauncherSnapshot[] = [];
  void driver.subscribe((s) => seen.push(s));
  return { driver, seen, last: () => seen[seen.length - 1] };
}

async function current(driver: BackendDriver) {
  return driver.snapshot();
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(Math, 'random').mockReturnValue(0.5);
  vi.spyOn(console, 'info').mockImplementation(() => undefined);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('scenarios', () => {
  it('has 28 names, each with every snapshot key and sign-in following the configuration', async () => {
    expect(SCENARIOS).toHaveLength(28);
    const keys = Object.keys(await current(open('ready').driver));
    for (const name of SCENARIOS) {
      const s = await current(open(name).driver);
      expect(Object.keys(s), name).toEqual(keys);
      if (s.config !== null) expect(s.auth.enabled, name).toBe(s.config.authEnabled);
    }
  });

  it('an unknown name warns with the list and falls back to ready', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const s = await current(open('nope').driver);
    expect(warn).toHaveBeenCalledWith(`[mock] unknown scenario "nope", try one of: ${SCENARIOS.join(', ')}`);
    expect(s.game.status).toBe('ready');
    expect(console.info).toHaveBeenLastCalledWith(`[mock] scenario "ready" (available: ${SCENARIOS.join(', ')})`);
  });

  it.each([
    ['first-launch', 'checking', null],
    ['offline-first-run', 'offline', null],
    ['maintenance', 'maintenance', false],
    ['update-required', 'update_required', false],
    ['paused', 'paused', true],
    ['error', 'paused', false],
    ['unsupported', 'unavailable', false],
  ])('%s shows status %s', async (name, status, canPlay) => {
    const s = await current(open(name).driver);
    expect(s.game.status).toBe(status);
    if (canPlay !== null) expect(s.game.canPlay).toBe(canPlay);
  });
});

describe('simulated jobs', () => {
  it('a download in progress reaches finalizing and then ready by itself', async () => {
    const { seen, last } = open('downloading');
    await vi.advanceTimersByTimeAsync(100);
    expect(last().task?.phase).toBe('downloading');
    const phases = new Set<string>();
    for (let i = 0; i < 400 && last().task !== null; i++) {
      await vi.advanceTimersByTimeAsync(100);
      if (last().task) phases.add(last().task!.phase);
    }
    expect(phases).toEqual(new Set(['downloading', 'finalizing']));
    const done = last();
    expect(done.game).toMatchObject({ status: 'ready', installed: { version: '1.4.0', seq: 14 }, target: null, canPlay: true });
    expect(done.lastInstall).toMatchObject({ kind: 'update', version: '1.4.0', at: Date.now() });
    expect(done.disk!.requiredBytes).toBe(0);
    const revs = seen.map((s) => s.rev);
    expect(revs).toEqual([...revs].sort((a, b) => a - b));
  });

  it('an install passes preparing and verifying without moving, then downloads; pausing keeps its resume', async () => {
    const { driver, last } = open('fresh-install');
    await driver.install();
    expect(last().game.status).toBe('installing');
    expect(last().task).toMatchObject({ kind: 'install', phase: 'preparing', cancelling: false });
    await vi.advanceTimersByTimeAsync(700);
    expect(last().task!.phase).toBe('verifying');
    expect(last().task!.progress.fraction).toBe(0);
    await vi.advanceTimersByTimeAsync(1000);
    expect(last().task!.phase).toBe('downloading');
    await vi.advanceTimersByTimeAsync(1000);
    const task = last().task!;
    expect(task.progress.fraction).toBeGreaterThan(0);
    expect(task.progress.speedBps).toBe(38 * MiB);

    const pausing = driver.cancelTask(false);
    expect(last().task!.cancelling).toBe(true);
    await vi.advanceTimersByTimeAsync(400);
    await pausing;
    expect(last().task).toBeNull();
    expect(last().game.status).toBe('paused');
    const resume = last().game.resume!;
    expect(resume.version).toBe('1.4.0');
    expect(resume.bytesDone).toBeGreaterThan(0);

    await driver.install();
    expect(last().task!.progress.fraction).toBeCloseTo(resume.bytesDone / resume.bytesTotal, 3);
  });

  it.each([
    ['discarding an install', 'fresh-install', 'install', true, 'not_installed'],
    ['discarding an update', 'update-available', 'install', true, 'update_available'],
    ['cancelling a repair', 'ready', 'repair', false, 'ready'],
  ] as const)('%s leaves %s with no resume', async (_name, scenario, start, discard, status) => {
    const { driver, last } = open(scenario);
    await driver[start]();
    const cancelling = driver.cancelTask(discard);
    await vi.advanceTimersByTimeAsync(400);
    await cancelling;
    expect(last().game.status).toBe(status);
    expect(last().game.resume).toBeNull();
  });

  it.each([
    ['downloading', 'busy', 'busy'],
    ['launcher-required', 'launcher_outdated', 'unsupported'],
    ['ready', 'up_to_date', 'busy'],
    ['low-disk', 'insufficient_space', 'disk_full'],
  ])('install in %s fails with %s', async (scenario, code, kind) => {
    const { driver } = open(scenario);
    await expect(driver.install()).rejects.toMatchObject({ code, kind, retryable: false, details: '' });
  });

  it('repair needs an installed build and no running task', async () => {
    await expect(open('fresh-install').driver.repair()).rejects.toMatchObject({ code: 'not_installed' });
    await expect(open('repair').driver.repair()).rejects.toMatchObject({ code: 'busy' });
  });
});

describe('simulated commands', () => {
  it.each([
    [{ username: '  ', password: 'x' }, 'invalid_credentials', 'Enter your username and password.'],
    [{ username: 'ana', password: 'flask' }, 'invalid_credentials', 'Wrong username or password.'],
    [{ username: 'BANNED', password: 'x' }, 'banned', 'This account is banned. Contact support if you think this is a mistake.'],
    [{ username: 'otp', password: 'x' }, 'otp_required', 'Enter your authenticator code.'],
    [{ username: 'otp', password: 'x', otp: '111111' }, 'otp_required', 'That code is not valid. Try again.'],
  ])('login %j fails with %s', async (input, code, message) => {
    const { driver } = open('signed-out');
    const result = driver.login(input).catch((e) => e);
    await vi.advanceTimersByTimeAsync(700);
    expect(await result).toMatchObject({ code, message, kind: 'auth' });
  });

  it('login with the right code adds and selects the account', async () => {
    const { driver, last } = open('signed-out');
    const result = driver.login({ username: ' otp ', password: 'x', otp: '804917' });
    await vi.advanceTimersByTimeAsync(700);
    const account = await result;
    expect(account).toMatchObject({ id: 'acc-otp', displayName: 'otp', expired: false });
    expect(last().auth.selected).toBe('acc-otp');
    expect(last().auth.accounts.map((a) => a.id)).toEqual(['acc-otp']);
  });

  it('removing the selected account selects the first unexpired one left', async () => {
    const { driver, last } = open('accounts');
    await driver.selectAccount('acc-rovarora');
    await driver.removeAccount('acc-rovarora');
    expect(last().auth.selected).toBe('acc-verovevode');
    await driver.removeAccount('acc-verovevode');
    expect(last().auth.selected).toBeNull();
    expect(last().auth.accounts).toHaveLength(1);
  });

  it('refresh fails while offline and updates the sync state otherwise', async () => {
    const offline = open('offline');
    const failing = offline.driver.refresh().catch((e) => e);
    expect(offline.last().sync.loading).toBe(true);
    await vi.advanceTimersByTimeAsync(900);
    expect(await failing).toMatchObject({ code: 'offline', message: "Still can't reach the Tamberol servers." });
    expect(offline.last().sync.loading).toBe(false);

    const online = open('ready');
    const ok = online.driver.refresh();
    await vi.advanceTimersByTimeAsync(900);
    await ok;
    expect(online.last().sync).toEqual({ loading: false, source: 'network', fetchedAt: Date.now(), offline: false });
  });

  it('switching to beta offers its update; links must be https', async () => {
    const { driver, last } = open('ready');
    const switching = driver.setChannel('beta');
    expect(last().channel).toBe('beta');
    await vi.advanceTimersByTimeAsync(700);
    await switching;
    expect(last().game).toMatchObject({ status: 'update_available', target: { version: '1.5.0-beta.2', seq: 15, downloadSize: 96 * MiB } });
    await expect(driver.openExternal('http://example.com')).rejects.toMatchObject({ code: 'invalid_url', kind: 'invalid_data' });
  });

  it('a launch adds an instance after 1.5 s and drops it 5 minutes later', async () => {
    const { driver, last } = open('ready');
    const launching = driver.launch();
    await vi.advanceTimersByTimeAsync(1500);
    const instance = (await launching) as { id: string; accountName: string | null };
    expect(instance.accountName).toBe('VeroVevOde');
    expect(last().instances).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(5 * 60000);
    expect(last().instances).toHaveLength(0);
    await expect(open('update-required').driver.launch()).rejects.toMatchObject({ code: 'not_installed' });
  });

  it('the launcher self-update downloads, installs and comes back as the new version', async () => {
    await expect(open('ready').driver.installLauncherUpdate()).rejects.toMatchObject({ code: 'up_to_date' });
    const { driver, last } = open('launcher-required');
    await driver.installLauncherUpdate();
    expect(last().launcher.update.status).toBe('downloading');
    await vi.advanceTimersByTimeAsync(1500);
    expect(last().launcher.update.downloadedBytes).toBeGreaterThan(0);
    await vi.advanceTimersByTimeAsync(2000);
    expect(last().launcher.update.status).toBe('installing');
    const rev = last().rev;
    await vi.advanceTimersByTimeAsync(1500);
    expect(last().launcher.version).toBe('1.3.0');
    expect(last().launcher.update.required).toBe(false);
    expect(last().rev).toBeGreaterThan(rev);
  });

  it('live-install starts its job by itself', async () => {
    const { last } = open('live-install');
    expect(last()).toBeUndefined();
    await vi.advanceTimersByTimeAsync(600);
    expect(last().task?.kind).toBe('install');
  });
});
