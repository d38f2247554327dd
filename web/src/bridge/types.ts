// The snapshot the native side pushes; every key is always present, absent values are null.

export type ErrorKind =
  | 'offline'
  | 'server'
  | 'integrity'
  | 'invalid_data'
  | 'rollback'
  | 'disk_full'
  | 'permission'
  | 'busy'
  | 'io'
  | 'cancelled'
  | 'auth'
  | 'keychain'
  | 'not_installed'
  | 'unavailable'
  | 'unsupported'
  | 'internal';

export const ERROR_KINDS: readonly ErrorKind[] = [
  'offline',
  'server',
  'integrity',
  'invalid_data',
  'rollback',
  'disk_full',
  'permission',
  'busy',
  'io',
  'cancelled',
  'auth',
  'keychain',
  'not_installed',
  'unavailable',
  'unsupported',
  'internal',
];

export interface UiError {
  kind: ErrorKind;
  code: string;
  message: string;
  details: string;
  retryable: boolean;
}

export type LauncherUpdateStatus =
  | 'idle'
  | 'checking'
  | 'up_to_date'
  | 'available'
  | 'downloading'
  | 'ready'
  | 'installing'
  | 'error';

export interface LauncherUpdateView {
  status: LauncherUpdateStatus;
  required: boolean;
  version: string | null;
  notes: string | null;
  downloadedBytes: number;
  totalBytes: number | null;
  error: string | null;
  /** The version whose update could not start and was rolled back; told once, in this run. */
  failedVersion: string | null;
}

export interface LauncherInfoView {
  version: string;
  platform: string;
  supported: boolean;
  root: string;
  update: LauncherUpdateView;
}

export interface MaintenanceView {
  active: boolean;
  message: string | null;
}

export interface ReleaseView {
  version: string;
  seq: number;
  publishedAt: string | null;
  required: boolean;
  notes: string;
  hasBuild: boolean;
}

export interface NewsView {
  id: string;
  title: string;
  summary: string | null;
  body: string[];
  url: string | null;
  image: string | null;
  tag: string | null;
  pinned: boolean;
  featured: boolean;
  publishedAt: string | null;
}

export interface LinkView {
  id: string;
  label: string;
  detail: string | null;
  url: string;
}

export interface ConfigView {
  maintenance: MaintenanceView;
  authEnabled: boolean;
  release: ReleaseView | null;
  news: NewsView[];
  links: LinkView[];
  latestLauncherVersion: string | null;
  minLauncherVersion: string | null;
}

export interface SyncView {
  loading: boolean;
  source: 'none' | 'cache' | 'network';
  fetchedAt: number | null;
  offline: boolean;
}

export interface ServerView {
  state: 'online' | 'offline' | 'unknown' | 'none';
  players: number | null;
  updatedAt: string | null;
}

export type GameStatus =
  | 'checking'
  | 'offline'
  | 'maintenance'
  | 'unavailable'
  | 'not_installed'
  | 'update_available'
  | 'update_required'
  | 'paused'
  | 'installing'
  | 'repairing'
  | 'ready';

export interface InstalledView {
  version: string;
  seq: number;
  installedAt: number;
}

export interface TargetView {
  version: string;
  seq: number;
  required: boolean;
  downloadSize: number;
  installSize: number;
  notes: string;
  publishedAt: string | null;
}

export interface ResumeView {
  version: string;
  bytesDone: number;
  bytesTotal: number;
}

export interface GameView {
  status: GameStatus;
  installed: InstalledView | null;
  target: TargetView | null;
  resume: ResumeView | null;
  canPlay: boolean;
}

export interface DiskView {
  freeBytes: number;
  requiredBytes: number;
}

export type TaskKind = 'install' | 'update' | 'repair';
export type TaskPhase = 'preparing' | 'verifying' | 'downloading' | 'finalizing';

export interface ProgressView {
  bytesDone: number;
  bytesTotal: number;
  downloadDone: number;
  downloadTotal: number;
  chunksDone: number;
  chunksTotal: number;
  speedBps: number | null;
  etaSecs: number | null;
  fraction: number | null;
}

export interface TaskView {
  kind: TaskKind;
  phase: TaskPhase;
  version: string;
  cancelling: boolean;
  progress: ProgressView;
}

export interface InstanceView {
  id: string;
  pid: number;
  channel: string;
  version: string;
  accountId: string | null;
  accountName: string | null;
  startedAt: number;
}

export interface AccountView {
  id: string;
  displayName: string;
  lastUsedAt: number;
  expiresAt: string | null;
  expired: boolean;
}

export interface AuthView {
  enabled: boolean;
  accounts: AccountView[];
  selected: string | null;
  storage: 'keychain' | 'file';
}

export interface LastInstallView {
  kind: TaskKind;
  version: string;
  at: number;
}

export interface ErrorView {
  id: number;
  kind: ErrorKind;
  code: string;
  message: string;
  details: string;
  action: string;
  retryable: boolean;
  at: number;
}

export interface LauncherSnapshot {
  rev: number;
  launcher: LauncherInfoView;
  channel: string;
  channels: string[];
  config: ConfigView | null;
  sync: SyncView;
  server: ServerView;
  game: GameView;
  disk: DiskView | null;
  task: TaskView | null;
  instances: InstanceView[];
  auth: AuthView;
  lastInstall: LastInstallView | null;
  error: ErrorView | null;
}

export interface LoginInput {
  username: string;
  password: string;
  otp?: string;
}

export type FolderTarget = 'install' | 'logs' | 'data';

export type Unsubscribe = () => void;

export interface WindowDriver {
  minimize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  close(): Promise<void>;
  isMaximized(): Promise<boolean>;
  onResized(callback: () => void): Promise<Unsubscribe>;
}

export interface BackendDriver {
  kind: string;
  snapshot(): Promise<LauncherSnapshot>;
  subscribe(listener: (snapshot: LauncherSnapshot) => void): Promise<Unsubscribe>;
  refresh(): Promise<void>;
  install(): Promise<void>;
  repair(): Promise<void>;
  cancelTask(discard?: boolean): Promise<void>;
  launch(): Promise<unknown>;
  setChannel(channel: string): Promise<void>;
  selectAccount(id: string): Promise<void>;
  login(input: LoginInput): Promise<AccountView>;
  removeAccount(id: string): Promise<void>;
  dismissError(id: number): Promise<void>;
  openExternal(url: string): Promise<void>;
  openFolder(target: FolderTarget): Promise<void>;
  installLauncherUpdate(): Promise<void>;
  uiReady(): Promise<void>;
  window: WindowDriver;
}

// What the shell injects before any page script runs.
export interface ShellIpc {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Unsubscribe | Promise<Unsubscribe>;
}

declare global {
  interface Window {
    __TAMBEROL_IPC__?: ShellIpc;
  }
}
