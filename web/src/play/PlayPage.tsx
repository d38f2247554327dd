import { Settings, Swords } from 'lucide-react';
import { shallowEqual } from '../bridge/merge';
import { selectInstances } from '../bridge/selectors';
import { useSnapshot } from '../bridge/store';
import type { LauncherSnapshot } from '../bridge/types';
import { useUi } from '../frame/UiContext';
import { Logo, StonePanel } from '../ui/components';
import { formatCount, platformName } from '../ui/format';
import { InstanceList } from './InstanceList';
import { JobProgress, PausedProgress } from './JobProgress';
import { PlayButton } from './PlayButton';

const selectPlayPage = (s: LauncherSnapshot | null) => ({
  status: s?.game?.status ?? 'checking',
  server: s?.server ?? null,
  channel: s?.channel ?? 'live',
  platform: s?.launcher?.platform ?? '',
});

export function playHint(status: string, platform: string): string | null {
  switch (status) {
    case 'maintenance':
      return 'Play is paused during maintenance.';
    case 'unavailable':
      return `There's no build for ${platformName(platform)} yet.`;
    case 'offline':
      return "Can't reach the Tamberol servers. Check your connection and try again.";
    case 'update_required':
      return 'Install the latest update to play.';
    default:
      return null;
  }
}

function ServerLine({ server, channel }: { server: NonNullable<LauncherSnapshot['server']>; channel: string }) {
  let state = 'Status unknown';
  if (server.state === 'online') state = server.players === null ? 'Online' : `${formatCount(server.players)} players`;
  else if (server.state === 'offline') state = 'Offline';
  return (
    <div className="server-line">
      <span className={`status-dot ${server.state}`} aria-hidden="true" />
      <span>{channel === 'beta' ? 'Tamberol Beta' : 'Tamberol PVP'}</span>
      <span className="server-state">{state}</span>
    </div>
  );
}

export function PlayPage() {
  const { status, server, channel, platform } = useSnapshot(selectPlayPage, shallowEqual);
  const instances = useSnapshot(selectInstances);
  const { navigate } = useUi();
  const hint = playHint(status, platform);
  const running = instances.length > 0;
  return (
    <StonePanel className={running ? 'play-page with-instances' : 'play-page'} labelledBy="play-title">
      <div className="play-content">
        <p className="eyebrow">
          <Swords size={19} aria-hidden="true" /> Your next fight awaits
        </p>
        <Logo large />
        <h1 id="play-title" className="play-title">
          Enter the wilderness
        </h1>
        <p className="play-tagline">No rules. No mercy. Just PvP.</p>
        {server !== null && server.state !== 'none' && <ServerLine server={server} channel={channel} />}
        {(status === 'installing' || status === 'repairing') && <JobProgress showSteps={false} />}
        {status === 'paused' && <PausedProgress />}
        <PlayButton className="launch-button" iconSize={20} />
        {hint && <p className="play-hint">{hint}</p>}
        {running && <InstanceList instances={instances} detailed />}
        <button type="button" className="text-link" onClick={() => navigate('settings')}>
          <Settings size={13} aria-hidden="true" /> Game settings
        </button>
      </div>
    </StonePanel>
  );
}
