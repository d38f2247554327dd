import { createValueStore } from '../ui/externalStore';

export interface NotificationReadState {
  openedAt: number;
  seen: string[];
}

export const NOTIFICATIONS_KEY = 'tamberol-notifications';
export const FIRST_RUN_WINDOW_MS = 1_209_600_000;
export const MAX_SEEN = 50;

const defaultState = (): NotificationReadState => ({ openedAt: Date.now() - FIRST_RUN_WINDOW_MS, seen: [] });

export function readNotificationState(): NotificationReadState {
  const base = defaultState();
  try {
    const text = window.localStorage.getItem(NOTIFICATIONS_KEY);
    const parsed: unknown = text === null ? null : JSON.parse(text);
    if (typeof parsed !== 'object' || parsed === null) return base;
    const stored = parsed as Record<string, unknown>;
    return {
      openedAt: typeof stored.openedAt === 'number' && Number.isFinite(stored.openedAt) ? stored.openedAt : base.openedAt,
      seen: Array.isArray(stored.seen) ? stored.seen.filter((k): k is string => typeof k === 'string') : [],
    };
  } catch {
    console.error('[ui] could not read notification state');
    return base;
  }
}

export const readStateStore = createValueStore<NotificationReadState>(readNotificationState());

export function saveNotificationState(next: NotificationReadState): void {
  try {
    window.localStorage.setItem(NOTIFICATIONS_KEY, JSON.stringify(next));
  } catch {
    console.error('[ui] could not save notification state');
  }
  readStateStore.set(next);
}

export function reloadNotificationStateForTests(): void {
  readStateStore.set(readNotificationState());
}
