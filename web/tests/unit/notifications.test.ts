import { afterEach, describe, expect, it, vi } from 'vitest';
import { markedRead, notificationItems, selectNotificationSources, unreadKeys } from '../../src/notifications/items';
import { FIRST_RUN_WINDOW_MS, NOTIFICATIONS_KEY, readNotificationState } from '../../src/notifications/readState';
import { snapshot } from './fixtures';

const NOW = Date.UTC(2026, 0, 15);
const DAY = 86_400_000;

function items(change: (s: ReturnType<typeof snapshot>) => void = () => undefined) {
  const s = snapshot();
  change(s);
  return notificationItems(selectNotificationSources(s));
}

describe('notifications', () => {
  afterEach(() => {
    localStorage.clear();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('on a first run, news from the last 14 days is unread and older news is not', () => {
    vi.useFakeTimers({ now: NOW });
    const list = items((s) => {
      s.config!.news = [
        { ...s.config!.news[0], id: 'recent', publishedAt: new Date(NOW - 3 * DAY).toISOString() },
        { ...s.config!.news[1], id: 'old', publishedAt: new Date(NOW - 20 * DAY).toISOString() },
        { ...s.config!.news[2], id: 'undated', publishedAt: null },
      ];
    });
    expect(list.map((i) => i.key)).toEqual(['news-recent', 'news-old', 'news-undated']);
    const state = readNotificationState();
    expect(state.openedAt).toBe(NOW - FIRST_RUN_WINDOW_MS);
    expect([...unreadKeys(list, state)]).toEqual(['news-recent', 'news-undated']);
    expect(unreadKeys(list, markedRead(list, state, NOW)).size).toBe(0);
  });

  it('orders the items and keeps the five newest news', () => {
    const list = items((s) => {
      s.launcher.update = { ...s.launcher.update, status: 'available', version: '1.3.0' };
      s.game = { ...s.game, status: 'update_available', target: { version: '1.5.0', seq: 15, required: false, downloadSize: 1, installSize: 1, notes: '', publishedAt: 'bad' } };
      s.lastInstall = { kind: 'install', version: '1.4.0', at: 5 };
    });
    expect(list.slice(0, 3).map((i) => [i.key, i.at])).toEqual([
      ['launcher-1.3.0', null],
      ['game-1.5.0', null],
      ['installed-1.4.0-5', 5],
    ]);
    expect(list.filter((i) => i.kind === 'news').map((i) => i.key)).toEqual([
      'news-season-of-blood',
      'news-patch-notes-1-3',
      'news-boss-rotation',
      'news-clan-spotlight',
      'news-weekend-tournament',
    ]);
  });

  it('a launcher update stays read once seen; another version is unread again', () => {
    const withVersion = (version: string) =>
      items((s) => {
        s.launcher.update = { ...s.launcher.update, status: 'available', version };
        s.config!.news = [];
      });
    const first = withVersion('1.3.0');
    const state = markedRead(first, { openedAt: 0, seen: [] }, NOW);
    expect(unreadKeys(withVersion('1.3.0'), state).size).toBe(0);
    expect([...unreadKeys(withVersion('1.4.0'), state)]).toEqual(['launcher-1.4.0']);
  });

  it('keeps only the last 50 seen keys, first occurrence once', () => {
    let state = { openedAt: 0, seen: [] as string[] };
    for (let i = 0; i < 60; i++) {
      const list = [{ key: `k${i}`, kind: 'launcher', at: null } as never, { key: 'always', kind: 'launcher', at: null } as never];
      state = markedRead(list, state, NOW);
    }
    expect(state.seen).toHaveLength(50);
    expect(state.seen.at(-1)).toBe('k59');
    expect(state.seen.filter((k) => k === 'always')).toHaveLength(1);
  });

  it('reads a damaged state with defaults for what is wrong', () => {
    vi.useFakeTimers({ now: NOW });
    localStorage.setItem(NOTIFICATIONS_KEY, JSON.stringify({ openedAt: 'yesterday', seen: ['a', 3, null, 'b'] }));
    expect(readNotificationState()).toEqual({ openedAt: NOW - FIRST_RUN_WINDOW_MS, seen: ['a', 'b'] });
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    localStorage.setItem(NOTIFICATIONS_KEY, '{nope');
    expect(readNotificationState().seen).toEqual([]);
    expect(error).toHaveBeenCalledWith('[ui] could not read notification state');
  });
});
