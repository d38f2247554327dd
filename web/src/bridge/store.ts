import { useCallback, useRef, useSyncExternalStore } from 'react';
import { getDriver } from './driver';
import { normalizeIpcError } from './errors';
import { mergeSnapshot } from './merge';
import type { LauncherSnapshot } from './types';

type Listener = () => void;

let current: LauncherSnapshot | null = null;
let connecting = false;
let uiReadyScheduled = false;
const listeners = new Set<Listener>();

// A web view whose window starts hidden runs no animation frames until it is shown, and the window is
// shown only once the page says it is ready: while hidden, wait two timer turns instead.
function afterTwoFrames(run: () => void): void {
  const hidden = typeof document !== 'undefined' && document.visibilityState === 'hidden';
  if (hidden || typeof requestAnimationFrame !== 'function') {
    setTimeout(() => setTimeout(run, 0), 0);
    return;
  }
  requestAnimationFrame(() => requestAnimationFrame(run));
}

function scheduleUiReady(): void {
  if (uiReadyScheduled || listeners.size === 0) return;
  uiReadyScheduled = true;
  afterTwoFrames(() => {
    getDriver()
      .then((driver) => driver.uiReady())
      .catch((failure) => console.error('[launcher] ui_ready failed', normalizeIpcError(failure)));
  });
}

export function applySnapshot(incoming: LauncherSnapshot): void {
  if (current !== null && incoming.rev < current.rev) return;
  const merged = current === null ? incoming : mergeSnapshot(current, incoming);
  if (merged === current) return;
  current = merged;
  for (const listener of [...listeners]) listener();
  scheduleUiReady();
}

async function connectBackend(): Promise<void> {
  if (connecting) return;
  connecting = true;
  try {
    const driver = await getDriver();
    // Subscribe before asking, so no change between the two can be missed.
    await driver.subscribe(applySnapshot);
    applySnapshot(await driver.snapshot());
  } catch (failure) {
    connecting = false;
    console.error('[launcher] failed to connect to the backend', normalizeIpcError(failure));
  }
}

export const snapshotStore = {
  getSnapshot(): LauncherSnapshot | null {
    return current;
  },
  subscribe(listener: Listener): () => void {
    listeners.add(listener);
    void connectBackend();
    if (current !== null) scheduleUiReady();
    return () => {
      listeners.delete(listener);
    };
  },
};

export function resetStoreForTests(): void {
  current = null;
  connecting = false;
  uiReadyScheduled = false;
  listeners.clear();
}

export function useSnapshot<T>(
  selector: (snapshot: LauncherSnapshot | null) => T,
  equality: (a: T, b: T) => boolean = Object.is,
): T {
  const memo = useRef<{ snapshot: LauncherSnapshot | null; selector: unknown; value: T } | null>(null);
  const getSelection = useCallback(() => {
    const snapshot = snapshotStore.getSnapshot();
    const last = memo.current;
    if (last !== null && last.snapshot === snapshot && last.selector === selector) return last.value;
    const value = selector(snapshot);
    if (last !== null && equality(last.value, value)) {
      memo.current = { snapshot, selector, value: last.value };
      return last.value;
    }
    memo.current = { snapshot, selector, value };
    return value;
  }, [selector, equality]);
  return useSyncExternalStore(snapshotStore.subscribe, getSelection, getSelection);
}
