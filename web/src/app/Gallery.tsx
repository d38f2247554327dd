import { Bell, Play, Settings } from 'lucide-react';
import { useState } from 'react';
import {
  DiscordGlyph,
  LauncherDialog,
  Logo,
  MetalButton,
  Ornament,
  ProgressBar,
  RestoreGlyph,
  Segmented,
  Spinner,
  StonePanel,
  Toggle,
  XGlyph,
  YouTubeGlyph,
} from '../ui/components';
import { formatBytes, formatDuration, formatPercent, formatRelative, formatSpeed } from '../ui/format';
import { ErrorToast } from '../ui/ToastStack';
import { useMotionPreference } from './useMotionPreference';

// Every shared component in its states, for looking at the design without a backend.
export function Gallery() {
  useMotionPreference();
  const [on, setOn] = useState(true);
  const [channel, setChannel] = useState('live');
  const [dialogOpen, setDialogOpen] = useState(false);
  return (
    <div className="gallery-app">
      <div className="app-ground" aria-hidden="true" />
      <main className="gallery">
        <StonePanel className="gallery-panel" labelledBy="gallery-buttons">
          <h2 id="gallery-buttons" className="eyebrow">
            Buttons
          </h2>
          <div className="gallery-row">
            <MetalButton>Ordinary</MetalButton>
            <MetalButton className="primary-action">
              <Play size={16} aria-hidden="true" /> Play now
            </MetalButton>
            <MetalButton className="danger-button">Cancel</MetalButton>
            <MetalButton disabled>Disabled</MetalButton>
          </div>
          <div className="gallery-row">
            <button type="button" className="text-link">
              Text link
            </button>
            <button type="button" className="icon-button" aria-label="Settings">
              <Settings size={18} aria-hidden="true" />
            </button>
            <button type="button" className="icon-button" aria-label="Notifications">
              <Bell size={18} aria-hidden="true" />
            </button>
            <Toggle label="Sound" on={on} onChange={setOn} />
            <Toggle label="Reduced motion" on={!on} onChange={(v) => setOn(!v)} />
            <Segmented
              label="Channel"
              options={[
                { value: 'live', label: 'Live' },
                { value: 'beta', label: 'Beta' },
              ]}
              value={channel}
              onChange={setChannel}
            />
          </div>
          <div className="gallery-row">
            <input className="text-input" placeholder="Username" aria-label="Username" />
            <input className="text-input" aria-label="Invalid field" aria-invalid="true" defaultValue="wrong" />
          </div>
        </StonePanel>
        <StonePanel className="gallery-panel" labelledBy="gallery-progress">
          <h2 id="gallery-progress" className="eyebrow">
            Progress
          </h2>
          <ProgressBar fraction={0.46} label="Downloading" />
          <ProgressBar fraction={0.31} label="Paused" tone="paused" />
          <ProgressBar fraction={1.7} label="Ready" tone="ready" />
          <ProgressBar fraction={Number.NaN} label="Idle" tone="idle" />
          <ProgressBar fraction={0} label="Preparing" indeterminate />
          <div className="gallery-row">
            <Spinner />
            <span className="status-dot online" /> Online
            <span className="status-dot offline" /> Offline
            <span className="status-dot unknown" /> Unknown
          </div>
          <dl className="gallery-formats">
            <dt>Bytes</dt>
            <dd>
              {formatBytes(1536)} · {formatBytes(102297)} · {formatBytes(123456789)}
            </dd>
            <dt>Speed</dt>
            <dd>{formatSpeed(38 * 1048576)}</dd>
            <dt>Time left</dt>
            <dd>
              {formatDuration(3725)} · {formatDuration(65)} · {formatDuration(0.2)}
            </dd>
            <dt>Percent</dt>
            <dd>{formatPercent(0.999)}</dd>
            <dt>Relative</dt>
            <dd>{formatRelative(Date.now() - 90000)}</dd>
          </dl>
        </StonePanel>
        <StonePanel className="gallery-panel" labelledBy="gallery-brand">
          <h2 id="gallery-brand" className="eyebrow">
            Brand
          </h2>
          <div className="gallery-row">
            <div className="gallery-logo">
              <Logo />
            </div>
            <Ornament />
            <DiscordGlyph />
            <YouTubeGlyph />
            <XGlyph />
            <RestoreGlyph />
          </div>
          <MetalButton onClick={() => setDialogOpen(true)}>Open dialog</MetalButton>
        </StonePanel>
        <StonePanel className="gallery-panel" labelledBy="gallery-toasts">
          <h2 id="gallery-toasts" className="eyebrow">
            Toasts
          </h2>
          <ErrorToast
            message="A downloaded file was damaged, so the install stopped."
            details={'chunk 4f1c0e9a: hash mismatch\nattempts: 3'}
            copy="A downloaded file was damaged"
            onRetry={() => undefined}
            onDismiss={() => undefined}
          />
        </StonePanel>
      </main>
      {dialogOpen && (
        <LauncherDialog title="Dialog" onClose={() => setDialogOpen(false)}>
          <p>Dialogs trap focus and return it when they close.</p>
          <input className="text-input" aria-label="Focused first" data-autofocus />
        </LauncherDialog>
      )}
      <div className="window-frame" aria-hidden="true">
        <span className="frame-highlight" />
      </div>
    </div>
  );
}
