import type { LastInstallView, LauncherSnapshot, LauncherUpdateView, NewsView } from '../bridge/types';
import { MAX_SEEN, type NotificationReadState } from './readState';

export type NotificationItem =
  | { key: string; kind: 'launcher'; at: null; update: LauncherUpdateView }
  | { key: string; kind: 'game'; at: number | null; version: string; required: boolean }
  | { key: string; kind: 'installed'; at: number; install: LastInstallView }
  | { key: string; kind: 'news'; at: number | null; news: NewsView };

const MAX_NEWS = 5;

const parseTime = (text: string | null): number | null => {
  if (text === null) return null;
  const time = Date.parse(text);
  return Number.isFinite(time) ? time : null;
};

// Only the parts the items are made of, so progress ticks do not rebuild the list.
export const selectNotificationSources = (s: LauncherSnapshot | null) => ({
  news: s?.config?.news ?? null,
  lastInstall: s?.lastInstall ?? null,
  update: s?.launcher?.update ?? null,
  target: s?.game?.target ?? null,
  status: s?.game?.status ?? null,
});

export type NotificationSources = ReturnType<typeof selectNotificationSources>;

export function notificationItems({ news: allNews, lastInstall, update, target, status }: NotificationSources): NotificationItem[] {
  const items: NotificationItem[] = [];
  if (update && (update.status === 'available' || update.status === 'ready' || update.status === 'downloading')) {
    items.push({ key: `launcher-${update.version ?? 'next'}`, kind: 'launcher', at: null, update });
  }
  if (target && (status === 'update_available' || status === 'update_required')) {
    items.push({
      key: `game-${target.version}`,
      kind: 'game',
      at: parseTime(target.publishedAt),
      version: target.version,
      required: status === 'update_required',
    });
  }
  if (lastInstall) {
    items.push({ key: `installed-${lastInstall.version}-${lastInstall.at}`, kind: 'installed', at: lastInstall.at, install: lastInstall });
  }
  const news = (allNews ?? [])
    .map((item) => ({ item, at: parseTime(item.publishedAt) }))
    .sort((a, b) => (b.at ?? 0) - (a.at ?? 0))
    .slice(0, MAX_NEWS);
  for (const { item, at } of news) items.push({ key: `news-${item.id}`, kind: 'news', at, news: item });
  return items;
}

export function unreadKeys(items: readonly NotificationItem[], state: NotificationReadState): Set<string> {
  const seen = new Set(state.seen);
  return new Set(items.filter((item) => (item.at === null ? !seen.has(item.key) : item.at > state.openedAt)).map((i) => i.key));
}

export function markedRead(items: readonly NotificationItem[], state: NotificationReadState, now: number): NotificationReadState {
  const keys = [...new Set([...state.seen, ...items.filter((i) => i.at === null).map((i) => i.key)])];
  return { openedAt: now, seen: keys.slice(-MAX_SEEN) };
}
