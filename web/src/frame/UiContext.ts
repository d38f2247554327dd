import { createContext, useContext } from 'react';
import type { NewsView } from '../bridge/types';

export type Page = 'home' | 'news' | 'play' | 'settings' | 'account' | 'community';

export const PAGE_TITLES: Record<Page, string> = {
  home: 'Home',
  news: 'News',
  play: 'Play',
  settings: 'Settings',
  account: 'Account',
  community: 'Community',
};

export interface UiContextValue {
  navigate: (page: Page) => void;
  openArticle: (item: NewsView) => void;
  openAccounts: () => void;
}

export const UiContext = createContext<UiContextValue | null>(null);

export function useUi(): UiContextValue {
  const value = useContext(UiContext);
  if (value === null) throw new Error('useUi() needs a UiContext provider');
  return value;
}
