import type {
  AccountView,
  InstanceView,
  LauncherSnapshot,
  LinkView,
  NewsView,
} from './types';

type Snap = LauncherSnapshot | null;

// Shared empty lists: a list selector with nothing to give must keep one identity.
const NO_NEWS: readonly NewsView[] = Object.freeze([]);
const NO_LINKS: readonly LinkView[] = Object.freeze([]);
const NO_INSTANCES: readonly InstanceView[] = Object.freeze([]);
const NO_ACCOUNTS: readonly AccountView[] = Object.freeze([]);

export const selectNews = (s: Snap): readonly NewsView[] => s?.config?.news ?? NO_NEWS;
export const selectLinks = (s: Snap): readonly LinkView[] => s?.config?.links ?? NO_LINKS;
export const selectInstances = (s: Snap): readonly InstanceView[] => s?.instances ?? NO_INSTANCES;
export const selectAccounts = (s: Snap): readonly AccountView[] => s?.auth?.accounts ?? NO_ACCOUNTS;
export const selectSelectedAccountId = (s: Snap) => s?.auth?.selected ?? null;
export const selectAuthEnabled = (s: Snap) => s?.config?.authEnabled === true;
export const selectServer = (s: Snap) => s?.server ?? null;
export const selectSync = (s: Snap) => s?.sync ?? null;
export const selectLauncher = (s: Snap) => s?.launcher ?? null;
export const selectLauncherUpdate = (s: Snap) => s?.launcher?.update ?? null;
export const selectUpdateRequired = (s: Snap) => s?.launcher?.update?.required === true;
export const selectError = (s: Snap) => s?.error ?? null;
export const selectTask = (s: Snap) => s?.task ?? null;
export const selectChannel = (s: Snap) => s?.channel ?? null;
export const selectLastInstall = (s: Snap) => s?.lastInstall ?? null;
export const selectGameStatus = (s: Snap) => s?.game?.status ?? 'checking';
export const selectResume = (s: Snap) => s?.game?.resume ?? null;
export const selectIsLoading = (s: Snap) =>
  s === null || (s.config === null && (s.sync.loading || s.game.status === 'checking'));
export const selectDisplayVersion = (s: Snap) =>
  s?.game?.installed?.version ?? s?.game?.target?.version ?? null;
// The workspace makes room for the banners row exactly when Banners shows one.
export const selectHasBanner = (s: Snap) =>
  s !== null && (s.sync.offline || s.config?.maintenance.active === true || s.launcher.update.failedVersion != null);
