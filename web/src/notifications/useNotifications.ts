import { useCallback, useMemo, useSyncExternalStore } from 'react';
import { shallowEqual } from '../bridge/merge';
import { useSnapshot } from '../bridge/store';
import { markedRead, notificationItems, selectNotificationSources, unreadKeys } from './items';
import { readStateStore, saveNotificationState } from './readState';

export function useNotifications() {
  const sources = useSnapshot(selectNotificationSources, shallowEqual);
  const state = useSyncExternalStore(readStateStore.subscribe, readStateStore.get, readStateStore.get);
  const items = useMemo(() => notificationItems(sources), [sources]);
  const unread = useMemo(() => unreadKeys(items, state), [items, state]);
  const markAllRead = useCallback(() => saveNotificationState(markedRead(items, readStateStore.get(), Date.now())), [items]);
  return { items, unread, hasUnread: unread.size > 0, markAllRead };
}
