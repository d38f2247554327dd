import { House, Newspaper, Play, Settings, UserRound, UsersRound, type LucideIcon } from 'lucide-react';
import { selectAuthEnabled, selectLinks } from '../bridge/selectors';
import { useSnapshot } from '../bridge/store';
import { DiscordGlyph, Logo } from '../ui/components';
import { openLink } from './links';
import { PAGE_TITLES, useUi, type Page } from './UiContext';

const NAV: { page: Page; icon: LucideIcon; filled?: boolean }[] = [
  { page: 'home', icon: House },
  { page: 'news', icon: Newspaper },
  { page: 'play', icon: Play, filled: true },
  { page: 'settings', icon: Settings },
  { page: 'account', icon: UserRound },
  { page: 'community', icon: UsersRound },
];

export function Sidebar({ page }: { page: Page }) {
  const { navigate } = useUi();
  const authEnabled = useSnapshot(selectAuthEnabled);
  const links = useSnapshot(selectLinks);
  const discord = links.find((l) => l.id === 'discord');
  return (
    <aside className="sidebar" aria-label="Primary navigation">
      <button type="button" className="brand-button" aria-label="Tamberol home" onClick={() => navigate('home')}>
        <span className="brand-logo">
          <Logo />
        </span>
        <img className="brand-mark" src="./brand/icon.png" width={192} height={192} alt="" draggable={false} />
      </button>
      <nav className="nav">
        {NAV.filter((item) => item.page !== 'account' || authEnabled).map(({ page: target, icon: Icon, filled }) => (
          <button
            key={target}
            type="button"
            className={target === page ? 'nav-button active' : 'nav-button'}
            aria-current={target === page ? 'page' : undefined}
            onClick={() => navigate(target)}
          >
            <Icon size={18} fill={filled ? 'currentColor' : 'none'} aria-hidden="true" />
            <span>{PAGE_TITLES[target]}</span>
          </button>
        ))}
        {discord && (
          <button type="button" className="nav-button" onClick={() => void openLink(discord)}>
            <DiscordGlyph size={19} />
            <span>{discord.label}</span>
          </button>
        )}
      </nav>
      <div className="sidebar-scene" aria-hidden="true">
        <img src="./art/sidebar.webp" width={460} height={1100} alt="" draggable={false} />
      </div>
    </aside>
  );
}
