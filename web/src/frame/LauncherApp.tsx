import { useCallback, useMemo, useRef, useState } from 'react';
import { AccountPage, AccountWidget, AccountsDialog } from '../accounts/AccountsDialog';
import { useMotionPreference } from '../app/useMotionPreference';
import { selectAuthEnabled, selectHasBanner, selectUpdateRequired } from '../bridge/selectors';
import { useSnapshot } from '../bridge/store';
import type { NewsView } from '../bridge/types';
import { ArticleDialog } from '../news/ArticleDialog';
import { HeroCarousel } from '../news/HeroCarousel';
import { LatestNews } from '../news/LatestNews';
import { NewsPage } from '../news/NewsPage';
import { CommunityPage, QuickLinks } from '../news/QuickLinks';
import { NotificationsDialog } from '../notifications/NotificationsDialog';
import { useNotifications } from '../notifications/useNotifications';
import { GameStatusPanel } from '../play/GameStatusPanel';
import { PlayPage } from '../play/PlayPage';
import { SettingsPage } from '../settings/SettingsPage';
import { ToastStack } from '../ui/ToastStack';
import { useFinishTone } from '../ui/sound';
import { Banners } from './Banners';
import { LauncherUpdateOverlay } from './LauncherUpdateOverlay';
import { Sidebar } from './Sidebar';
import { StatusBar } from './StatusBar';
import { TopBar } from './TopBar';
import { UiContext, type Page, type UiContextValue } from './UiContext';

type Overlay = { kind: 'none' } | { kind: 'accounts' } | { kind: 'notifications'; unread: ReadonlySet<string> };

function PageView({ page }: { page: Page }) {
  switch (page) {
    case 'news':
      return <NewsPage />;
    case 'play':
      return <PlayPage />;
    case 'settings':
      return <SettingsPage />;
    case 'account':
      return <AccountPage />;
    case 'community':
      return <CommunityPage />;
    default:
      return (
        <>
          <HeroCarousel />
          <LatestNews />
        </>
      );
  }
}

export function LauncherApp() {
  const authEnabled = useSnapshot(selectAuthEnabled);
  const updateRequired = useSnapshot(selectUpdateRequired);
  const hasBanner = useSnapshot(selectHasBanner);
  const notifications = useNotifications();
  useFinishTone();
  useMotionPreference();

  const [page, setPage] = useState<Page>('home');
  const [article, setArticle] = useState<NewsView | null>(null);
  const [overlay, setOverlay] = useState<Overlay>({ kind: 'none' });
  const workspace = useRef<HTMLElement>(null);

  const ui = useMemo<UiContextValue>(
    () => ({
      navigate: (next) => {
        setPage(next);
        workspace.current?.scrollTo({ top: 0 });
      },
      openArticle: (item) => setArticle(item),
      openAccounts: () => setOverlay({ kind: 'accounts' }),
    }),
    [],
  );
  const { items, unread, markAllRead } = notifications;
  const openNotifications = useCallback(() => {
    setOverlay({ kind: 'notifications', unread: new Set(unread) });
    markAllRead();
  }, [unread, markAllRead]);
  const closeOverlay = useCallback(() => setOverlay({ kind: 'none' }), []);

  const shown: Page = page === 'account' && !authEnabled ? 'home' : page;
  return (
    <UiContext.Provider value={ui}>
      <div className="app-ground" aria-hidden="true" />
      <div className="launcher" inert={updateRequired}>
        <Sidebar page={shown} />
        <TopBar page={shown} unread={notifications.hasUnread} onOpenNotifications={openNotifications} />
        <main ref={workspace} className={hasBanner ? 'workspace has-banner' : 'workspace'}>
          <Banners />
          <div className={`main-column page-${shown}`}>
            <PageView page={shown} />
          </div>
          <aside className="side-column" aria-label="Account and game status">
            <GameStatusPanel />
            <AccountWidget />
            <QuickLinks />
          </aside>
        </main>
        <StatusBar />
      </div>
      {article && <ArticleDialog key={article.id} item={article} onClose={() => setArticle(null)} />}
      {overlay.kind === 'accounts' && authEnabled && <AccountsDialog onClose={closeOverlay} />}
      {overlay.kind === 'notifications' && <NotificationsDialog items={items} unread={overlay.unread} onClose={closeOverlay} />}
      {updateRequired && <LauncherUpdateOverlay />}
      <ToastStack />
      <div className="window-frame" aria-hidden="true">
        <span className="frame-highlight" />
      </div>
    </UiContext.Provider>
  );
}
