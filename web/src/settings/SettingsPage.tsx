import { CircleCheck, Download, FolderOpen, GitBranch, Play, Settings, TriangleAlert, Volume2, Wrench } from 'lucide-react';
import { useState, type ReactNode } from 'react';
import { actions } from '../bridge/actions';
import { shallowEqual } from '../bridge/merge';
import { selectChannel, selectLauncher } from '../bridge/selectors';
import { useSnapshot } from '../bridge/store';
import type { FolderTarget, LauncherInfoView, LauncherSnapshot } from '../bridge/types';
import { MetalButton, Segmented, Spinner, StonePanel, Toggle } from '../ui/components';
import { formatPercent } from '../ui/format';
import { resetPreferences, setPreferences, usePreferences } from '../ui/preferences';
import { unlockSound } from '../ui/sound';
import { pushToast, runAction } from '../ui/toasts';

const selectSettings = (s: LauncherSnapshot | null) => ({
  channels: s?.channels ?? null,
  installed: s?.game?.installed != null,
  busy: s?.task != null,
});

const CHANNEL_LABELS: Record<string, string> = { live: 'Live', beta: 'Beta' };
const FOLDERS: { target: FolderTarget; label: string }[] = [
  { target: 'install', label: 'Game files' },
  { target: 'logs', label: 'Logs' },
  { target: 'data', label: 'Data' },
];

export interface UpdateText {
  text: string;
  tone?: 'ok' | 'warn';
  busy?: boolean;
}

export function launcherUpdateText(launcher: LauncherInfoView): UpdateText {
  const update = launcher.update;
  switch (update.status) {
    case 'checking':
      return { text: 'Checking for updates...', busy: true };
    case 'available':
      return { text: `Version ${update.version ?? 'update'} is available.` };
    case 'downloading': {
      const percent = update.totalBytes ? ` ${formatPercent(update.downloadedBytes / update.totalBytes)}` : '';
      return { text: `Downloading update${percent}...`, busy: true };
    }
    case 'ready':
      return { text: 'Update downloaded. Restart to finish.' };
    case 'installing':
      return { text: 'Installing update...', busy: true };
    case 'error':
      return { text: update.error ?? 'The update failed.', tone: 'warn' };
    case 'up_to_date':
      return { text: `Version ${launcher.version} is up to date.`, tone: 'ok' };
    default:
      return { text: `Version ${launcher.version}` };
  }
}

function SettingRow({ icon, title, children, control }: { icon: ReactNode; title: string; children?: ReactNode; control?: ReactNode }) {
  return (
    <div className="setting-row">
      <div className="setting-text">
        <h3 className="setting-title">
          {icon} {title}
        </h3>
        {children}
      </div>
      {control && <div className="setting-control">{control}</div>}
    </div>
  );
}

export function ChannelSetting({ channels, busy }: { channels: string[] | null; busy: boolean }) {
  const channel = useSnapshot(selectChannel);
  const [pending, setPending] = useState(false);
  if (channel === null || channels === null || channels.length < 2) return null;
  return (
    <SettingRow
      icon={<GitBranch size={17} aria-hidden="true" />}
      title="Channel"
      control={
        <Segmented
          label="Channel"
          options={channels.map((c) => ({ value: c, label: CHANNEL_LABELS[c] ?? c }))}
          value={channel}
          disabled={busy || pending}
          onChange={(next) => {
            if (next === channel) return;
            setPending(true);
            void runAction('Switching channel', () => actions.setChannel(next)).finally(() => setPending(false));
          }}
        />
      }
    >
      <p className="muted small">Beta gets new builds first and can be unstable.</p>
    </SettingRow>
  );
}

export function LauncherUpdateSetting() {
  const launcher = useSnapshot(selectLauncher);
  if (launcher === null) return null;
  const { text, tone, busy } = launcherUpdateText(launcher);
  const status = launcher.update.status;
  const label = status === 'available' ? 'Update and restart' : status === 'ready' ? 'Restart to update' : status === 'error' ? 'Retry' : null;
  return (
    <SettingRow
      icon={<Download size={17} aria-hidden="true" />}
      title="Tamberol Launcher"
      control={
        label && <MetalButton onClick={() => void runAction('Launcher update', actions.installLauncherUpdate)}>{label}</MetalButton>
      }
    >
      <p className={tone ? `update-status ${tone}` : 'update-status'}>
        {busy && <Spinner />}
        {tone === 'ok' && <CircleCheck size={13} aria-hidden="true" />}
        {tone === 'warn' && <TriangleAlert size={13} aria-hidden="true" />}
        {text}
      </p>
    </SettingRow>
  );
}

export function SettingsPage() {
  const { channels, installed, busy } = useSnapshot(selectSettings, shallowEqual);
  const launcher = useSnapshot(selectLauncher);
  const preferences = usePreferences();
  const [repairing, setRepairing] = useState(false);
  return (
    <StonePanel className="page settings-page" labelledBy="settings-title">
      <header className="page-heading">
        <p className="eyebrow">
          <Settings size={17} aria-hidden="true" /> Make it yours
        </p>
        <h1 id="settings-title">Launcher settings</h1>
        <p className="muted">Your preferences are saved on this device.</p>
      </header>

      <h2 className="section-label">Preferences</h2>
      <SettingRow
        icon={<Volume2 size={17} aria-hidden="true" />}
        title="Interface sound"
        control={
          <Toggle
            label="Interface sound"
            on={preferences.sound}
            onChange={(on) => {
              setPreferences({ sound: on });
              if (on) unlockSound();
            }}
          />
        }
      >
        <p className="muted small">Play a short tone when the game update finishes.</p>
      </SettingRow>
      <SettingRow
        icon={<Play size={17} aria-hidden="true" />}
        title="Reduced motion"
        control={<Toggle label="Reduced motion" on={preferences.reducedMotion} onChange={(on) => setPreferences({ reducedMotion: on })} />}
      >
        <p className="muted small">Keep transitions and artwork still.</p>
      </SettingRow>

      <h2 className="section-label">Game</h2>
      <ChannelSetting channels={channels} busy={busy} />
      <SettingRow
        icon={<Wrench size={17} aria-hidden="true" />}
        title="Repair"
        control={
          <MetalButton
            disabled={!installed || busy || repairing}
            onClick={() => {
              unlockSound();
              setRepairing(true);
              void runAction('Repair', actions.repair).finally(() => setRepairing(false));
            }}
          >
            {repairing && <Spinner />}
            Repair
          </MetalButton>
        }
      >
        <p className="muted small">Check every game file and fix anything damaged.</p>
      </SettingRow>
      <SettingRow
        icon={<FolderOpen size={17} aria-hidden="true" />}
        title="Folders"
        control={
          <div className="folder-buttons">
            {FOLDERS.map(({ target, label }) => (
              <MetalButton key={target} onClick={() => void runAction(`Opening ${label.toLowerCase()}`, () => actions.openFolder(target))}>
                {label}
              </MetalButton>
            ))}
          </div>
        }
      >
        {launcher && <p className="folder-path selectable mono">{launcher.root}</p>}
      </SettingRow>

      <h2 className="section-label">Launcher</h2>
      <LauncherUpdateSetting />

      <footer className="settings-footer">
        <span className="muted small">{launcher ? `Tamberol Launcher ${launcher.version}` : 'Tamberol Launcher'}</span>
        <button
          type="button"
          className="text-link"
          onClick={() => {
            resetPreferences();
            pushToast('Launcher preferences reset.');
          }}
        >
          Reset preferences
        </button>
      </footer>
    </StonePanel>
  );
}
