import { createShellDriver } from './shellDriver';
import type { BackendDriver } from './types';

let driver: Promise<BackendDriver> | null = null;

export function runsInShell(): boolean {
  return typeof window !== 'undefined' && window.__TAMBEROL_IPC__ !== undefined;
}

// Decided once per page: inside the shell nothing of the simulated backend is ever loaded.
export function getDriver(): Promise<BackendDriver> {
  if (driver === null) {
    const ipc = typeof window !== 'undefined' ? window.__TAMBEROL_IPC__ : undefined;
    driver =
      ipc !== undefined
        ? Promise.resolve(createShellDriver(ipc))
        : import('../mock/mock-backend').then((module) => module.createMockDriver());
  }
  return driver;
}

export function resetDriverForTests(next: BackendDriver | null = null): void {
  driver = next === null ? null : Promise.resolve(next);
}
