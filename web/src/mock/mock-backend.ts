// The simulated backend the page uses outside the shell, so every view can be seen in every state.
// Only types may be imported from the page: this module must stay one script file of its own.
import type {
  AccountView,
  BackendDriver,
  ErrorKind,
  GameView,
  InstanceView,
  LauncherSnapshot,
  LoginInput,
  TaskKind,
  TaskPhase,
} from '../bridge/types';
import { DAY, FULL_INSTALL, LAUNCHER_UPDATE_SIZE, MiB, REPAIR_DOWNLOAD, SPEED, TICK_MS, UPDATE_DOWNLOAD, iso } from './data';
import { SCENARIOS, buildScenario, isScenario, makeProgress, makeTarget, type ScenarioName } from './scenarios';

const OTP_CODE = '804917';
const WRONG_PASSWORD = 'flask';

function fail(code: string, message: string, kind: ErrorKind): never {
  throw { kind, code, message, details: '', retryable: false };
}

const delay = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function chooseScenario(): ScenarioName {
  const asked = new URLSearchParams(window.location.search).get('scenario');
  if (asked === null) return 'ready';
  if (isScenario(asked)) return asked;
  console.warn(`[mock] unknown scenario "${asked}", try one of: ${SCENARIOS.join(', ')}`);
  return 'ready';
}

function randomId(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  return `00000000-0000-4000-8000-${Math.floor(Math.random() * 1e12).toString(16).padStart(12, '0')}`;
}

interface Job {
  kind: TaskKind;
  version: string;
  seq: number;
  total: number;
  fraction: number;
  phase: TaskPhase;
  ticks: number;
}

export function createMockDriver(): BackendDriver {
  const t0 = Date.now();
  const scenario = chooseScenario();
  console.info(`[mock] scenario "${scenario}" (available: ${SCENARIOS.join(', ')})`);

  let state: LauncherSnapshot = buildScenario(scenario, t0);
  const listeners = new Set<(snapshot: LauncherSnapshot) => void>();
  let jobTimer: ReturnType<typeof setInterval> | null = null;
  let updateTimer: ReturnType<typeof setInterval> | null = null;

  const emit = (changes: Partial<LauncherSnapshot>) => {
    state = { ...state, ...changes, rev: state.rev + 1 };
    for (const listener of [...listeners]) listener(state);
  };
  const setGame = (game: Partial<GameView>) => ({ game: { ...state.game, ...game } });

  const stopJob = () => {
    if (jobTimer !== null) clearInterval(jobTimer);
    jobTimer = null;
  };

  const finishJob = (job: Job) => {
    stopJob();
    const now = Date.now();
    emit({
      task: null,
      game: {
        status: 'ready',
        installed: { version: job.version, seq: job.seq, installedAt: now },
        target: null,
        resume: null,
        canPlay: true,
      },
      disk:
        state.disk === null
          ? null
          : { freeBytes: state.disk.freeBytes - Math.round(FULL_INSTALL * 0.1), requiredBytes: 0 },
      lastInstall: { kind: job.kind, version: job.version, at: now },
    });
  };

  const tick = (job: Job) => {
    if (state.task === null) {
      stopJob();
      return;
    }
    job.ticks += 1;
    if (job.phase === 'preparing' && job.ticks > 6) job.phase = 'verifying';
    else if (job.phase === 'verifying' && job.ticks > 16) job.phase = 'downloading';
    else if (job.phase === 'downloading') {
      job.fraction = Math.min(0.985, job.fraction + (SPEED / job.total) * 0.1 * (0.8 + Math.random() * 0.4));
    } else if (job.phase === 'finalizing') job.fraction = Math.min(1, job.fraction + 0.004);
    if (job.phase === 'downloading' && job.fraction >= 0.985) job.phase = 'finalizing';
    if (job.fraction >= 1) {
      finishJob(job);
      return;
    }
    const progress = makeProgress(job.fraction, job.total, job.phase);
    if (job.phase === 'downloading') progress.speedBps = SPEED * (0.85 + Math.random() * 0.3);
    emit({ task: { ...state.task, phase: job.phase, progress } });
  };

  const startJob = (kind: TaskKind, start: number) => {
    // A repair mends the installed build; an install or update fetches the release's.
    const installed = state.game.installed;
    const target = kind === 'repair' ? null : state.game.target;
    let job: Job;
    if (target !== null) {
      job = { kind, version: target.version, seq: target.seq, total: target.downloadSize || UPDATE_DOWNLOAD, fraction: start, phase: 'preparing', ticks: 0 };
    } else if (kind === 'repair' && installed !== null) {
      job = { kind, version: installed.version, seq: installed.seq, total: REPAIR_DOWNLOAD, fraction: start, phase: 'preparing', ticks: 0 };
    } else {
      fail('unavailable', 'There is no build to install.', 'unavailable');
    }
    stopJob();
    emit({
      ...setGame({ status: kind === 'repair' ? 'repairing' : 'installing', resume: null }),
      task: { kind, phase: 'preparing', version: job.version, cancelling: false, progress: makeProgress(start, job.total, 'preparing') },
      error: null,
    });
    jobTimer = setInterval(() => tick(job), TICK_MS);
  };

  const install = async () => {
    if (state.task !== null) fail('busy', 'Another task is already running.', 'busy');
    if (state.launcher.update.required) fail('launcher_outdated', 'Update the launcher first.', 'unsupported');
    const { target, resume, installed } = state.game;
    if (target === null && resume === null) fail('up_to_date', 'The game is already up to date.', 'busy');
    if (state.disk !== null && state.disk.requiredBytes > state.disk.freeBytes) {
      fail('insufficient_space', 'Not enough disk space to install Tamberol.', 'disk_full');
    }
    const start = resume !== null && resume.bytesTotal > 0 ? resume.bytesDone / resume.bytesTotal : 0;
    startJob(installed !== null ? 'update' : 'install', start);
  };

  const selectAccountNow = (accounts: AccountView[], id: string | null) => ({
    auth: { ...state.auth, accounts, selected: id },
  });

  const startLauncherUpdate = () => {
    if (updateTimer !== null) return;
    const total = LAUNCHER_UPDATE_SIZE;
    const update = { ...state.launcher.update, status: 'downloading' as const, error: null, totalBytes: total, downloadedBytes: 0 };
    emit({ launcher: { ...state.launcher, update } });
    updateTimer = setInterval(() => {
      const done = Math.min(total, state.launcher.update.downloadedBytes + total / 30);
      if (done < total) {
        emit({ launcher: { ...state.launcher, update: { ...state.launcher.update, downloadedBytes: done } } });
        return;
      }
      clearInterval(updateTimer!);
      emit({ launcher: { ...state.launcher, update: { ...state.launcher.update, downloadedBytes: total, status: 'installing' } } });
      setTimeout(() => {
        updateTimer = null;
        const restarted = buildScenario('ready', t0);
        restarted.launcher.version = '1.3.0';
        emit({ ...restarted });
      }, 1500);
    }, TICK_MS);
  };

  if (scenario === 'live-install') setTimeout(() => void install().catch(() => undefined), 600);
  // A scenario that opens with a job in progress carries on with it by itself.
  const opened = state.task;
  if (opened !== null) {
    const { installed, target } = state.game;
    const build = opened.kind === 'repair' ? installed : target;
    const job: Job = {
      kind: opened.kind,
      version: opened.version,
      seq: build?.seq ?? 0,
      total: opened.kind === 'repair' ? REPAIR_DOWNLOAD : opened.progress.downloadTotal,
      fraction: opened.progress.fraction ?? 0,
      phase: opened.phase,
      ticks: { preparing: 0, verifying: 7, downloading: 17, finalizing: 17 }[opened.phase],
    };
    jobTimer = setInterval(() => tick(job), TICK_MS);
  }

  return {
    kind: 'mock',
    snapshot: async () => state,
    subscribe: async (listener) => {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    refresh: async () => {
      emit({ sync: { ...state.sync, loading: true } });
      await delay(900);
      if (scenario === 'offline' || scenario === 'offline-first-run') {
        emit({ sync: { ...state.sync, loading: false } });
        fail('offline', "Still can't reach the Tamberol servers.", 'offline');
      }
      emit({ sync: { loading: false, source: 'network', fetchedAt: Date.now(), offline: false } });
    },
    install,
    repair: async () => {
      if (state.task !== null) fail('busy', 'Another task is already running.', 'busy');
      if (state.game.installed === null) fail('not_installed', 'Tamberol is not installed.', 'not_installed');
      startJob('repair', 0);
    },
    cancelTask: async (discard = false) => {
      const task = state.task;
      if (task === null) return;
      emit({ task: { ...task, cancelling: true } });
      await delay(400);
      stopJob();
      const installed = state.game.installed !== null;
      let game: Partial<GameView>;
      if (!discard && task.kind !== 'repair') {
        game = {
          status: 'paused',
          resume: { version: task.version, bytesDone: task.progress.bytesDone, bytesTotal: task.progress.bytesTotal },
        };
      } else {
        game = { status: task.kind === 'repair' ? 'ready' : installed ? 'update_available' : 'not_installed', resume: null };
      }
      emit({ task: null, ...setGame(game) });
    },
    launch: async () => {
      if (!state.game.canPlay || state.game.installed === null) {
        fail('not_installed', 'Install Tamberol before playing.', 'not_installed');
      }
      await delay(1500);
      const account = state.auth.accounts.find((a) => a.id === state.auth.selected) ?? null;
      const instance: InstanceView = {
        id: randomId(),
        pid: 4000 + Math.floor(Math.random() * 4000),
        channel: state.channel,
        version: state.game.installed!.version,
        accountId: account?.id ?? null,
        accountName: account?.displayName ?? null,
        startedAt: Date.now(),
      };
      emit({ instances: [...state.instances, instance] });
      setTimeout(() => emit({ instances: state.instances.filter((i) => i.id !== instance.id) }), 5 * 60000);
      return instance;
    },
    setChannel: async (channel) => {
      if (state.task !== null) fail('busy', 'Wait for the current task to finish.', 'busy');
      emit({ channel, sync: { ...state.sync, loading: true } });
      await delay(700);
      const game: GameView =
        channel === 'beta'
          ? { ...state.game, status: 'update_available', target: makeTarget(t0, '1.5.0-beta.2', 15, false, 96 * MiB), resume: null, canPlay: true }
          : buildScenario('ready', t0).game;
      emit({ sync: { ...state.sync, loading: false, fetchedAt: Date.now() }, game });
    },
    selectAccount: async (id) => {
      const accounts = state.auth.accounts.map((a) => (a.id === id ? { ...a, lastUsedAt: Date.now() } : a));
      emit(selectAccountNow(accounts, id));
    },
    login: async (input: LoginInput) => {
      await delay(700);
      const username = input.username.trim();
      if (username === '' || input.password === '') {
        fail('invalid_credentials', 'Enter your username and password.', 'auth');
      }
      if (input.password === WRONG_PASSWORD) fail('invalid_credentials', 'Wrong username or password.', 'auth');
      const lower = username.toLowerCase();
      if (lower === 'banned') {
        fail('banned', 'This account is banned. Contact support if you think this is a mistake.', 'auth');
      }
      if (lower === 'otp' && input.otp !== OTP_CODE) {
        fail('otp_required', input.otp !== undefined ? 'That code is not valid. Try again.' : 'Enter your authenticator code.', 'auth');
      }
      const now = Date.now();
      const account: AccountView = {
        id: `acc-${lower}`,
        displayName: username,
        lastUsedAt: now,
        expiresAt: iso(now + 30 * DAY),
        expired: false,
      };
      emit(selectAccountNow([...state.auth.accounts.filter((a) => a.id !== account.id), account], account.id));
      return account;
    },
    removeAccount: async (id) => {
      const accounts = state.auth.accounts.filter((a) => a.id !== id);
      let selected = state.auth.selected;
      if (selected === id) selected = accounts.find((a) => !a.expired)?.id ?? null;
      emit(selectAccountNow(accounts, selected));
    },
    dismissError: async (id) => {
      if (state.error !== null && state.error.id === id) emit({ error: null });
    },
    openExternal: async (url) => {
      if (!url.startsWith('https://')) fail('invalid_url', 'Only https links can be opened.', 'invalid_data');
      window.open(url, '_blank', 'noopener,noreferrer');
    },
    openFolder: async (target) => {
      console.info(`[mock] open folder: ${target}`);
      if (target === 'install' && state.game.installed === null) {
        fail('not_installed', 'Tamberol is not installed yet.', 'not_installed');
      }
    },
    installLauncherUpdate: async () => {
      const status = state.launcher.update.status;
      if (status === 'up_to_date' || status === 'idle') fail('up_to_date', 'The launcher is up to date.', 'busy');
      startLauncherUpdate();
    },
    uiReady: async () => undefined,
    window: {
      minimize: async () => undefined,
      toggleMaximize: async () => undefined,
      close: async () => undefined,
      isMaximized: async () => false,
      onResized: async () => () => undefined,
    },
  };
}
