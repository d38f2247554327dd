import { describe, expect, it } from 'vitest';
import { actions } from '../../src/bridge/actions';
import type { LauncherSnapshot, TaskView } from '../../src/bridge/types';
import { playAction, samePlayAction } from '../../src/play/playAction';
import { snapshot } from './fixtures';

const task = (kind: TaskView['kind'], cancelling = false): TaskView => ({
  kind,
  phase: 'downloading',
  version: '1.4.0',
  cancelling,
  progress: { bytesDone: 0, bytesTotal: 0, downloadDone: 0, downloadTotal: 0, chunksDone: 0, chunksTotal: 0, speedBps: 0, etaSecs: null, fraction: 0 },
});

function withChanges(change: (s: LauncherSnapshot) => void): LauncherSnapshot {
  const s = snapshot();
  change(s);
  return s;
}
const status = (st: LauncherSnapshot['game']['status']) => withChanges((s) => (s.game.status = st));
const launcherRequired = (st: LauncherSnapshot['launcher']['update']['status']) =>
  withChanges((s) => {
    s.launcher.update = { ...s.launcher.update, status: st, required: true };
    s.game.status = 'offline';
    s.task = task('install');
  });

describe('playAction', () => {
  it.each([
    ['no snapshot', null, 'waiting', 'Loading', null],
    ['launcher required and ready', launcherRequired('ready'), 'launcher_update', 'Restart to update', actions.installLauncherUpdate],
    ['launcher required, downloading', launcherRequired('downloading'), 'waiting', 'Updating launcher', null],
    ['launcher required, checking', launcherRequired('checking'), 'waiting', 'Updating launcher', null],
    ['launcher required, available', launcherRequired('available'), 'launcher_update', 'Update launcher', actions.installLauncherUpdate],
    ['launcher required, failed', launcherRequired('error'), 'launcher_update', 'Update launcher', actions.installLauncherUpdate],
    ['repair running', withChanges((s) => (s.task = task('repair'))), 'cancel', 'Cancel', actions.pause],
    ['install running', withChanges((s) => (s.task = task('install'))), 'cancel', 'Pause', actions.pause],
    ['repair stopping', withChanges((s) => (s.task = task('repair', true))), 'waiting', 'Stopping', null],
    ['update pausing', withChanges((s) => (s.task = task('update', true))), 'waiting', 'Pausing', null],
    ['checking', status('checking'), 'waiting', 'Checking', null],
    ['offline', status('offline'), 'retry', 'Retry', actions.refresh],
    ['maintenance', status('maintenance'), 'waiting', 'Maintenance', null],
    ['unavailable', status('unavailable'), 'waiting', 'Unavailable', null],
    ['not installed', status('not_installed'), 'install', 'Install', actions.install],
    ['paused', status('paused'), 'resume', 'Resume', actions.install],
    ['update required', status('update_required'), 'update', 'Update', actions.install],
    ['installing without a task', status('installing'), 'waiting', 'Working', null],
    ['optional update', status('update_available'), 'play', 'Play', actions.launch],
    ['ready and signed in', snapshot(), 'play', 'Play', actions.launch],
    ['selected account expired', withChanges((s) => (s.auth.accounts[0].expired = true)), 'sign_in', 'Sign in', null],
    ['no account selected', withChanges((s) => (s.auth.selected = null)), 'sign_in', 'Sign in', null],
    [
      'sign-in disabled and no accounts',
      withChanges((s) => {
        s.config!.authEnabled = false;
        s.auth = { enabled: false, accounts: [], selected: null, storage: 'keychain' };
      }),
      'play',
      'Play',
      actions.launch,
    ],
    ['no configuration, installed', withChanges((s) => (s.config = null)), 'play', 'Play', actions.launch],
  ])('%s gives %s "%s"', (_name, s, kind, label, run) => {
    const action = playAction(s);
    expect(action.kind).toBe(kind);
    expect(action.label).toBe(label);
    expect(action.disabled).toBe(kind === 'waiting');
    if (run !== null) expect(action.run).toBe(run);
  });

  it('gives the same action for an unchanged decision, so buttons do not re-render', () => {
    expect(playAction(snapshot())).toBe(playAction(snapshot()));
    expect(samePlayAction(playAction(status('checking')), playAction(status('checking')))).toBe(true);
    expect(samePlayAction(playAction(status('paused')), playAction(status('not_installed')))).toBe(false);
  });
});
