import type {
  GameView,
  LauncherSnapshot,
  LauncherUpdateStatus,
  LauncherUpdateView,
  ProgressView,
  TargetView,
  TaskPhase,
  TaskView,
  UiError,
} from '../bridge/types';
import {
  CHUNKS,
  DAY,
  FRESH_DOWNLOAD,
  FULL_INSTALL,
  GiB,
  HOUR,
  LAUNCHER_UPDATE_SIZE,
  MINUTE,
  MiB,
  SAMPLE_CHUNK_ERROR_DETAILS,
  SAMPLE_GAME_LOG,
  SPEED,
  UPDATE_DOWNLOAD,
  iso,
  sampleAccounts,
  sampleLinks,
  sampleNews,
} from './data';

export const SCENARIOS = [
  'ready',
  'first-launch',
  'offline',
  'offline-first-run',
  'maintenance',
  'unsupported',
  'fresh-install',
  'live-install',
  'low-disk',
  'update-available',
  'update-required',
  'downloading',
  'verifying',
  'finalizing',
  'paused',
  'repair',
  'just-installed',
  'instances',
  'launcher-update',
  'launcher-required',
  'launcher-required-downloading',
  'launcher-required-error',
  'error',
  'game-crash',
  'empty',
  'no-auth',
  'signed-out',
  'accounts',
] as const;

export type ScenarioName = (typeof SCENARIOS)[number];

export function isScenario(name: string): name is ScenarioName {
  return (SCENARIOS as readonly string[]).includes(name);
}

const NOTES = 'New season, bounty targets and combat fixes.';

export function makeTarget(
  t0: number,
  version: string,
  seq: number,
  required: boolean,
  downloadSize: number,
  installSize = FULL_INSTALL,
): TargetView {
  return {
    version,
    seq,
    required,
    downloadSize,
    installSize,
    notes: required ? 'Required: server protocol change.' : NOTES,
    publishedAt: iso(t0 - 6 * HOUR),
  };
}

export function makeProgress(f: number, downloadTotal: number, phase: TaskPhase): ProgressView {
  const downloading = phase === 'downloading';
  return {
    bytesDone: Math.round(FULL_INSTALL * f),
    bytesTotal: FULL_INSTALL,
    downloadDone: phase === 'preparing' || phase === 'verifying' ? 0 : Math.round(downloadTotal * f),
    downloadTotal,
    chunksDone: Math.round(CHUNKS * f),
    chunksTotal: CHUNKS,
    speedBps: downloading ? SPEED : 0,
    etaSecs: downloading ? ((1 - f) * downloadTotal) / SPEED : null,
    fraction: f,
  };
}

export function makeLauncherUpdate(
  status: LauncherUpdateStatus,
  required: boolean,
  downloadedBytes = 0,
  error: string | null = null,
): LauncherUpdateView {
  return {
    status,
    required,
    version: '1.3.0',
    notes: 'Faster installs and a new news reader.',
    downloadedBytes,
    totalBytes: LAUNCHER_UPDATE_SIZE,
    error,
    failedVersion: null,
  };
}

export function baseSnapshot(t0: number): LauncherSnapshot {
  const accounts = sampleAccounts(t0);
  return {
    rev: 1,
    launcher: {
      version: '1.2.0',
      platform: 'windows-x86_64',
      supported: true,
      root: 'C:\\Users\\player\\AppData\\Local\\Tamberol',
      update: {
        status: 'up_to_date',
        required: false,
        version: null,
        notes: null,
        downloadedBytes: 0,
        totalBytes: null,
        error: null,
        failedVersion: null,
      },
    },
    channel: 'live',
    channels: ['live', 'beta'],
    config: {
      maintenance: { active: false, message: null },
      authEnabled: true,
      release: {
        version: '1.4.0',
        seq: 14,
        publishedAt: iso(t0 - 6 * HOUR),
        required: false,
        notes: NOTES,
        hasBuild: true,
      },
      news: sampleNews(t0),
      links: sampleLinks(),
      latestLauncherVersion: '1.2.0',
      minLauncherVersion: '1.0.0',
    },
    sync: { loading: false, source: 'network', fetchedAt: t0 - MINUTE, offline: false },
    server: { state: 'online', players: 327, updatedAt: iso(t0 - 20000) },
    game: {
      status: 'ready',
      installed: { version: '1.4.0', seq: 14, installedAt: t0 - 2 * DAY },
      target: null,
      resume: null,
      canPlay: true,
    },
    disk: { freeBytes: 214 * GiB, requiredBytes: 0 },
    task: null,
    instances: [],
    auth: { enabled: true, accounts: [accounts[0]], selected: accounts[0].id, storage: 'keychain' },
    lastInstall: null,
    error: null,
  };
}

function freshInstall(t0: number): Pick<LauncherSnapshot, 'game' | 'disk'> {
  return {
    game: {
      status: 'not_installed',
      installed: null,
      target: makeTarget(t0, '1.4.0', 14, true, FRESH_DOWNLOAD),
      resume: null,
      canPlay: false,
    },
    disk: { freeBytes: 214 * GiB, requiredBytes: FULL_INSTALL },
  };
}

function updating(t0: number, phase: TaskPhase, f: number): Pick<LauncherSnapshot, 'game' | 'task'> {
  const task: TaskView = {
    kind: 'update',
    phase,
    version: '1.4.0',
    cancelling: false,
    progress: makeProgress(f, UPDATE_DOWNLOAD, phase),
  };
  return {
    game: {
      status: 'installing',
      installed: { version: '1.3.1', seq: 13, installedAt: t0 - 9 * DAY },
      target: makeTarget(t0, '1.4.0', 14, false, UPDATE_DOWNLOAD),
      resume: null,
      canPlay: true,
    },
    task,
  };
}

function updateAvailable(t0: number, required: boolean): GameView {
  return {
    status: required ? 'update_required' : 'update_available',
    installed: { version: '1.3.1', seq: 13, installedAt: t0 - 9 * DAY },
    target: makeTarget(t0, '1.4.0', 14, required, UPDATE_DOWNLOAD),
    resume: null,
    canPlay: !required,
  };
}

function recorded(t0: number, error: UiError & { action: string }) {
  return { ...error, id: 1, at: t0 - 4000 };
}

const nothingInstalled = (status: GameView['status']): GameView => ({
  status,
  installed: null,
  target: null,
  resume: null,
  canPlay: false,
});

export function buildScenario(name: ScenarioName, t0: number): LauncherSnapshot {
  const s = baseSnapshot(t0);
  const config = s.config!;
  const accounts = sampleAccounts(t0);
  switch (name) {
    case 'ready':
      break;
    case 'first-launch':
      s.config = null;
      s.sync = { loading: true, source: 'none', fetchedAt: null, offline: false };
      s.server = { state: 'unknown', players: null, updatedAt: null };
      s.game = nothingInstalled('checking');
      s.auth = { ...s.auth, accounts: [], selected: null };
      s.disk = null;
      break;
    case 'offline':
      s.sync = { loading: false, source: 'cache', fetchedAt: t0 - 3 * HOUR, offline: true };
      s.server = { state: 'unknown', players: null, updatedAt: null };
      break;
    case 'offline-first-run':
      s.config = null;
      s.sync = { loading: false, source: 'none', fetchedAt: null, offline: true };
      s.server = { state: 'unknown', players: null, updatedAt: null };
      s.game = nothingInstalled('offline');
      s.auth = { ...s.auth, accounts: [], selected: null };
      break;
    case 'maintenance':
      config.maintenance = {
        active: true,
        message: 'Server maintenance until 14:00 UTC. The new season goes live right after.',
      };
      s.server = { state: 'offline', players: null, updatedAt: iso(t0 - 30000) };
      s.game = { ...s.game, status: 'maintenance', canPlay: false };
      break;
    case 'unsupported':
      s.launcher.platform = 'linux-x86_64';
      config.release = { ...config.release!, hasBuild: false };
      s.game = nothingInstalled('unavailable');
      s.disk = { freeBytes: 88 * GiB, requiredBytes: 0 };
      break;
    case 'fresh-install':
    case 'live-install':
      Object.assign(s, freshInstall(t0));
      break;
    case 'low-disk':
      Object.assign(s, freshInstall(t0));
      s.disk = { freeBytes: Math.round(0.9 * GiB), requiredBytes: FULL_INSTALL };
      break;
    case 'update-available':
    case 'update-required':
      s.game = updateAvailable(t0, name === 'update-required');
      s.disk = { freeBytes: 214 * GiB, requiredBytes: 410 * MiB };
      break;
    case 'downloading':
      Object.assign(s, updating(t0, 'downloading', 0.46));
      break;
    case 'verifying':
      Object.assign(s, updating(t0, 'verifying', 0.12));
      break;
    case 'finalizing':
      Object.assign(s, updating(t0, 'finalizing', 0.985));
      break;
    case 'paused':
      s.game = {
        status: 'paused',
        installed: { version: '1.3.1', seq: 13, installedAt: t0 - 9 * DAY },
        target: makeTarget(t0, '1.4.0', 14, false, UPDATE_DOWNLOAD),
        resume: { version: '1.4.0', bytesDone: Math.round(FULL_INSTALL * 0.46), bytesTotal: FULL_INSTALL },
        canPlay: true,
      };
      break;
    case 'repair':
      s.game = { ...s.game, status: 'repairing', canPlay: false };
      s.task = {
        kind: 'repair',
        phase: 'verifying',
        version: '1.4.0',
        cancelling: false,
        progress: makeProgress(0.63, 0, 'verifying'),
      };
      break;
    case 'just-installed':
      s.game = { ...s.game, installed: { version: '1.4.0', seq: 14, installedAt: t0 - 20000 } };
      s.lastInstall = { kind: 'update', version: '1.4.0', at: t0 - 20000 };
      break;
    case 'instances':
      s.auth = { ...s.auth, accounts: accounts.slice(0, 2), selected: accounts[0].id };
      s.instances = [
        [4812, accounts[0], 52],
        [5120, accounts[1], 18],
        [6033, accounts[0], 3],
      ].map(([pid, account, minutes], i) => {
        const a = account as (typeof accounts)[number];
        return {
          id: `i-${i + 1}`,
          pid: pid as number,
          channel: 'live',
          version: '1.4.0',
          accountId: a.id,
          accountName: a.displayName,
          startedAt: t0 - (minutes as number) * MINUTE,
        };
      });
      break;
    case 'launcher-update':
      s.launcher.update = makeLauncherUpdate('available', false);
      config.latestLauncherVersion = '1.3.0';
      break;
    case 'launcher-required':
      s.launcher.update = makeLauncherUpdate('available', true);
      config.latestLauncherVersion = '1.3.0';
      config.minLauncherVersion = '1.3.0';
      break;
    case 'launcher-required-downloading':
      s.launcher.update = makeLauncherUpdate('downloading', true, Math.round(LAUNCHER_UPDATE_SIZE * 0.42));
      config.minLauncherVersion = '1.3.0';
      break;
    case 'launcher-required-error':
      s.launcher.update = makeLauncherUpdate(
        'error',
        true,
        0,
        'The download was interrupted. Check your connection and try again.',
      );
      config.minLauncherVersion = '1.3.0';
      break;
    case 'error':
      Object.assign(s, freshInstall(t0));
      s.game = {
        ...s.game,
        status: 'paused',
        resume: { version: '1.4.0', bytesDone: Math.round(FULL_INSTALL * 0.31), bytesTotal: FULL_INSTALL },
      };
      s.error = recorded(t0, {
        kind: 'integrity',
        code: 'chunk_hash_mismatch',
        message: 'A downloaded file was damaged, so the install stopped. Your progress is saved.',
        details: SAMPLE_CHUNK_ERROR_DETAILS,
        action: 'install',
        retryable: true,
      });
      break;
    case 'game-crash':
      s.error = recorded(t0, {
        kind: 'internal',
        code: 'game_crashed',
        message: 'Tamberol closed unexpectedly right after starting.',
        details: SAMPLE_GAME_LOG,
        action: 'game',
        retryable: false,
      });
      break;
    case 'empty':
      config.news = [];
      config.links = [];
      s.server = { state: 'none', players: null, updatedAt: null };
      break;
    case 'no-auth':
      config.authEnabled = false;
      s.auth = { enabled: false, accounts: [], selected: null, storage: 'keychain' };
      break;
    case 'signed-out':
      s.auth = { ...s.auth, accounts: [], selected: null };
      break;
    case 'accounts':
      s.auth = { ...s.auth, accounts, selected: accounts[0].id, storage: 'keychain' };
      break;
  }
  if (s.config !== null) s.auth = { ...s.auth, enabled: s.config.authEnabled };
  return s;
}
