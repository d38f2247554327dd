import { act, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetDriverForTests } from '../../src/bridge/driver';
import { mergeSnapshot, shallowEqual } from '../../src/bridge/merge';
import { selectHasBanner, selectIsLoading, selectNews, selectTask, selectDisplayVersion } from '../../src/bridge/selectors';
import { applySnapshot, resetStoreForTests, snapshotStore, useSnapshot } from '../../src/bridge/store';
import { fakeDriver, flush } from './fakeDriver';
import { snapshot } from './fixtures';

describe('mergeSnapshot', () => {
  it('keeps the identity of every unchanged part', () => {
    const prev = snapshot({ rev: 1 });
    const next = snapshot({ rev: 2 });
    next.disk = { freeBytes: 1, requiredBytes: 0 };
    const merged = mergeSnapshot(prev, next);
    expect(merged).not.toBe(prev);
    expect(merged).toEqual(next);
    expect(merged.config).toBe(prev.config);
    expect(merged.config!.news).toBe(prev.config!.news);
    expect(merged.game).toBe(prev.game);
    expect(merged.disk).not.toBe(prev.disk);
  });

  it('returns the previous value when nothing changed', () => {
    const prev = snapshot();
    expect(mergeSnapshot(prev, snapshot())).toBe(prev);
    expect(mergeSnapshot(Number.NaN, Number.NaN)).toBeNaN();
  });

  it.each([
    ['grows', [{ a: 1 }, { a: 2 }], [{ a: 1 }, { a: 2 }, { a: 3 }], [true, true]],
    ['shrinks', [{ a: 1 }, { a: 2 }, { a: 3 }], [{ a: 1 }, { a: 2 }], [true, true]],
    ['changes one element', [{ a: 1 }, { a: 2 }], [{ a: 1 }, { a: 5 }], [true, false]],
  ])('a list that %s is new but keeps its unchanged leading elements', (_name, prev, next, kept) => {
    const merged = mergeSnapshot(prev, next);
    expect(merged).not.toBe(prev);
    expect(merged).toEqual(next);
    kept.forEach((same, i) => expect(merged[i] === prev[i]).toBe(same));
  });

  it('an object that loses or gains a key is new', () => {
    const prev = { a: 1, b: 2 } as Record<string, number>;
    expect(mergeSnapshot(prev, { a: 1 })).toEqual({ a: 1 });
    expect(mergeSnapshot(prev, { a: 1 })).not.toBe(prev);
    expect(mergeSnapshot(prev, { a: 1, c: 2 })).not.toBe(prev);
    expect(mergeSnapshot({ a: undefined }, { b: undefined })).toEqual({ b: undefined });
  });

  it('shallowEqual compares own keys by identity', () => {
    const x = {};
    expect(shallowEqual({ a: x, b: 1 }, { a: x, b: 1 })).toBe(true);
    expect(shallowEqual({ a: {} }, { a: {} })).toBe(false);
    expect(shallowEqual({ a: 1 }, { a: 1, b: undefined })).toBe(false);
    expect(shallowEqual(null, {})).toBe(false);
  });
});

describe('snapshot store', () => {
  beforeEach(() => {
    resetStoreForTests();
  });
  afterEach(async () => {
    // Let a ui_ready scheduled by this test reach this test's driver, not the next one's.
    vi.restoreAllMocks();
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    await flush();
    resetDriverForTests();
    vi.restoreAllMocks();
  });

  it('subscribes before asking for the first snapshot, then applies it', async () => {
    const { driver } = fakeDriver(snapshot({ rev: 3 }));
    const order: string[] = [];
    driver.subscribe.mockImplementation(async () => {
      order.push('subscribe');
      return () => undefined;
    });
    driver.snapshot.mockImplementation(async () => {
      order.push('snapshot');
      return snapshot({ rev: 3 });
    });
    resetDriverForTests(driver);
    snapshotStore.subscribe(() => undefined);
    await flush();
    expect(order).toEqual(['subscribe', 'snapshot']);
    expect(snapshotStore.getSnapshot()?.rev).toBe(3);
  });

  it('drops an older revision and calls no listener for an unchanged one', async () => {
    const { driver, emit } = fakeDriver(snapshot({ rev: 5 }));
    resetDriverForTests(driver);
    const listener = vi.fn();
    snapshotStore.subscribe(listener);
    await flush();
    expect(listener).toHaveBeenCalledTimes(1);
    const current = snapshotStore.getSnapshot();

    emit(snapshot({ rev: 4, channel: 'beta' }));
    expect(snapshotStore.getSnapshot()).toBe(current);
    emit(snapshot({ rev: 5 }));
    expect(snapshotStore.getSnapshot()).toBe(current);
    expect(listener).toHaveBeenCalledTimes(1);

    emit(snapshot({ rev: 5, channel: 'beta' }));
    expect(snapshotStore.getSnapshot()?.channel).toBe('beta');
    expect(listener).toHaveBeenCalledTimes(2);
  });

  it('a late answer to the first request does not undo a newer event', async () => {
    let answer: (value: ReturnType<typeof snapshot>) => void = () => undefined;
    const { driver, emit } = fakeDriver(snapshot());
    driver.snapshot.mockImplementation(() => new Promise((resolve) => (answer = resolve)));
    resetDriverForTests(driver);
    snapshotStore.subscribe(() => undefined);
    await flush();
    emit(snapshot({ rev: 8, channel: 'beta' }));
    answer(snapshot({ rev: 7 }));
    await flush();
    expect(snapshotStore.getSnapshot()?.rev).toBe(8);
    expect(snapshotStore.getSnapshot()?.channel).toBe('beta');
  });

  it('retries the connection on the next mount after a failure, and only one attempt runs at a time', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { driver } = fakeDriver(snapshot());
    driver.subscribe.mockRejectedValueOnce('no bridge');
    resetDriverForTests(driver);
    snapshotStore.subscribe(() => undefined);
    await flush();
    expect(error).toHaveBeenCalledWith(
      '[launcher] failed to connect to the backend',
      expect.objectContaining({ code: 'internal', message: 'no bridge' }),
    );
    expect(snapshotStore.getSnapshot()).toBeNull();

    snapshotStore.subscribe(() => undefined);
    snapshotStore.subscribe(() => undefined);
    await flush();
    expect(driver.subscribe).toHaveBeenCalledTimes(2);
    expect(snapshotStore.getSnapshot()).not.toBeNull();
  });

  it('sends ui_ready once, two animation frames after the first snapshot', async () => {
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((cb) => {
      frames.push(cb);
      return frames.length;
    });
    const { driver, emit } = fakeDriver(snapshot({ rev: 1 }));
    resetDriverForTests(driver);
    const stop = snapshotStore.subscribe(() => undefined);
    await flush();
    expect(driver.uiReady).not.toHaveBeenCalled();
    frames.shift()!(0);
    expect(driver.uiReady).not.toHaveBeenCalled();
    frames.shift()!(0);
    await flush();
    expect(driver.uiReady).toHaveBeenCalledTimes(1);

    stop();
    snapshotStore.subscribe(() => undefined);
    emit(snapshot({ rev: 2, channel: 'beta' }));
    frames.splice(0).forEach((cb) => cb(0));
    await flush();
    expect(driver.uiReady).toHaveBeenCalledTimes(1);
  });

  it('uses timer turns for ui_ready while the document is hidden, and never retries a failed one', async () => {
    vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden');
    const raf = vi.spyOn(window, 'requestAnimationFrame');
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { driver, emit } = fakeDriver(snapshot({ rev: 1 }));
    driver.uiReady.mockRejectedValue({ kind: 'internal', code: 'not_ready', message: 'Not ready.' });
    resetDriverForTests(driver);
    snapshotStore.subscribe(() => undefined);
    await flush();
    await flush();
    await flush();
    expect(raf).not.toHaveBeenCalled();
    expect(driver.uiReady).toHaveBeenCalledTimes(1);
    expect(error).toHaveBeenCalledWith('[launcher] ui_ready failed', expect.objectContaining({ code: 'not_ready' }));
    emit(snapshot({ rev: 2, channel: 'beta' }));
    await flush();
    await flush();
    expect(driver.uiReady).toHaveBeenCalledTimes(1);
  });

  it('a view re-renders only when its selected part changes', async () => {
    const { driver } = fakeDriver(snapshot({ rev: 1 }));
    resetDriverForTests(driver);
    let newsRenders = 0;
    let taskRenders = 0;
    function News() {
      useSnapshot(selectNews);
      newsRenders += 1;
      return null;
    }
    function Task() {
      const task = useSnapshot(selectTask);
      taskRenders += 1;
      return <span>{task ? task.phase : 'idle'}</span>;
    }
    const view = render(
      <>
        <News />
        <Task />
      </>,
    );
    await act(flush);
    const newsBefore = newsRenders;
    const taskBefore = taskRenders;
    const base = snapshotStore.getSnapshot()!;
    const withTask = snapshot({
      rev: 2,
      task: {
        kind: 'update',
        phase: 'downloading',
        version: '1.4.0',
        cancelling: false,
        progress: { bytesDone: 1, bytesTotal: 2, downloadDone: 1, downloadTotal: 2, chunksDone: 1, chunksTotal: 2, speedBps: 1, etaSecs: 1, fraction: 0.5 },
      },
    });
    act(() => applySnapshot(withTask));
    expect(snapshotStore.getSnapshot()!.config!.news).toBe(base.config!.news);
    expect(newsRenders).toBe(newsBefore);
    expect(taskRenders).toBe(taskBefore + 1);
    expect(view.getByText('downloading')).toBeTruthy();
  });
});

describe('selectors', () => {
  it('selectIsLoading holds until a configuration or a final status is known', () => {
    const noConfig = (loading: boolean, status: 'checking' | 'offline') => {
      const s = snapshot({ config: null, sync: { loading, source: 'none', fetchedAt: null, offline: !loading } });
      s.game = { ...s.game, status, installed: null };
      return s;
    };
    expect(selectIsLoading(null)).toBe(true);
    expect(selectIsLoading(snapshot())).toBe(false);
    expect(selectIsLoading(noConfig(true, 'checking'))).toBe(true);
    expect(selectIsLoading(noConfig(false, 'checking'))).toBe(true);
    expect(selectIsLoading(noConfig(false, 'offline'))).toBe(false);
  });

  it('list selectors give one shared empty list, scalars their fallbacks', () => {
    expect(selectNews(null)).toBe(selectNews(snapshot({ config: null })));
    expect(selectDisplayVersion(null)).toBeNull();
    const s = snapshot();
    s.game = { ...s.game, installed: null, target: { ...s.game.target!, version: '2.0.0' } as never };
    expect(selectDisplayVersion(s)).toBe('2.0.0');
    expect(selectHasBanner(null)).toBe(false);
    expect(selectHasBanner(snapshot({ sync: { loading: false, source: 'cache', fetchedAt: 1, offline: true } }))).toBe(true);
  });
});
