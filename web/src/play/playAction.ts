import { actions } from '../bridge/actions';
import type { LauncherSnapshot } from '../bridge/types';

export type PlayActionKind =
  | 'install'
  | 'update'
  | 'resume'
  | 'play'
  | 'cancel'
  | 'retry'
  | 'sign_in'
  | 'launcher_update'
  | 'waiting';

export interface PlayAction {
  kind: PlayActionKind;
  label: string;
  disabled: boolean;
  run: () => Promise<unknown>;
}

export const ACTION_CONTEXT: Record<PlayActionKind, string> = {
  install: 'Install',
  update: 'Update',
  resume: 'Resume',
  play: 'Launch',
  cancel: 'Pause',
  retry: 'Retry',
  sign_in: 'Sign in',
  launcher_update: 'Launcher update',
  waiting: 'Action',
};

const nothing = () => Promise.resolve();

// Actions are built once, so the same decision gives the very same object and buttons do not re-render.
const waitingActions = new Map<string, PlayAction>();
function waiting(label: string): PlayAction {
  let action = waitingActions.get(label);
  if (!action) {
    action = { kind: 'waiting', label, disabled: true, run: nothing };
    waitingActions.set(label, action);
  }
  return action;
}
const active = (kind: PlayActionKind, label: string, run: () => Promise<unknown>): PlayAction => ({
  kind,
  label,
  disabled: false,
  run,
});

const LAUNCHER_RESTART = active('launcher_update', 'Restart to update', actions.installLauncherUpdate);
const LAUNCHER_UPDATE = active('launcher_update', 'Update launcher', actions.installLauncherUpdate);
const CANCEL = active('cancel', 'Cancel', actions.pause);
const PAUSE = active('cancel', 'Pause', actions.pause);
const RETRY = active('retry', 'Retry', actions.refresh);
const INSTALL = active('install', 'Install', actions.install);
const RESUME = active('resume', 'Resume', actions.install);
const UPDATE = active('update', 'Update', actions.install);
const SIGN_IN = active('sign_in', 'Sign in', nothing);
const PLAY = active('play', 'Play', actions.launch);

// The one decision behind every Play or Install button of the page.
export function playAction(s: LauncherSnapshot | null): PlayAction {
  if (s === null) return waiting('Loading');
  const update = s.launcher?.update;
  if (update?.required) {
    if (update.status === 'ready') return LAUNCHER_RESTART;
    if (update.status === 'downloading' || update.status === 'installing' || update.status === 'checking') {
      return waiting('Updating launcher');
    }
    return LAUNCHER_UPDATE;
  }
  if (s.task) {
    const repair = s.task.kind === 'repair';
    if (s.task.cancelling) return waiting(repair ? 'Stopping' : 'Pausing');
    return repair ? CANCEL : PAUSE;
  }
  switch (s.game?.status) {
    case 'checking':
      return waiting('Checking');
    case 'offline':
      return RETRY;
    case 'maintenance':
      return waiting('Maintenance');
    case 'unavailable':
      return waiting('Unavailable');
    case 'not_installed':
      return INSTALL;
    case 'paused':
      return RESUME;
    case 'update_required':
      return UPDATE;
    case 'installing':
    case 'repairing':
      return waiting('Working');
    default:
      break;
  }
  const account = s.auth?.accounts.find((a) => a.id === s.auth.selected);
  if (s.config?.authEnabled === true && (!account || account.expired)) return SIGN_IN;
  return PLAY;
}

export function samePlayAction(a: PlayAction, b: PlayAction): boolean {
  return a.kind === b.kind && a.label === b.label && a.disabled === b.disabled && a.run === b.run;
}
