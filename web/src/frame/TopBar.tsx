import { Bell, Download, Settings } from 'lucide-react';
import { actions } from '../bridge/actions';
import { selectLauncherUpdate } from '../bridge/selectors';
import { useSnapshot } from '../bridge/store';
import { formatPercent } from '../ui/format';
import { runAction } from '../ui/toasts';
import { PAGE_TITLES, useUi, type Page } from './UiContext';
import { WindowControls } from './WindowControls';

export function LauncherUpdatePill() {
  const update = useSnapshot(selectLauncherUpdate);
  if (update === null || update.required) return null;
  const { status } = update;
  if (status !== 'available' && status !== 'downloading' && status !== 'ready' && status !== 'installing') return null;
  let text = 'Update launcher';
  if (status === 'downloading') {
    text = update.totalBytes ? `Updating ${formatPercent(update.downloadedBytes / update.totalBytes)}` : 'Updating';
  } else if (status === 'installing') text = 'Installing update';
  else if (status === 'ready') text = 'Restart to update';
  return (
    <button
      type="button"
      className="update-pill"
      title={update.version ? `Launcher ${update.version}` : undefined}
      disabled={status === 'downloading' || status === 'installing'}
      onClick={() => void runAction('Launcher update', actions.installLauncherUpdate)}
    >
      <Download size={12} aria-hidden="true" />
      {text}
    </button>
  );
}

interface TopBarProps {
  page: Page;
  unread: boolean;
  onOpenNotifications: () => void;
}

// The shell's drag handling moves the window from a press on an element marked `data-drag-region`
// (empty: that element itself; "deep": its whole subtree; "false": never), and maximises on a double click.
export function TopBar({ page, unread, onOpenNotifications }: TopBarProps) {
  const { navigate } = useUi();
  return (
    <header className="top-bar" data-drag-region="">
      <p className="location" data-drag-region="">
        <span className="location-brand" data-drag-region="">
          Tamberol
        </span>
        <span className="location-diamond" aria-hidden="true" data-drag-region="" />
        <span className="location-page" data-drag-region="">
          {PAGE_TITLES[page]}
        </span>
      </p>
      <div className="top-actions" data-drag-region="">
        <LauncherUpdatePill />
        <button type="button" className="icon-button top-settings" aria-label="Open settings" onClick={() => navigate('settings')}>
          <Settings size={17} aria-hidden="true" />
        </button>
        <button
          type="button"
          className="icon-button bell"
          aria-label={unread ? 'Notifications, unread' : 'Notifications'}
          onClick={onOpenNotifications}
        >
          <Bell size={16} fill="currentColor" aria-hidden="true" />
          {unread && <span className="unread-dot" aria-hidden="true" />}
        </button>
        <WindowControls />
      </div>
    </header>
  );
}
