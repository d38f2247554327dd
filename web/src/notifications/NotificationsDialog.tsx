import { Bell, ChevronRight, CircleCheck, Download, Newspaper, TriangleAlert } from 'lucide-react';
import type { ReactNode } from 'react';
import { useUi } from '../frame/UiContext';
import { LauncherDialog } from '../ui/components';
import { formatRelative } from '../ui/format';
import type { NotificationItem } from './items';

function describe(item: NotificationItem): { title: string; detail: string; icon: ReactNode } {
  switch (item.kind) {
    case 'launcher':
      return {
        title: item.update.required ? 'Launcher update required' : 'Launcher update available',
        detail:
          item.update.status === 'ready'
            ? 'Downloaded. Restart to finish.'
            : `Version ${item.update.version ?? 'update'} is ready to install.`,
        icon: <Download size={22} aria-hidden="true" />,
      };
    case 'game':
      return {
        title: item.required ? 'Game update required' : 'Game update available',
        detail: `Version ${item.version} is ready to download.`,
        icon: item.required ? <TriangleAlert size={22} aria-hidden="true" /> : <Download size={22} aria-hidden="true" />,
      };
    case 'installed':
      return {
        title: item.install.kind === 'repair' ? 'Repair complete' : 'Update installed',
        detail: `Version ${item.install.version} is ready to play.`,
        icon: <CircleCheck size={22} aria-hidden="true" />,
      };
    case 'news':
      return {
        title: item.news.title,
        detail: item.news.summary ?? item.news.tag ?? 'News',
        icon: <Newspaper size={22} aria-hidden="true" />,
      };
  }
}

interface NotificationsDialogProps {
  items: readonly NotificationItem[];
  unread: ReadonlySet<string>;
  onClose: () => void;
}

export function NotificationsDialog({ items, unread, onClose }: NotificationsDialogProps) {
  const { navigate, openArticle } = useUi();
  const open = (item: NotificationItem) => {
    onClose();
    if (item.kind === 'launcher') navigate('settings');
    else if (item.kind === 'game') navigate('home');
    else if (item.kind === 'installed') navigate('play');
    else openArticle(item.news);
  };
  return (
    <LauncherDialog title="Notifications" onClose={onClose}>
      {items.length === 0 ? (
        <p className="empty-note">
          <Bell size={26} aria-hidden="true" /> You're all caught up.
        </p>
      ) : (
        <ul className="notification-list">
          {items.map((item) => {
            const { title, detail, icon } = describe(item);
            return (
              <li key={item.key}>
                <button type="button" className="notification" onClick={() => open(item)}>
                  <span className="notification-icon">{icon}</span>
                  <span className="notification-text">
                    <span className="notification-title">
                      {unread.has(item.key) && <span className="unread-marker" role="img" aria-label="Unread" />}
                      {title}
                    </span>
                    <span className="notification-detail">{detail}</span>
                    {item.at !== null && (
                      <time className="notification-time" dateTime={new Date(item.at).toISOString()}>
                        {formatRelative(item.at)}
                      </time>
                    )}
                  </span>
                  <ChevronRight size={18} aria-hidden="true" />
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </LauncherDialog>
  );
}
