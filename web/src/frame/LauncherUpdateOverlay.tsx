import { Download, RefreshCw } from 'lucide-react';
import { useEffect, useId, useRef, useState } from 'react';
import { actions } from '../bridge/actions';
import { selectLauncherUpdate } from '../bridge/selectors';
import { useSnapshot } from '../bridge/store';
import { Logo, MetalButton, ProgressBar, Spinner } from '../ui/components';
import { formatBytes } from '../ui/format';
import { runAction } from '../ui/toasts';
import { WindowControls } from './WindowControls';

const BUTTON_LABELS: Record<string, string> = {
  downloading: 'Downloading...',
  installing: 'Installing...',
  checking: 'Checking...',
  ready: 'Restart to update',
  error: 'Try again',
};

export function LauncherUpdateOverlay() {
  const update = useSnapshot(selectLauncherUpdate);
  const [pending, setPending] = useState(false);
  const headingId = useId();
  const overlayRef = useRef<HTMLDivElement>(null);
  const buttonRef = useRef<HTMLButtonElement>(null);
  // The frame behind is inert, so focus that is not on a usable control of the overlay would fall to the
  // page body, out of reach of the keyboard: it goes to the button when that can be pressed (as when the
  // overlay opens), else to the overlay itself. A control the player moved to keeps it.
  useEffect(() => {
    const overlay = overlayRef.current;
    if (!overlay) return;
    const active = document.activeElement;
    const usable = active instanceof HTMLElement && active !== overlay && overlay.contains(active) && !active.matches(':disabled');
    if (usable) return;
    const button = buttonRef.current;
    if (button && !button.disabled) button.focus();
    else if (active !== overlay) overlay.focus();
  });
  if (update === null) return null;
  const { status } = update;
  const working = status === 'downloading' || status === 'installing';
  const busy = pending || working || status === 'checking';
  const total = update.totalBytes;
  const known = total !== null && total > 0;
  return (
    <div ref={overlayRef} className="update-overlay" role="alertdialog" aria-modal="true" aria-labelledby={headingId} tabIndex={-1}>
      <div className="overlay-bar" data-drag-region="">
        <WindowControls />
      </div>
      <div className="overlay-card stone-panel">
        <span className="panel-frame" aria-hidden="true" />
        <Logo />
        <h2 id={headingId}>Launcher update required</h2>
        <p>
          {update.version ? `Version ${update.version} is required to keep playing.` : 'A newer launcher is required to keep playing.'}{' '}
          It installs and restarts in a moment.
        </p>
        {working && (
          <div className="overlay-progress">
            <ProgressBar
              label="Launcher update"
              fraction={status === 'installing' ? 1 : known ? update.downloadedBytes / total : 0}
              indeterminate={status === 'downloading' && !known}
            />
            {status === 'downloading' && known && (
              <p className="overlay-bytes">
                {formatBytes(update.downloadedBytes)} / {formatBytes(total)}
              </p>
            )}
          </div>
        )}
        {status === 'error' && update.error && (
          <p className="overlay-error" role="alert">
            {update.error}
          </p>
        )}
        <MetalButton
          ref={buttonRef}
          className="primary-action overlay-button"
          disabled={busy}
          aria-busy={busy}
          onClick={() => {
            setPending(true);
            void runAction('Launcher update', actions.installLauncherUpdate).finally(() => setPending(false));
          }}
        >
          {busy ? <Spinner /> : status === 'error' ? <RefreshCw size={15} aria-hidden="true" /> : <Download size={15} aria-hidden="true" />}
          {BUTTON_LABELS[status] ?? 'Update launcher'}
        </MetalButton>
      </div>
    </div>
  );
}
