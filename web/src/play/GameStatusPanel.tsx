import { CircleCheck, Download, Hammer, MonitorX, Pause, RefreshCw, TriangleAlert, WifiOff, X } from 'lucide-react';
import type { ReactNode } from 'react';
import { actions } from '../bridge/actions';
import { shallowEqual } from '../bridge/merge';
import { selectInstances, selectTask } from '../bridge/selectors';
import { useSnapshot } from '../bridge/store';
import type { LauncherSnapshot } from '../bridge/types';
import { useUi } from '../frame/UiContext';
import { MetalButton, ProgressBar, Spinner, StonePanel } from '../ui/components';
import { formatBytes, formatDate, platformName } from '../ui/format';
import { unlockSound } from '../ui/sound';
import { runAction } from '../ui/toasts';
import { InstanceList, InstanceSummary } from './InstanceList';
import { JobProgress, JobSteps, PausedProgress } from './JobProgress';
import { PlayButton } from './PlayButton';

export function selectStatusModel(s: LauncherSnapshot | null) {
  const installed = s?.game?.installed ?? null;
  const release = s?.config?.release ?? null;
  return {
    status: s?.game?.status ?? 'checking',
    installed,
    target: s?.game?.target ?? null,
    taskKind: s?.task?.kind ?? null,
    cancelling: s?.task?.cancelling ?? false,
    disk: s?.task ? null : (s?.disk ?? null),
    lastInstall: s?.lastInstall ?? null,
    platform: s?.launcher?.platform ?? '',
    channel: s?.channel ?? 'live',
    releaseNotes:
      installed !== null && release !== null && release.version === installed.version && release.notes !== ''
        ? release.notes
        : null,
  };
}

type StatusModel = ReturnType<typeof selectStatusModel>;

function StatusLine({ icon, label, value, tone }: { icon: ReactNode; label: string; value?: string; tone?: 'good' | 'warn' }) {
  return (
    <div className={tone ? `status-line ${tone}` : 'status-line'}>
      {icon}
      <span className="status-label">{label}</span>
      {value && <span className="status-value">{value}</span>}
    </div>
  );
}

function Fact({ term, children, short = false }: { term: string; children: ReactNode; short?: boolean }) {
  return (
    <div className={short ? 'fact short' : 'fact'}>
      <dt>{term}</dt>
      <dd>{children}</dd>
    </div>
  );
}

function shortfall(disk: StatusModel['disk']): number {
  return disk !== null && disk.requiredBytes > disk.freeBytes ? disk.requiredBytes - disk.freeBytes : 0;
}

function InstallView({ model }: { model: StatusModel }) {
  const { target, disk } = model;
  const short = shortfall(disk);
  return (
    <>
      <StatusLine icon={<Download size={15} aria-hidden="true" />} label="Ready to install" value={target ? `v${target.version}` : undefined} />
      <dl className="facts">
        {target && <Fact term="Download">{formatBytes(target.downloadSize)}</Fact>}
        {target && <Fact term="Size on disk">{formatBytes(target.installSize)}</Fact>}
        {disk && (
          <Fact term="Free space" short={short > 0}>
            {formatBytes(disk.freeBytes)}
          </Fact>
        )}
      </dl>
      {short > 0 && <p className="warning-text small">Free up {formatBytes(short)} to install.</p>}
    </>
  );
}

function UpdateView({ model }: { model: StatusModel }) {
  const { target, installed, disk, status } = model;
  const required = status === 'update_required';
  const short = shortfall(disk);
  return (
    <>
      <StatusLine
        icon={required ? <TriangleAlert size={15} aria-hidden="true" /> : <Download size={15} aria-hidden="true" />}
        tone={required ? 'warn' : undefined}
        label={required ? 'Update required' : 'Update available'}
        value={target ? `v${target.version}` : undefined}
      />
      <dl className="facts">
        {installed && <Fact term="Installed">v{installed.version}</Fact>}
        {target && <Fact term="Download">{formatBytes(target.downloadSize)}</Fact>}
        {short > 0 && disk && (
          <Fact term="Free space" short>
            {formatBytes(disk.freeBytes)}
          </Fact>
        )}
      </dl>
      {target?.notes && <p className="release-notes clamp-4">{target.notes}</p>}
    </>
  );
}

function ReadyView({ model }: { model: StatusModel }) {
  const { installed, lastInstall } = model;
  if (installed && lastInstall && lastInstall.version === installed.version) {
    return (
      <>
        <StatusLine icon={<CircleCheck size={15} aria-hidden="true" />} tone="good" label="Ready to play" value="100%" />
        <ProgressBar fraction={1} label="Game update" tone="ready" />
        <p className="progress-detail">{lastInstall.kind === 'repair' ? 'Repair complete' : `Version ${installed.version} installed`}</p>
        <JobSteps kind={lastInstall.kind} current="done" />
      </>
    );
  }
  return (
    <>
      <StatusLine
        icon={<CircleCheck size={15} aria-hidden="true" />}
        tone="good"
        label="Up to date"
        value={installed ? `v${installed.version}` : undefined}
      />
      <dl className="facts">
        {installed && <Fact term="Installed">{formatDate(installed.installedAt)}</Fact>}
        <Fact term="Channel">{model.channel === 'beta' ? 'Beta' : 'Live'}</Fact>
      </dl>
      {model.releaseNotes && (
        <>
          <h3 className="notes-heading">What's new</h3>
          <p className="release-notes">{model.releaseNotes}</p>
        </>
      )}
    </>
  );
}

function StatusView({ model }: { model: StatusModel }) {
  switch (model.status) {
    case 'checking':
      return (
        <>
          <StatusLine icon={<Spinner />} label="Checking for updates..." />
          <ProgressBar fraction={0} label="Checking for updates" indeterminate />
        </>
      );
    case 'offline':
      return (
        <>
          <StatusLine icon={<WifiOff size={15} aria-hidden="true" />} tone="warn" label="Can't reach the servers" />
          <p className="muted small">Check your connection and try again.</p>
        </>
      );
    case 'maintenance':
      return (
        <>
          <StatusLine
            icon={<Hammer size={15} aria-hidden="true" />}
            tone="warn"
            label="Maintenance"
            value={model.installed ? `v${model.installed.version}` : undefined}
          />
          <p className="muted small">Play is paused during maintenance.</p>
        </>
      );
    case 'unavailable':
      return (
        <>
          <StatusLine icon={<MonitorX size={15} aria-hidden="true" />} tone="warn" label="Not available yet" />
          <p className="muted small">There's no build for {platformName(model.platform)} yet.</p>
        </>
      );
    case 'not_installed':
      return <InstallView model={model} />;
    case 'update_available':
    case 'update_required':
      return <UpdateView model={model} />;
    case 'paused':
      return <PausedProgress />;
    case 'installing':
    case 'repairing':
      return model.taskKind !== null ? <JobProgress /> : <StatusLine icon={<Spinner />} label="Working..." />;
    default:
      return <ReadyView model={model} />;
  }
}

function ActionRow({ model }: { model: StatusModel }) {
  const task = useSnapshot(selectTask);
  if (task !== null) {
    return (
      <div className="action-row">
        {task.kind !== 'repair' && (
          <MetalButton disabled={task.cancelling} onClick={() => void runAction('Pause', actions.pause)}>
            <Pause size={13} aria-hidden="true" /> Pause
          </MetalButton>
        )}
        <MetalButton className="danger-button" disabled={task.cancelling} onClick={() => void runAction('Cancel', () => actions.cancel(true))}>
          <X size={13} aria-hidden="true" /> Cancel
        </MetalButton>
      </div>
    );
  }
  switch (model.status) {
    case 'checking':
    case 'maintenance':
    case 'unavailable':
    case 'installing':
    case 'repairing':
      return null;
    case 'paused':
      return (
        <div className="action-row">
          <PlayButton />
          <MetalButton className="danger-button" onClick={() => void runAction('Cancel', () => actions.cancel(true))}>
            <X size={13} aria-hidden="true" /> Cancel
          </MetalButton>
        </div>
      );
    case 'update_available':
      return (
        <div className="action-row with-update">
          <MetalButton
            onClick={() => {
              unlockSound();
              void runAction('Update', actions.install);
            }}
          >
            <RefreshCw size={13} aria-hidden="true" /> Update
          </MetalButton>
          <PlayButton />
        </div>
      );
    default:
      return (
        <div className="action-row single">
          <PlayButton />
        </div>
      );
  }
}

export function GameStatusPanel() {
  const model = useSnapshot(selectStatusModel, shallowEqual);
  const instances = useSnapshot(selectInstances);
  const { navigate } = useUi();
  const toPlay = () => navigate('play');
  const runningReady = instances.length > 0 && model.status === 'ready' && model.taskKind === null;
  return (
    <StonePanel className="game-status" labelledBy="game-status-title">
      <h2 id="game-status-title" className="panel-heading">
        <RefreshCw size={15} aria-hidden="true" /> Game status
      </h2>
      <div className="game-status-body">
        {runningReady ? (
          <>
            <StatusLine
              icon={<CircleCheck size={15} aria-hidden="true" />}
              tone="good"
              label="Up to date"
              value={model.installed ? `v${model.installed.version}` : undefined}
            />
            <InstanceList instances={instances} limit={2} onShowAll={toPlay} />
          </>
        ) : (
          <>
            <StatusView model={model} />
            {instances.length > 0 && <InstanceSummary count={instances.length} onShow={toPlay} />}
          </>
        )}
      </div>
      <ActionRow model={model} />
    </StonePanel>
  );
}
