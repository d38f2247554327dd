import { vi } from 'vitest';
import type { BackendDriver, LauncherSnapshot } from '../../src/bridge/types';

// A driver whose snapshot answer and event stream the test controls.
export function fakeDriver(first: LauncherSnapshot) {
  let listener: ((s: LauncherSnapshot) => void) | null = null;
  const driver = {
    kind: 'test',
    snapshot: vi.fn(async () => first),
    subscribe: vi.fn(async (l: (s: LauncherSnapshot) => void) => {
      listener = l;
      return () => undefined;
    }),
    refresh: vi.fn(async () => undefined),
    install: vi.fn(async () => undefined),
    repair: vi.fn(async () => undefined),
    cancelTask: vi.fn(async () => undefined),
    launch: vi.fn(async () => undefined),
    setChannel: vi.fn(async () => undefined),
    selectAccount: vi.fn(async () => undefined),
    login: vi.fn(),
    removeAccount: vi.fn(async () => undefined),
    dismissError: vi.fn(async () => undefined),
    openExternal: vi.fn(async () => undefined),
    openFolder: vi.fn(async () => undefined),
    installLauncherUpdate: vi.fn(async () => undefined),
    uiReady: vi.fn(async () => undefined),
    window: {
      minimize: vi.fn(async () => undefined),
      toggleMaximize: vi.fn(async () => undefined),
      close: vi.fn(async () => undefined),
      isMaximized: vi.fn(async () => false),
      onResized: vi.fn(async () => () => undefined),
    },
  } satisfies BackendDriver;
  return {
    driver,
    emit(s: LauncherSnapshot) {
      if (listener === null) throw new Error('not subscribed');
      listener(s);
    },
  };
}

export const flush = () => new Promise<void>((resolve) => setTimeout(resolve, 0));
