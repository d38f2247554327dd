import { Download, LogIn, Pause, Play, RefreshCw } from 'lucide-react';
import { selectInstances } from '../bridge/selectors';
import { useSnapshot } from '../bridge/store';
import { MetalButton, Spinner } from '../ui/components';
import type { PlayActionKind } from './playAction';
import { usePlayAction } from './usePlayAction';

function ActionIcon({ kind, size }: { kind: PlayActionKind; size: number }) {
  switch (kind) {
    case 'play':
    case 'resume':
      return <Play size={size} fill="currentColor" aria-hidden="true" />;
    case 'install':
    case 'update':
    case 'launcher_update':
      return <Download size={size} aria-hidden="true" />;
    case 'cancel':
      return <Pause size={size} aria-hidden="true" />;
    case 'retry':
      return <RefreshCw size={size} aria-hidden="true" />;
    case 'sign_in':
      return <LogIn size={size} aria-hidden="true" />;
    default:
      return null;
  }
}

const countInstances = (s: Parameters<typeof selectInstances>[0]) => selectInstances(s).length;

export function PlayButton({ className, iconSize = 13 }: { className?: string; iconSize?: number }) {
  const { action, pending, run } = usePlayAction();
  const running = useSnapshot(countInstances);
  const quietWait = action.kind === 'waiting' && (action.label === 'Maintenance' || action.label === 'Unavailable');
  const spinner = pending || (action.kind === 'waiting' && !quietWait);
  let label = action.label;
  if (pending && action.kind === 'play') label = 'Launching...';
  else if (action.kind === 'play') label = running > 0 ? 'Launch another' : 'Play now';
  const classes = [action.kind === 'cancel' ? '' : 'primary-action', 'play-button', className ?? ''].filter(Boolean).join(' ');
  return (
    <MetalButton className={classes} disabled={action.disabled || pending} onClick={run}>
      {spinner ? <Spinner /> : <ActionIcon kind={action.kind} size={iconSize} />}
      <span>{label}</span>
    </MetalButton>
  );
}
