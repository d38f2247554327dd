import type { LauncherSnapshot } from '../../src/bridge/types';
import { baseSnapshot } from '../../src/mock/scenarios';

export const T0 = Date.UTC(2026, 0, 15, 12, 0, 0);

// A fresh, deep copy each time, so tests never share objects by accident.
export function snapshot(changes: Partial<LauncherSnapshot> = {}): LauncherSnapshot {
  return { ...structuredClone(baseSnapshot(T0)), ...changes };
}
